// Texts are written in Russian; English comes from the dictionary.
import type { Lang } from "../ipc/types";
import { browserEnv, chooseLang, followNativeLang } from "./lang";

let pageLang: Lang = typeof window === "undefined" ? "ru" : chooseLang(browserEnv);
let reloading = false;

export function lang(): Lang {
  return pageLang;
}

// Tests set the language directly.
export function setLangForTests(l: Lang): void {
  pageLang = l;
}

export function localeTag(): string {
  return pageLang === "en" ? "en-US" : "ru-RU";
}

export type Values = Record<string, string | number>;

export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// The shared dictionary is fetched only by an English page, before it draws.
let DICT: Readonly<Record<string, string>> = {};

export async function loadDictionary(): Promise<void> {
  DICT = (await import("./dict")).DICT;
}

// Texts a tab brings in its own folder (its registry entry's `texts`).
const added: Record<string, string> = {};

export function addTexts(texts: Readonly<Record<string, string>>): void {
  Object.assign(added, texts);
}

// The whole dictionary: the shared one and every tab's.
export function allTexts(): Readonly<Record<string, string>> {
  return { ...added, ...DICT };
}

const own = (d: object, k: string) => Object.prototype.hasOwnProperty.call(d, k);

export function t(text: string, values?: Values): string;
// The bundle hands over a tab's English text beside the Russian one.
export function t(text: string, en: string, values?: Values): string;
export function t(text: string, a?: string | Values, b?: Values): string {
  const en = typeof a === "string" ? a : undefined;
  const values = typeof a === "string" ? b : a;
  let base = text;
  if (pageLang === "en")
    base = own(DICT, text) ? DICT[text] : en !== undefined ? en : own(added, text) ? added[text] : text;
  return fill(base, values);
}

export type RuForms = [one: string, few: string, many: string];
export type EnForms = [one: string, other: string];

export function ruPluralIndex(count: number): 0 | 1 | 2 {
  const m = Math.abs(Math.trunc(count)) % 100;
  const d = m % 10;
  if (m >= 11 && m <= 19) return 2;
  if (d >= 2 && d <= 4) return 1;
  if (d === 1) return 0;
  return 2;
}

export function plural(count: number, ru: RuForms, en: EnForms): string {
  if (pageLang === "en") return count === 1 ? en[0] : en[1];
  return ru[ruPluralIndex(count)];
}

// Every number the page shows goes through here: the page language's digit
// grouping and decimal sign ("23,5" in Russian, "23.5" in English).
export function formatNumber(n: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(localeTag(), options).format(n);
}

export const ONE_DECIMAL: Intl.NumberFormatOptions = { minimumFractionDigits: 1, maximumFractionDigits: 1 };

export function formatMoney(amount: number, currency: string): string {
  const abs = Math.abs(amount);
  const digits = abs >= 100 ? 0 : abs >= 0.01 ? 2 : 4;
  const num = formatNumber(amount, { maximumFractionDigits: digits });
  if (currency === "$") return "$" + num;
  return `${num} ${currency}`.trim();
}

// Called with every status answer's `lang`.
export function checkLang(native: unknown): void {
  if (reloading || typeof window === "undefined") return;
  reloading = followNativeLang(pageLang, native, browserEnv);
}
