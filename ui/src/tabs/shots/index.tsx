// The shots tab: the screenshots folder as a grid, newest first.
import { lazyComponent } from "../lazy";
import type { PageModule } from "../types";
import type { Shot } from "./api";
import { liveShots, loadShots, SHOTS, shotSaved, shotsList } from "./ops";
import "./shots.css";

export const shots: PageModule = {
  id: SHOTS,
  kind: "tab",
  icon: "camera",
  name: "Скрины",
  placeholder: "Поиск по скринам…",
  view: () => import("../../later").then((p) => p.shotsView),
  load: (c, why) => (why === "all" ? loadShots(c) : undefined),
  reloadOn: ["shots-changed"],
  events: { "shot-saved": (c, p) => shotSaved(c, p as Shot) },
  badge: (s, c) => liveShots(s, c).length,
  keys: { grid: true, deletable: true },
  settings: { order: 30, Section: lazyComponent(() => import("../../later").then((p) => p.ShotsSettings)) },
  unavailable: (s) => shotsList(s).unavailable,
  texts: {
    "Хранятся {n} ч · тяни в любое приложение": "Kept for {n} h · drag into any app",
    "Тяни в любое приложение": "Drag into any app",
    Папка: "Folder",
    "Очистить всё": "Clear all",
    "Новый скрин": "New screenshot",
    закреплён: "pinned",
    "скоро удалится": "deleting soon",
    "ещё {n} ч": "{n} h left",
    "ещё {n} мин": "{n} min left",
    "Пока пусто. Нажми": "Nothing here yet. Press",
    "— откроются Ножницы, выдели область.": "to open Snipping Tool and select an area.",
    Копировать: "Copy",
    "Скрин скопирован": "Screenshot copied",
    "Ctrl+V — вставить куда угодно": "Ctrl+V to paste anywhere",
    "Распознать текст и скопировать": "Recognize text and copy",
    "Распознаю текст…": "Recognizing text…",
    "Спросить ИИ про этот скрин": "Ask AI about this screenshot",
    "Текст не найден": "No text found",
    "На этом скрине нечего распознать": "Nothing to recognize on this screenshot",
    "Текст скопирован · {n} стр.": "Text copied · {n} lines",
    "Закрепить — не удалять": "Pin — keep it",
    Открепить: "Unpin",
    "Показать в папке": "Show in folder",
    Удалить: "Delete",
    "Скрин перемещён в Корзину": "Screenshot moved to Recycle Bin",
    "В Корзину: {n}": "Moved to Recycle Bin: {n}",
    "Скрин отправлен": "Screenshot sent",
    "Перетащен в приложение": "Dropped into the app",
    "Ничего не найдено": "Nothing found",
  },
};
