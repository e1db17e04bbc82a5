// Windows: the program's texts as they were first written for it.
#include "platform/words.h"

namespace vantle::platform {

// Each case returns views of string literals, so the result stays valid for the whole run. There
// is a case for each enumerator; a new Word needs one here too, or it falls through to the empty
// pair at the end.
WordText word_text(Word w) {
  switch (w) {
    case Word::KeySaved:
      return {"Ключ сохранён в Диспетчере учётных данных Windows",
              "The key is saved in Windows Credential Manager"};
    case Word::OcrNoLanguage:
      // Adjacent literals join with nothing between them, so the space that ends a piece is part
      // of the text.
      return {
          "В Windows нет языка для распознавания текста: Параметры → Время и язык → Язык и "
          "регион → Русский → Параметры языка → «Оптическое распознавание символов»",
          "Windows has no language for text recognition: Settings → Time & language → "
          "Language & region → your language → Language options → “Optical character "
          "recognition”"};
    case Word::CaptureFailed:
      // Ends in a colon and a space because the error's details are appended to it.
      return {"Не удалось открыть Ножницы: ", "Could not open Snipping Tool: "};
    case Word::PasteRefused:
      return {"Windows не дала отправить Ctrl+V", "Windows did not let us send Ctrl+V"};
    case Word::ChooseLocalFolder:
      return {"Выбери локальную папку Windows", "Choose a local Windows folder"};
    case Word::BadFolderName:
      return {"Имя репозитория нельзя использовать как имя папки Windows",
              "The repository name cannot be used as a Windows folder name"};
    case Word::FileManager:
      // The Russian is in the prepositional case, to follow "в"; FileManagerButton holds the
      // nominative. The English is the same in both, so the two cannot be merged.
      return {"Проводнике", "Explorer"};
    case Word::EditorRefused:
      return {"Редактор: укажи локальную программу (.exe) или команду",
              "Editor: choose a local program (.exe) or a command"};
    case Word::LangAuto:
      return {"Как в Windows", "Same as Windows"};
    case Word::CaptureSetting:
      return {"Скриншот области (Ножницы)", "Area screenshot (Snipping Tool)"};
    case Word::Autostart:
      return {"Запускать вместе с Windows", "Start with Windows"};
    case Word::MotionHint:
      return {"Анимация также отключается, если она выключена в Windows",
              "Animations also turn off when disabled in Windows"};
    case Word::ShotsEmptyHint:
      // Both texts continue a line that starts with the shortcut, hence the leading dash in
      // Russian and the lower-case "to" in English.
      return {"— откроются Ножницы, выдели область.", "to open Snipping Tool and select an area."};
    case Word::TrashedOne:
      return {"Скрин перемещён в Корзину", "Screenshot moved to Recycle Bin"};
    case Word::TrashedMany:
      // {n} is returned as it stands and must remain in both languages for the count to be filled
      // in. The Russian puts the number after a colon, so no noun has to agree with it, be it 1, 2
      // or 5.
      return {"В Корзину: {n}", "Moved to Recycle Bin: {n}"};
    case Word::EditorPlaceholder:
      // The doubled backslashes are C++ escapes; the text itself has single ones.
      return {"C:\\…\\editor.exe", "C:\\…\\editor.exe"};
    case Word::FileManagerButton:
      return {"Проводник", "Explorer"};
    case Word::IcsReveal:
      return {"Сохранить приглашение .ics и показать в Проводнике",
              "Save the .ics invite and show it in Explorer"};
    case Word::ManagedInstall:
      return {"управляемая установка MSI", "managed MSI installation"};
  }
  // Reached just for a value outside the enumeration.
  return {"", ""};
}

std::string default_device_name() {
  return "Windows";
}

std::string_view utility_kind() {
  // Carries its own article, so the sentence around it must not add one.
  return "a Windows utility";
}

}  // namespace vantle::platform
