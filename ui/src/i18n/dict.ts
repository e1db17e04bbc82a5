// Russian text, exactly as a view passes it, to its English text: what the
// pill and its peeks show and the tabs' names, fetched by an English page
// before it draws. The panel's texts come with the panel (`dict_tabs.ts` and
// each module's `texts`).

export const DICT: Readonly<Record<string, string>> = {
  // pill and tabs
  "Открыть Vantle": "Open Vantle",
  Скрины: "Shots",
  Проекты: "Projects",
  Сниппеты: "Snippets",
  Задачи: "Tasks",
  Почта: "Mail",
  Хосты: "Hosts",
  "Поиск по скринам…": "Search shots…",
  "Найти проект…": "Find a project…",
  "Найти сниппет…": "Find a snippet…",
  "Поиск по задачам…": "Search tasks…",
  "Поиск по письмам…": "Search mail…",
  "Найти сервер или ПК…": "Find a server or PC…",
  "Найти репозиторий GitHub…": "Find a GitHub repository…",
  Настройки: "Settings",
  "Спросить ИИ": "Ask AI",
  // notifications
  Ошибка: "Error",
  "Выбери область для скрина": "Select an area to capture",
  Отмена: "Cancel",
  "(без темы)": "(no subject)",
  "ещё {n}": "{n} more",
  "Через {n} мин: {text}": "In {n} min: {text}",
  "и ещё {n}": "and {n} more",
  Напоминание: "Reminder",
  Готово: "Done",
  "Напомнить через час": "Remind me in an hour",
  Завтра: "Tomorrow",
  Голос: "Voice",
};
