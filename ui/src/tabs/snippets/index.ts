// The snippets tab.
import type { PageModule } from "../types";
import { loadSnippets, SNIPPETS, snippetsList } from "./ops";

export const snippets: PageModule = {
  id: SNIPPETS,
  kind: "tab",
  icon: "snip",
  name: "Сниппеты",
  placeholder: "Найти сниппет…",
  view: () => import("./view"),
  load: (c, why) => (why === "all" ? loadSnippets(c) : undefined),
  badge: (s) => snippetsList(s).items.length,
  keys: { deletable: true, copyOnCtrlEnter: true },
  unavailable: (s) => snippetsList(s).unavailable,
};
