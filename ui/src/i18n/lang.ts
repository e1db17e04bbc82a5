// The page language: fixed when the page loads, following the native side.
import type { Lang } from "../ipc/types";

export const LANG_KEY = "vantle.lang";

export interface LangEnv {
  readStored(): string | null; // may throw
  writeStored(lang: Lang): void; // may throw
  browserLang(): string;
  reload(): void;
}

export function chooseLang(env: LangEnv): Lang {
  try {
    const stored = env.readStored();
    if (stored === "ru" || stored === "en") return stored;
  } catch {
    // unreadable storage counts as no entry
  }
  return env.browserLang().toLowerCase().startsWith("ru") ? "ru" : "en";
}

// Returns true when the page is reloading into the other language. A failed
// store does not reload, so a page without storage cannot loop.
export function followNativeLang(current: Lang, native: unknown, env: LangEnv): boolean {
  if ((native !== "ru" && native !== "en") || native === current) return false;
  try {
    env.writeStored(native);
  } catch {
    return false;
  }
  env.reload();
  return true;
}

export const browserEnv: LangEnv = {
  readStored: () => window.localStorage.getItem(LANG_KEY),
  writeStored: (lang) => window.localStorage.setItem(LANG_KEY, lang),
  browserLang: () => navigator.language || "",
  reload: () => window.location.reload(),
};
