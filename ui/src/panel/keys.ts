// The page's one key handler, as a table from key and context to action.
import type { PillState } from "../pill/sizes";

export interface KeyInfo {
  key: string;
  code: string;
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
  handled: boolean; // defaultPrevented
  composing: boolean;
}

export type FocusKind = "search" | "text" | "button" | "other";

export interface KeyContext {
  pill: PillState;
  shotPending: boolean;
  tab: string;
  tabs: readonly string[]; // the strip, in Alt+digit order
  screen: boolean; // the current tab is a screen (settings, AI)
  grid: boolean; // arrows move in a grid of four columns
  deletable: boolean; // Delete removes the selected row
  copyOnCtrlEnter: boolean; // Ctrl+Enter copies the selected row
  ownKeys: boolean; // the tab takes every key but Alt+digit (an open message)
  ownArrows: boolean; // the tab handles arrows, Enter and Delete itself (a GitHub list)
  quick: boolean;
  focus: FocusKind;
  searchText: string;
  searchOpen: boolean;
  snippetPrompt: boolean;
  snippetEditor: boolean;
  snippetSaving: boolean;
  taskEditing: boolean;
  mailOpen: boolean;
}

export type EscapeStep =
  | "snippetPrompt"
  | "snippetEditor"
  | "taskEdit"
  | "screen"
  | "mailMessage"
  | "clearSearch"
  | "closeSearch"
  | "collapse";

export type KeyAction =
  | { kind: "none" }
  | { kind: "cancelShot" }
  | { kind: "escape"; step: EscapeStep }
  | { kind: "quickAdd" }
  | { kind: "settings" }
  | { kind: "snippetSave" }
  | { kind: "selectTab"; tab: string }
  | { kind: "startSearch"; char: string }
  | { kind: "move"; delta: number }
  | { kind: "ask"; question: string; send: boolean }
  | { kind: "copySnippet" }
  | { kind: "activate" }
  | { kind: "delete" };

const NONE: KeyAction = { kind: "none" };

function escapeStep(c: KeyContext): KeyAction {
  if (c.snippetPrompt) return { kind: "escape", step: "snippetPrompt" };
  if (c.snippetEditor) return c.snippetSaving ? NONE : { kind: "escape", step: "snippetEditor" };
  if (c.taskEditing) return { kind: "escape", step: "taskEdit" };
  if (c.screen) return { kind: "escape", step: "screen" };
  if (c.mailOpen) return { kind: "escape", step: "mailMessage" };
  if (c.searchText !== "") return { kind: "escape", step: "clearSearch" };
  if (c.searchOpen) return { kind: "escape", step: "closeSearch" };
  return { kind: "escape", step: "collapse" };
}

function isOneChar(key: string): boolean {
  return [...key].length === 1 && key !== " ";
}

export function decideKey(k: KeyInfo, c: KeyContext): KeyAction {
  if (k.handled || k.composing) return NONE;
  if (k.key === "Escape" && c.shotPending && c.pill === "peek") return { kind: "cancelShot" };
  if (c.pill !== "expanded") return NONE;
  if (k.key === "Escape") return escapeStep(c);
  if (k.ctrl && k.code === "KeyN") return { kind: "quickAdd" };
  if (k.ctrl && k.code === "Comma") return { kind: "settings" };
  if (c.focus === "text") {
    return k.ctrl && k.key === "Enter" && c.snippetEditor ? { kind: "snippetSave" } : NONE;
  }
  if (c.screen) return NONE;
  if (k.alt) {
    const digit = /^Digit([1-9])$/.exec(k.code);
    const tab = digit ? c.tabs[Number(digit[1]) - 1] : undefined;
    if (tab) return { kind: "selectTab", tab };
  }
  if (c.ownKeys) return NONE;
  if (!c.quick && isOneChar(k.key) && !k.ctrl && !k.alt && !k.meta && c.focus !== "search") {
    return { kind: "startSearch", char: k.key };
  }
  if (c.ownArrows || c.focus === "button") return NONE;
  const grid = c.grid;
  switch (k.key) {
    case "ArrowDown":
      return { kind: "move", delta: grid ? 4 : 1 };
    case "ArrowUp":
      return { kind: "move", delta: grid ? -4 : -1 };
    case "ArrowRight":
      return grid && c.focus !== "search" ? { kind: "move", delta: 1 } : NONE;
    case "ArrowLeft":
      return grid && c.focus !== "search" ? { kind: "move", delta: -1 } : NONE;
    case "Enter":
      if (c.focus === "search" && c.searchText.startsWith("?")) {
        const question = c.searchText.slice(1).trim();
        return { kind: "ask", question, send: question !== "" };
      }
      if (k.ctrl && c.copyOnCtrlEnter) return { kind: "copySnippet" };
      return { kind: "activate" };
    case "Delete":
      if (c.focus === "search") return NONE;
      return c.deletable ? { kind: "delete" } : NONE;
  }
  return NONE;
}

export { moveSelection } from "../app/controller";
