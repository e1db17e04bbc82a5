// Snippet variables: values asked from the user, then the date, the time,
// the current project and the clipboard.
import type { Project } from "../projects/api";

const INPUT = /\{\{(?:input|ввод):([^}]*)\}\}/g;
const WORD = /\{\{([A-Za-z0-9_]+)\}\}/g;

// Input names in order of first appearance, trimmed, without repeats.
export function inputNames(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(INPUT)) {
    const name = m[1].trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

export const usesClipboard = (text: string) => text.includes("{{clipboard}}");

export interface VarContext {
  date: string;
  time: string;
  project: string;
  clipboard: string | null; // read only when the text itself asks for it
}

export function expandSnippet(text: string, values: Record<string, string>, ctx: VarContext): string {
  const withInputs = text.replace(INPUT, (_, name: string) => values[name.trim()] ?? "");
  const table: Record<string, string> = {
    date: ctx.date,
    time: ctx.time,
    project: ctx.project,
    clipboard: ctx.clipboard ?? "",
  };
  return withInputs.replace(WORD, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(table, word) ? table[word] : whole,
  );
}

// The most recently opened project, lower-cased; the first one on a tie.
export function currentProjectName(projects: readonly Project[]): string {
  let best: Project | null = null;
  let bestAt = -Infinity;
  for (const p of projects) {
    const at = typeof p.lastOpened === "number" ? p.lastOpened : 0;
    if (at > bestAt) {
      best = p;
      bestAt = at;
    }
  }
  return best ? best.name.toLowerCase() : "";
}

export function dateText(now: number, locale: string): string {
  return new Intl.DateTimeFormat(locale).format(now);
}

export function timeText(now: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(now);
}

// Parts of a snippet text: plain runs and {{…}} chips without their braces.
export function textParts(text: string): { text: string; chip: boolean }[] {
  const out: { text: string; chip: boolean }[] = [];
  let last = 0;
  for (const m of text.matchAll(/\{\{(.*?)\}\}/g)) {
    if (m.index! > last) out.push({ text: text.slice(last, m.index), chip: false });
    out.push({ text: m[1], chip: true });
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), chip: false });
  return out;
}

// Groups in list order, each once.
export function snippetGroups(list: readonly { group: string }[]): string[] {
  return [...new Set(list.map((s) => s.group))];
}
