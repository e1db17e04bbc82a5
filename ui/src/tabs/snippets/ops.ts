// Snippet state and actions: the group filter, the editor with its conflict
// check, the variable prompt, paste and copy, delete with undo.
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { localeTag, t } from "../../i18n/i18n";
import { api, call } from "../../ipc/client";
import type { Mutation } from "../../ipc/types";
import { GREEN } from "../../notify/peek";
import { rankRows } from "../../panel/fuzzy";
import { pasteOrCopy } from "../paste";
import { projectsList } from "../projects";
import { perController, Store } from "../store";
import { type Snippet, snippetQueue, snippetsApi } from "./api";
import { currentProjectName, dateText, expandSnippet, inputNames, timeText, usesClipboard } from "./vars";

export const SNIPPETS = "snippets";

export const snippetsList = (s: ViewState) => listOf<Snippet>(s, SNIPPETS);

// Errors show in the tab itself, not as a notification.
export const loadSnippets = (c: Controller) => c.loadList(SNIPPETS, snippetsApi.getSnippets, false);

export interface SnippetEditor {
  start: Snippet | null; // the version the editor opened; null for a new one
  group: string;
  title: string;
  text: string;
  saving: boolean;
  seq: number;
}

export interface SnippetPrompt {
  snippet: Snippet;
  mode: "paste" | "copy";
  names: string[];
  values: Record<string, string>;
}

export interface SnippetsUi {
  group: string; // "all" or a group name
  editor: SnippetEditor | null;
  prompt: SnippetPrompt | null;
}

let editorSeq = 0;

export const snippetsUi = perController<SnippetsUi>((c) => {
  const store = new Store<SnippetsUi>({ group: "all", editor: null, prompt: null });
  // Escape in the frame closes the prompt first, then the editor (not while saving).
  c.subscribe(() => {
    const ui = store.get();
    if (ui.prompt && !c.state.holds.snippetPrompt) store.set({ prompt: null });
    if (ui.editor && !c.state.holds.snippetEditor) {
      if (ui.editor.saving) c.setHold("snippetEditor", true);
      else store.set({ editor: null });
    }
  });
  return store;
});

export function shownSnippets(s: ViewState, group: string) {
  const all = snippetsList(s).items;
  const list = group === "all" ? all : all.filter((x) => x.group === group);
  return rankRows(
    list,
    s.search,
    (x) => x.title,
    (x) => x.text,
  );
}

export function openEditor(c: Controller, sn: Snippet | null): void {
  const store = snippetsUi(c);
  const ui = store.get();
  if (ui.editor) return;
  // The hold first: the store's watcher drops an editor nothing holds.
  c.setHold("snippetEditor", true);
  store.set({
    editor: sn
      ? { start: sn, group: sn.group, title: sn.title, text: sn.text, saving: false, seq: ++editorSeq }
      : {
          start: null,
          group: ui.group === "all" ? "" : ui.group,
          title: "",
          text: "",
          saving: false,
          seq: ++editorSeq,
        },
  });
}

export function closeEditor(c: Controller): void {
  const store = snippetsUi(c);
  if (store.get().editor?.saving) return;
  store.set({ editor: null });
  c.setHold("snippetEditor", false);
}

const invoke = <T>(cmd: string, args: Record<string, unknown> = {}) => call<T>(cmd, args);

export async function saveEditor(c: Controller): Promise<void> {
  const store = snippetsUi(c);
  const ed = store.get().editor;
  if (!ed || ed.saving) return;
  const value = { group: ed.group.trim() || "text", title: ed.title.trim(), text: ed.text };
  if (!value.title || !value.text) return;
  store.set({ editor: { ...ed, saving: true } });
  try {
    // The change is built when its turn in the snippet queue comes.
    const list = await snippetQueue.run(async () => {
      let change: Mutation<Snippet>;
      if (!ed.start) change = { kind: "create", value: { id: "", ...value } };
      else {
        const fresh = await invoke<Snippet[]>("get_snippets");
        c.replaceList(SNIPPETS, fresh);
        const cur = fresh.find((x) => x.id === ed.start!.id);
        const same = cur && cur.group === ed.start.group && cur.title === ed.start.title && cur.text === ed.start.text;
        const base = same ? cur : ed.start;
        change = {
          kind: "update",
          id: ed.start.id,
          expectedUpdated: base.updated,
          expectedHash: base.hash,
          patch: value,
        };
      }
      return invoke<Snippet[]>("mutate_snippet", { change });
    });
    c.replaceList(SNIPPETS, list);
    if (store.get().editor?.seq === ed.seq) {
      store.set({ editor: null });
      c.setHold("snippetEditor", false);
    }
  } catch (e) {
    c.showError(e);
    const now = store.get().editor;
    if (now?.seq === ed.seq) store.set({ editor: { ...now, saving: false } });
  }
}

export async function deleteSnippet(c: Controller, sn: Snippet): Promise<void> {
  if (!sn.id || snippetsUi(c).get().editor?.start?.id === sn.id) return;
  try {
    c.replaceList(
      SNIPPETS,
      await snippetsApi.mutateSnippet({
        kind: "delete",
        id: sn.id,
        expectedUpdated: sn.updated,
        expectedHash: sn.hash,
      }),
    );
  } catch (e) {
    c.showError(e);
    return;
  }
  c.offerUndo(SNIPPETS, t("Сниппет «{title}» удалён", { title: sn.title }), async () => {
    c.replaceList(SNIPPETS, await snippetsApi.mutateSnippet({ kind: "restore", value: sn }));
  });
}

let using = false;

// Paste or copy a snippet; with input variables, ask for them first.
export function useSnippet(c: Controller, sn: Snippet, mode: "paste" | "copy"): void {
  const names = inputNames(sn.text);
  if (names.length) {
    const values = Object.fromEntries(names.map((n) => [n, ""]));
    c.setHold("snippetPrompt", true);
    snippetsUi(c).set({ prompt: { snippet: sn, mode, names, values } });
    return;
  }
  void runSnippet(c, sn, mode, {});
}

export async function runSnippet(
  c: Controller,
  sn: Snippet,
  mode: "paste" | "copy",
  values: Record<string, string>,
): Promise<void> {
  if (using) return;
  using = true;
  c.setBusy(true);
  try {
    let clipboard: string | null = null;
    if (usesClipboard(sn.text)) clipboard = (await api.clipboardText()) ?? "";
    const now = Date.now();
    const result = expandSnippet(sn.text, values, {
      date: dateText(now, localeTag()),
      time: timeText(now, localeTag()),
      project: currentProjectName(projectsList(c.state).items),
      clipboard,
    });
    if (mode === "copy") {
      await api.copyText(result);
      c.show({
        icon: "copy",
        rgb: GREEN,
        title: t("Скопировано · {title}", { title: sn.title }),
        sub: result,
        mono: true,
        goTab: "snippets",
      });
    } else if ((await pasteOrCopy(c, result)) === "pasted") {
      c.collapse();
      c.setMood("happy", 2000);
    }
    if (snippetsUi(c).get().prompt) {
      snippetsUi(c).set({ prompt: null });
      c.setHold("snippetPrompt", false);
    }
  } catch (e) {
    c.showError(e);
  } finally {
    using = false;
    c.setBusy(false);
    c.collapseOnLeave();
  }
}
