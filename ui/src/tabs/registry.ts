// Every tab, screen and settings section of the page, one line each. The
// tab strip shows the tabs in this order (Alt+1…6 follow it); the settings
// screen orders sections by their own `order`. A tab this build lacks stays
// in the strip as `notBuilt(…)` and says so when opened.
import type { Controller, ViewState } from "../app/controller";
import { addTexts } from "../i18n/i18n";
import { type Part, part } from "./part";
// The tabs' shared styles (buttons, chips, fields, rows), whichever tabs are here.
import "./tabs.css";
import { ask } from "./ai";
import { hosts } from "./hosts";
import { mail } from "./mail";
import { projects } from "./projects";
import { settings } from "./settings";
import { shots } from "./shots";
import { snippets } from "./snippets";
import { sync } from "./sync";
import { tasks } from "./tasks";
import { update } from "./update";
import { type KeyTraits, NO_ROWS, type PageModule, type TabParts, type TabRows } from "./types";
import { voice } from "./voice";

export const PAGE: readonly PageModule[] = [
  shots,
  projects,
  snippets,
  tasks,
  mail,
  hosts,
  settings,
  sync,
  update,
  voice,
  ask,
];

for (const m of PAGE) if (m.texts) addTexts(m.texts);

export const TABS = PAGE.filter((m) => m.kind === "tab");

export const moduleOf = (id: string): PageModule | undefined => PAGE.find((m) => m.id === id);

// The one "not in this build" decision: a tab or screen is shown only when
// its module is here with a view and its native side answers.
export function builtModule(s: ViewState, id: string = s.tab): PageModule | null {
  const m = moduleOf(id);
  return m?.view && !m.unavailable?.(s) ? m : null;
}

// Each module's view is fetched the first time it is opened, then kept.
const views = new WeakMap<PageModule, Part<TabParts>>();

export function viewPart(m: PageModule & { view: () => Promise<TabParts> }): Part<TabParts> {
  let p = views.get(m);
  if (!p) views.set(m, (p = part(m.view)));
  return p;
}

// The current tab's rows, as the frame's keys act on them; none until its
// view has arrived.
export function currentRows(s: ViewState, c: Controller): TabRows {
  const m = builtModule(s);
  return (
    (m?.view &&
      viewPart(m as Parameters<typeof viewPart>[0])
        .get()
        ?.rows?.(s, c)) ||
    NO_ROWS
  );
}

// How the frame's keys treat the tab now; traits that depend on the tab's
// state are read only when the state is given.
export function keyTraits(id: string, s?: ViewState, c?: Controller): KeyTraits {
  const keys = moduleOf(id)?.keys;
  if (typeof keys !== "function") return keys ?? {};
  return s && c ? keys(s, c) : {};
}
