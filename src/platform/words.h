#pragma once
// What this system calls its own things, in both languages: the texts, or
// parts of texts, that name the operating system, its programs and its
// stores. Each system's meanings live in its own file (platform/linux,
// platform/windows); the build takes the one of the system it is for.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantle::platform {

enum class Word {
  KeySaved,           // an API key went into the credential store
  OcrNoLanguage,      // text recognition has no language data
  CaptureFailed,      // prefix of the error when the capture tool did not start
  PasteRefused,       // the synthetic Ctrl+V was refused
  ChooseLocalFolder,  // a clone target that is no local folder
  BadFolderName,      // a repository name that cannot be a folder name
  FileManager,        // "opened in …" (prepositional in Russian)
  EditorRefused,      // an editor setting that is no program or command
  LangAuto,           // the interface language that follows the system's
  CaptureSetting,     // the screenshot shortcut's row
  Autostart,          // the start-at-login row
  MotionHint,         // reduced motion also follows the system's setting
  ShotsEmptyHint,     // after the shortcut in the empty screenshots list
  TrashedOne,         // a screenshot went to the trash
  TrashedMany,        // {n} screenshots went to the trash
  EditorPlaceholder,  // an example editor path
  FileManagerButton,  // the button that shows a project in the file manager
  IcsReveal,          // save an invitation and show it in the file manager
  ManagedInstall,     // a copy the system's installer keeps up to date
};

struct WordText {
  std::string_view ru;
  std::string_view en;
};

// This system's meaning, in both languages.
WordText word_text(Word w);
// In the language of the interface.
std::string word(Word w);

// The device name when the environment gives none (COMPUTERNAME unset).
std::string default_device_name();
// How the AI's instructions introduce the program ("a … utility").
std::string_view utility_kind();

// The texts the page shows itself: {"<id>": {"ru": …, "en": …}, …}.
nlohmann::ordered_json page_words();

}  // namespace vantle::platform
