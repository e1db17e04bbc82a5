// What a decided key does to the page.
import { type Controller, moveSelection } from "../app/controller";
import type { KeyAction } from "./keys";

// Runs one decided key action; activate/delete need the current rows.
export function runKey(
  c: Controller,
  a: KeyAction,
  rows: { activate(i: number): void; remove(i: number): void; length: number },
): boolean {
  switch (a.kind) {
    case "none":
      return false;
    case "cancelShot":
      c.cancelScreenshot();
      return true;
    case "escape":
      switch (a.step) {
        case "snippetPrompt":
          c.setHold("snippetPrompt", false);
          break;
        case "snippetEditor":
          c.setHold("snippetEditor", false);
          break;
        case "taskEdit":
          c.setHold("taskEditing", false);
          break;
        case "screen":
          c.selectTab(c.homeTab(), true);
          break;
        case "mailMessage":
          c.setHold("mailOpen", false);
          break;
        case "clearSearch":
          c.patch({ search: "", selection: 0 });
          break;
        case "closeSearch":
          c.patch({ searchOpen: false });
          c.requestFocus("tab");
          break;
        case "collapse":
          c.collapse();
          break;
      }
      return true;
    case "quickAdd":
      c.quickAddTask();
      return true;
    case "settings":
      c.selectTab(c.state.tab === "settings" ? c.homeTab() : "settings");
      return true;
    case "snippetSave":
      return true;
    case "selectTab":
      c.selectTab(a.tab, true);
      return true;
    case "startSearch":
      c.patch({ search: a.char, searchOpen: true, selection: 0 });
      c.requestFocus("search");
      return true;
    case "move":
      c.setSelection(moveSelection(c.state.selection, a.delta, rows.length));
      return true;
    case "ask":
      c.patch({ askRequest: { question: a.question, send: a.send, seq: (c.state.askRequest?.seq ?? 0) + 1 } });
      c.selectTab("ask", true);
      return true;
    case "copySnippet":
    case "activate":
      if (rows.length > 0) rows.activate(c.state.selection);
      return true;
    case "delete":
      if (rows.length > 0) rows.remove(c.state.selection);
      return true;
  }
}
