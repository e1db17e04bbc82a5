// Each system's own words in both languages: the texts, or parts of texts,
// that name the operating system, its programs and its stores.
#include "platform/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/tr.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vantle::platform {
namespace {

// One expected word with its exact text in both languages. The tables below list the same 19 words
// for each system, so a word added to one needs a row in the other.
struct Row {
  Word word;
  const char* ru;
  const char* en;
};

#ifdef _WIN32
// Texts are compared whole, so the space at the end of CaptureFailed and the {n} in TrashedMany
// count. FileManager and FileManagerButton differ in Russian by grammatical case: Проводнике fits
// inside a sentence, Проводник stands alone on a button.
const Row kRows[] = {
    {Word::KeySaved, "Ключ сохранён в Диспетчере учётных данных Windows",
     "The key is saved in Windows Credential Manager"},
    {Word::OcrNoLanguage,
     "В Windows нет языка для распознавания текста: Параметры → Время и язык → Язык и регион → "
     "Русский → Параметры языка → «Оптическое распознавание символов»",
     "Windows has no language for text recognition: Settings → Time & language → Language & "
     "region → your language → Language options → “Optical character recognition”"},
    {Word::CaptureFailed, "Не удалось открыть Ножницы: ", "Could not open Snipping Tool: "},
    {Word::PasteRefused, "Windows не дала отправить Ctrl+V", "Windows did not let us send Ctrl+V"},
    {Word::ChooseLocalFolder, "Выбери локальную папку Windows", "Choose a local Windows folder"},
    {Word::BadFolderName, "Имя репозитория нельзя использовать как имя папки Windows",
     "The repository name cannot be used as a Windows folder name"},
    {Word::FileManager, "Проводнике", "Explorer"},
    {Word::EditorRefused, "Редактор: укажи локальную программу (.exe) или команду",
     "Editor: choose a local program (.exe) or a command"},
    {Word::LangAuto, "Как в Windows", "Same as Windows"},
    {Word::CaptureSetting, "Скриншот области (Ножницы)", "Area screenshot (Snipping Tool)"},
    {Word::Autostart, "Запускать вместе с Windows", "Start with Windows"},
    {Word::MotionHint, "Анимация также отключается, если она выключена в Windows",
     "Animations also turn off when disabled in Windows"},
    {Word::ShotsEmptyHint, "— откроются Ножницы, выдели область.",
     "to open Snipping Tool and select an area."},
    {Word::TrashedOne, "Скрин перемещён в Корзину", "Screenshot moved to Recycle Bin"},
    {Word::TrashedMany, "В Корзину: {n}", "Moved to Recycle Bin: {n}"},
    {Word::EditorPlaceholder, "C:\\…\\editor.exe", "C:\\…\\editor.exe"},
    {Word::FileManagerButton, "Проводник", "Explorer"},
    {Word::IcsReveal, "Сохранить приглашение .ics и показать в Проводнике",
     "Save the .ics invite and show it in Explorer"},
    {Word::ManagedInstall, "управляемая установка MSI", "managed MSI installation"},
};
const char* const kUtility = "a Windows utility";
#else
// This table serves every build that is not for Windows. The last test in this file also searches
// the texts these words give for Windows terms, so wording copied over from the table above can
// fail there.
const Row kRows[] = {
    {Word::KeySaved, "Ключ сохранён в связке ключей рабочего стола (Secret Service)",
     "The key is saved in the desktop keyring (Secret Service)"},
    {Word::OcrNoLanguage,
     "Нет языковых данных для распознавания текста: установи пакеты tesseract-ocr-rus и "
     "tesseract-ocr-eng (sudo apt install tesseract-ocr-rus tesseract-ocr-eng)",
     "No language data for text recognition: install the packages tesseract-ocr-rus and "
     "tesseract-ocr-eng (sudo apt install tesseract-ocr-rus tesseract-ocr-eng)"},
    {Word::CaptureFailed,
     "Не удалось запустить снимок области: ", "Could not start the area capture: "},
    {Word::PasteRefused, "X-сервер не дал отправить Ctrl+V",
     "The X server did not let us send Ctrl+V"},
    {Word::ChooseLocalFolder, "Выбери локальную папку", "Choose a local folder"},
    {Word::BadFolderName, "Имя репозитория нельзя использовать как имя папки",
     "The repository name cannot be used as a folder name"},
    {Word::FileManager, "файловом менеджере", "the file manager"},
    {Word::EditorRefused, "Редактор: укажи локальную программу или команду",
     "Editor: choose a local program or a command"},
    {Word::LangAuto, "Как в системе", "Same as the system"},
    {Word::CaptureSetting, "Скриншот области", "Area screenshot"},
    {Word::Autostart, "Запускать при входе в систему", "Start at login"},
    {Word::MotionHint, "Анимация также отключается, если она выключена в настройках рабочего стола",
     "Animations also turn off when disabled in the desktop settings"},
    {Word::ShotsEmptyHint, "— запустится снимок области, выдели её.",
     "to start an area capture and select an area."},
    {Word::TrashedOne, "Скрин перемещён в корзину", "Screenshot moved to the trash"},
    {Word::TrashedMany, "В корзину: {n}", "Moved to the trash: {n}"},
    {Word::EditorPlaceholder, "/usr/bin/editor", "/usr/bin/editor"},
    {Word::FileManagerButton, "Файловый менеджер", "File manager"},
    {Word::IcsReveal, "Сохранить приглашение .ics и показать в файловом менеджере",
     "Save the .ics invite and show it in the file manager"},
    {Word::ManagedInstall, "установлен менеджером пакетов", "installed by the package manager"},
};
// The expected answer of utility_kind(), which exists in one language only in this test.
const char* const kUtility = "a desktop utility";
#endif

// The chosen language outlives a test, so each test that uses this fixture ends by going back to
// Russian. TearDown also runs after a failed assertion, so one failure does not change the
// language for the tests that follow.
class PlatformWords : public ::testing::Test {
 protected:
  void TearDown() override { set_english(false); }
};

TEST_F(PlatformWords, EveryWordInBothLanguages) {
  // The language is switched inside the loop, twice for each row, which shows that word() follows
  // the current setting on each call and does not keep the text it gave first.
  for (const Row& r : kRows) {
    set_english(false);
    EXPECT_EQ(word(r.word), r.ru);
    set_english(true);
    EXPECT_EQ(word(r.word), r.en);
  }
  // English is still on here, left by the last row of the loop.
  EXPECT_EQ(utility_kind(), kUtility);
}

// The page gets the words it shows itself, both languages of each.
TEST_F(PlatformWords, ThePageGetsItsShare) {
  // The key the page uses for each word. Twelve of the 19 words are listed; the other seven, such
  // as PasteRefused and BadFolderName, must not be sent, because the size check below allows no
  // extra key.
  const std::vector<std::pair<std::string, Word>> page = {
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
      {"managedInstall", Word::ManagedInstall}};
  nlohmann::ordered_json words = page_words();
  // Equal sizes, together with the check that each listed key is present, prove that the two sets
  // of keys are the same. The dump shows which key is extra or lacking.
  ASSERT_EQ(words.size(), page.size()) << words.dump();
  for (const auto& [id, w] : page) {
    // The expected texts are looked up in the table for this system, so they are written down only
    // once. The pointer stays null when the table has no row for the word.
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (r.word == w) row = &r;
    // Both conditions must hold before the next line: it dereferences row, and indexing a json
    // object with an absent key would insert a null instead of failing.
    ASSERT_TRUE(row && words.contains(id)) << id;
    // The page gets both languages at once, as an object with ru and en, whatever language is set
    // at the moment.
    EXPECT_EQ(words[id], nlohmann::ordered_json({{"ru", row->ru}, {"en", row->en}})) << id;
  }
}

TEST_F(PlatformWords, DeviceNameWithoutComputername) {
#ifdef _WIN32
  EXPECT_EQ(default_device_name(), "Windows");
#else
  // The buffer starts as zeros and gethostname is offered one byte less than its size, so the name
  // ends in a zero even if it was cut to fit.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // An empty host name would leave nothing meaningful to compare with, so the test stops here.
  ASSERT_NE(host[0], '\0');
  // Outside Windows the device is named after the host.
  EXPECT_EQ(default_device_name(), host);
#endif
}

#ifndef _WIN32
// No Linux word names a Windows thing.
TEST_F(PlatformWords, LinuxNamesNoWindowsThing) {
  // word_text gives both languages together, so no switching is needed. Some search terms are
  // stems: Ножниц also finds Ножницы, and Диспетчер also finds Диспетчере. The search is
  // case-sensitive.
  for (const Row& r : kRows)
    for (std::string_view text : {word_text(r.word).ru, word_text(r.word).en})
      for (std::string_view windows :
           {"Windows", ".exe", "Диспетчер", "Credential Manager", "Ножниц", "Snipping", "Проводник",
            "Explorer", "Recycle Bin", "winget", "C:\\"})
        EXPECT_EQ(text.find(windows), std::string_view::npos) << text;
}
#endif

}  // namespace
}  // namespace vantle::platform
