/*
 * Serves the system's wording in two shapes: word gives one text in the interface language,
 * page_words gives a JSON object with both languages for the page. Both draw on word_text, so the
 * wording is kept in one place.
 */
#include "platform/words.h"

#include <utility>

#include "util/tr.h"

namespace vantle::platform {

std::string word(Word w) {
  WordText t = word_text(w);
  return tr(t.ru, t.en);
}

nlohmann::ordered_json page_words() {
  // The ids are the keys of the resulting object, so renaming one breaks whoever looks it up. A
  // Word missing here, such as PasteRefused, does not reach the page.
  static constexpr std::pair<const char*, Word> kPage[] = {
      {"keySaved", Word::KeySaved},
      {"langAuto", Word::LangAuto},
      {"captureSetting", Word::CaptureSetting},
      {"autostart", Word::Autostart},
      {"motionHint", Word::MotionHint},
      {"shotsEmptyHint", Word::ShotsEmptyHint},
      {"trashedOne", Word::TrashedOne},
      {"trashedMany", Word::TrashedMany},
      {"editorPlaceholder", Word::EditorPlaceholder},
      {"fileManagerButton", Word::FileManagerButton},
      {"icsReveal", Word::IcsReveal},
      {"managedInstall", Word::ManagedInstall},
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, w] : kPage) {
    WordText t = word_text(w);
    out[id] = {{"ru", t.ru}, {"en", t.en}};
  }
  return out;
}

}  // namespace vantle::platform
