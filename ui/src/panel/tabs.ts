// The six tabs and the two screens.
export type ListTab = "shots" | "projects" | "snippets" | "tasks" | "mail" | "hosts";
export type Tab = ListTab | "settings" | "ask";

export interface TabInfo {
  id: ListTab;
  icon: string;
  name: string; // Russian; translated when drawn
  placeholder: string;
}

export const TABS: readonly TabInfo[] = [
  { id: "shots", icon: "camera", name: "Скрины", placeholder: "Поиск по скринам…" },
  { id: "projects", icon: "folder", name: "Проекты", placeholder: "Найти проект…" },
  { id: "snippets", icon: "snip", name: "Сниппеты", placeholder: "Найти сниппет…" },
  { id: "tasks", icon: "list", name: "Задачи", placeholder: "Поиск по задачам…" },
  { id: "mail", icon: "mail", name: "Почта", placeholder: "Поиск по письмам…" },
  { id: "hosts", icon: "server", name: "Хосты", placeholder: "Найти сервер или ПК…" },
];

export function isScreen(tab: Tab): tab is "settings" | "ask" {
  return tab === "settings" || tab === "ask";
}

// The tab the strip marks: screens mark "shots".
export function stripTab(tab: Tab): ListTab {
  return isScreen(tab) ? "shots" : tab;
}

export function neighbourTab(current: ListTab, key: string): ListTab | null {
  const i = TABS.findIndex((t) => t.id === current);
  const n = TABS.length;
  switch (key) {
    case "ArrowRight":
      return TABS[(i + 1) % n].id;
    case "ArrowLeft":
      return TABS[(i - 1 + n) % n].id;
    case "Home":
      return TABS[0].id;
    case "End":
      return TABS[n - 1].id;
    default:
      return null;
  }
}
