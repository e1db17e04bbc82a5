// The tasks tab, which is also the quick-capture form.
import type { PageModule } from "../types";
import { loadTasks, TASKS, tasksList } from "./ops";

export const tasks: PageModule = {
  id: TASKS,
  kind: "tab",
  icon: "list",
  name: "Задачи",
  placeholder: "Поиск по задачам…",
  view: () => import("./view"),
  // Quick capture needs the tasks too.
  load: loadTasks,
  badge: (s) => tasksList(s).items.filter((x) => !x.done).length,
  keys: { deletable: true },
};
