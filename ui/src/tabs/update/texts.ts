// English texts of the "App" settings section.
export const UPDATE_TEXTS: Readonly<Record<string, string>> = {
  Приложение: "App",
  установлен: "installed",
  "управляемая установка MSI": "managed MSI installation",
  "старая установка — «Обновить» переведёт на установщик": "old install — “Update” will move it to the installer",
  "запущен без установки": "running without installation",
  "Обновить до {v}": "Update to {v}",
  "Проверяю…": "Checking…",
  "Обновляю…": "Updating…",
  Проверить: "Check",
  "Что нового:": "What’s new:",
  "Не удалось установить обновление: {e}": "Could not install the update: {e}",
  "Установлена последняя версия": "The latest version is installed",
  "Ставлю новую версию и перезапускаюсь…": "Installing the new version and restarting…",
  "Скачиваю и ставлю…": "Downloading and installing…",
};
