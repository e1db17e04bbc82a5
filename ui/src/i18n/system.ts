// Texts that name the system the program runs on: its credential store, its
// capture tool, its settings. The native side hands over its own words at
// document start (window.__VANTLE__.words, both languages); without them (a
// plain browser, a test's bridge) the Windows texts given here stand.
import { fill, lang, t, type Values } from "./i18n";

export type SystemWord =
  | "keySaved"
  | "langAuto"
  | "captureSetting"
  | "autostart"
  | "motionHint"
  | "shotsEmptyHint"
  | "trashedOne"
  | "trashedMany"
  | "editorPlaceholder"
  | "fileManagerButton"
  | "icsReveal"
  | "managedInstall";

interface Pair {
  ru: string;
  en: string;
}

function nativeWord(id: SystemWord): Pair | null {
  if (typeof window === "undefined") return null;
  const words = window.__VANTLE__?.words;
  if (!words || typeof words !== "object" || !Object.prototype.hasOwnProperty.call(words, id)) return null;
  const w = (words as Record<string, unknown>)[id] as Partial<Pair> | null;
  return w && typeof w.ru === "string" && typeof w.en === "string" ? { ru: w.ru, en: w.en } : null;
}

// The system's word for `id` in the page language; `windowsRu` (translated
// through the dictionary) when the native side gave none.
export function sys(id: SystemWord, windowsRu: string, values?: Values): string {
  const w = nativeWord(id);
  return w ? fill(lang() === "en" ? w.en : w.ru, values) : t(windowsRu, values);
}
