// The settings screen's working copy and the choices its controls offer.
import type { Config, Editor } from "../../ipc/types";

export type Choice = { value: string | number; label: string; disabled?: boolean };

// A value none of the pairs holds shows first, disabled, as it is.
export function choicesWith(current: unknown, pairs: readonly Choice[]): Choice[] {
  if (pairs.some((p) => p.value === current)) return [...pairs];
  return [{ value: current as string | number, label: String(current), disabled: true }, ...pairs];
}

export const merge = (cfg: Config, patch: Partial<Config>): Config => ({ ...cfg, ...patch });

export function isCustomEditor(editor: unknown, editors: readonly Editor[]): boolean {
  return typeof editor === "string" && editor !== "auto" && !editors.some((e) => e.path === editor);
}

// "Auto", with the first detected editor that is not Notepad++ (or the first one).
export function autoEditorLabel(editors: readonly Editor[], autoWord: string): string {
  if (editors.length === 0) return autoWord;
  const pick = editors.find((e) => e.name !== "Notepad++") ?? editors[0];
  return `${autoWord} (${pick.name})`;
}

export function editorChoices(editors: readonly Editor[], autoWord: string, otherWord: string): Choice[] {
  return [
    { value: "auto", label: autoEditorLabel(editors, autoWord) },
    ...editors.map((e) => ({ value: e.path, label: e.name })),
    { value: "custom", label: otherWord },
  ];
}

// What Save sends: the working copy with the editor trimmed, empty meaning auto.
export function savePayload(cfg: Config): Config {
  const editor = typeof cfg.editor === "string" ? cfg.editor.trim() : cfg.editor;
  return { ...cfg, editor: editor === "" ? "auto" : editor };
}

export function addRoot(roots: readonly string[], path: string | null | undefined): string[] {
  if (!path || roots.includes(path)) return [...roots];
  return [...roots, path];
}

export const removeRoot = (roots: readonly string[], path: string) => roots.filter((r) => r !== path);
