// What a tab, a screen or a settings section gives the page frame. The frame
// (panel, header, rows, settings screen) knows a module only through this.
import type { ComponentType } from "react";
import type { Controller, LoadReason, ModuleHooks, ViewState } from "../app/controller";
import type { Match } from "../panel/fuzzy";
import type { Config, Editor } from "../ipc/types";

// One row of the current list after search, as the frame's keys see it.
export interface Row {
  key: string;
  title: string;
  titleMatch: Match | null;
  sub: string;
  subMatch: Match | null;
  thumb?: string;
  done?: boolean;
  group?: string;
}

// The rows of the current tab with their Enter and Delete actions.
export interface TabRows {
  rows: Row[];
  activate(i: number): void;
  remove(i: number): void;
}

export const NO_ROWS: TabRows = { rows: [], activate: () => {}, remove: () => {} };

export interface ViewProps {
  c: Controller;
  s: ViewState;
  modules: readonly PageModule[];
}

// A settings section edits the screen's working copy through `patch`.
export interface SectionProps {
  c: Controller;
  cfg: Config;
  patch(p: Partial<Config>): void;
  editors: readonly Editor[];
}

export interface SettingsSection {
  // Place on the screen: language 10, shortcuts 20, shots 30, projects 40,
  // system 50, mail 60, sync 70, AI 80, voice 90, application 100.
  order: number;
  Section: ComponentType<SectionProps>;
}

// Keys the frame's key handler asks the current tab about.
export interface KeyTraits {
  grid?: boolean; // arrows move in a grid of four columns
  deletable?: boolean; // Delete removes the selected row
  copyOnCtrlEnter?: boolean; // Ctrl+Enter copies instead of activating
  ownKeys?: boolean; // the tab takes every key but Alt+digit (an open message)
  ownArrows?: boolean; // the tab handles arrows, Enter and Delete itself (a GitHub list)
}

export interface AskOptions {
  prompt?: string;
  image?: string | null;
  send?: boolean;
}

// A tab's or screen's own code, loaded when it is first opened: its view and
// the rows the frame's keys act on.
export interface TabParts {
  View: ComponentType<ViewProps>;
  rows?(s: ViewState, c: Controller): TabRows;
}

export interface PageModule extends ModuleHooks {
  id: string;
  // "tab": in the strip; "screen": beside the tabs (settings, AI);
  // "section": only a settings section (sync, update).
  kind: "tab" | "screen" | "section";
  icon?: string;
  name?: string; // Russian, translated when drawn: the tab's name or the screen's title
  placeholder?: string | ((c: Controller) => string);
  mascot?: boolean; // a screen whose header shows the mascot
  // Without a view the tab says plainly that this build has nothing for it.
  // The registry loads it on first need: `view: () => import("./view")`.
  view?: () => Promise<TabParts>;
  keys?: KeyTraits | ((s: ViewState, c: Controller) => KeyTraits);
  settings?: SettingsSection;
  texts?: Readonly<Record<string, string>>; // Russian → English
  // The native side of this tab is missing from this build.
  unavailable?(s: ViewState): boolean;
  // A button in the panel header (the microphone) and a card above the tab.
  HeaderButton?: ComponentType<{ c: Controller; s: ViewState }>;
  PanelCard?: ComponentType<{ c: Controller; s: ViewState }>;
  // A screen that takes a question (the AI screen): open it with a prompt,
  // an image (null removes the attached one) and whether to send at once.
  ask?(c: Controller, o: AskOptions): void;
}

export type { LoadReason };

// A tab or screen this build does not have: shown, with its icon and name,
// and saying so when opened.
export function notBuilt(m: Pick<PageModule, "id" | "kind" | "icon" | "name" | "placeholder" | "mascot">): PageModule {
  return { ...m };
}
