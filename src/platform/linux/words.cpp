// Linux: the desktop's own programs and stores where the texts name them.
#include "platform/words.h"

#include <unistd.h>

#include "util/utf8.h"

namespace vantle::platform {

// Each case gives the Russian text first and the English second. The switch has no default, so
// compilers can warn about an enumerator left without a case; a value that matches none ends at
// the pair of empty strings.
WordText word_text(Word w) {
  switch (w) {
    case Word::KeySaved:
      return {"Ключ сохранён в связке ключей рабочего стола (Secret Service)",
              "The key is saved in the desktop keyring (Secret Service)"};
    case Word::OcrNoLanguage:
      // Adjacent literals join into one, so the space that closes each first piece keeps the words
      // apart.
      return {
          "Нет языковых данных для распознавания текста: установи пакеты tesseract-ocr-rus и "
          "tesseract-ocr-eng (sudo apt install tesseract-ocr-rus tesseract-ocr-eng)",
          "No language data for text recognition: install the packages tesseract-ocr-rus and "
          "tesseract-ocr-eng (sudo apt install tesseract-ocr-rus tesseract-ocr-eng)"};
    case Word::CaptureFailed:
      // Both texts end in a colon and a space, so a reason can follow directly.
      return {"Не удалось запустить снимок области: ", "Could not start the area capture: "};
    case Word::PasteRefused:
      return {"X-сервер не дал отправить Ctrl+V", "The X server did not let us send Ctrl+V"};
    case Word::ChooseLocalFolder:
      return {"Выбери локальную папку", "Choose a local folder"};
    case Word::BadFolderName:
      return {"Имя репозитория нельзя использовать как имя папки",
              "The repository name cannot be used as a folder name"};
    case Word::FileManager:
      // The Russian is in the prepositional case, to stand inside a sentence; FileManagerButton
      // has the nominative.
      return {"файловом менеджере", "the file manager"};
    case Word::EditorRefused:
      return {"Редактор: укажи локальную программу или команду",
              "Editor: choose a local program or a command"};
    case Word::LangAuto:
      return {"Как в системе", "Same as the system"};
    case Word::CaptureSetting:
      return {"Скриншот области", "Area screenshot"};
    case Word::Autostart:
      return {"Запускать при входе в систему", "Start at login"};
    case Word::MotionHint:
      return {"Анимация также отключается, если она выключена в настройках рабочего стола",
              "Animations also turn off when disabled in the desktop settings"};
    case Word::ShotsEmptyHint:
      // Both are the tail of a sentence, hence the leading dash and the lowercase start.
      return {"— запустится снимок области, выдели её.",
              "to start an area capture and select an area."};
    case Word::TrashedOne:
      return {"Скрин перемещён в корзину", "Screenshot moved to the trash"};
    case Word::TrashedMany:
      // Both languages must carry the same {n}, the place for the count.
      return {"В корзину: {n}", "Moved to the trash: {n}"};
    case Word::EditorPlaceholder:
      return {"/usr/bin/editor", "/usr/bin/editor"};
    case Word::FileManagerButton:
      return {"Файловый менеджер", "File manager"};
    case Word::IcsReveal:
      return {"Сохранить приглашение .ics и показать в файловом менеджере",
              "Save the .ics invite and show it in the file manager"};
    case Word::ManagedInstall:
      return {"установлен менеджером пакетов", "installed by the package manager"};
  }
  return {"", ""};
}

std::string default_device_name() {
  char name[256] = {};
  // Passing 255 of the 256 zeroed bytes keeps the last one zero, so the string ends even if a long
  // name is cut without a terminator. An empty name or invalid UTF-8 falls back to "Linux", as a
  // failed call does.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] && valid_utf8(name)) return name;
  return "Linux";
}

std::string_view utility_kind() {
  // A string literal lives for the whole run, so the returned view stays valid.
  return "a desktop utility";
}

}  // namespace vantle::platform
