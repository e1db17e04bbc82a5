// The shots tab's rules without the view: what is shown, the time left, the
// drag threshold and what a text recognition answer turns into.
import { t } from "../../i18n/i18n";
import { fuzzyMatch, type Match } from "../../panel/fuzzy";
import type { Shot } from "./api";

const HOUR = 3_600_000;

export const hhmm = (ms: number | undefined): string => {
  if (!ms) return "";
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

export const shotName = (s: Shot): string => s.name ?? s.path.split(/[\\/]/).pop() ?? s.path;

export interface ShownShot {
  shot: Shot;
  name: string;
  match: Match | null;
}

// The list without the shots waiting for deletion; with a query, only those
// whose "HH:MM name" matches it.
export function shownShots(list: readonly Shot[], deleting: readonly string[], query: string): ShownShot[] {
  const out: ShownShot[] = [];
  for (const shot of list) {
    if (deleting.includes(shot.path)) continue;
    const name = shotName(shot);
    const match = fuzzyMatch(query, `${hhmm(shot.created)} ${name}`);
    if (match) out.push({ shot, name, match: query ? match : null });
  }
  return out;
}

// "deleting soon", "{n} h left", "{n} min left", or "" without retention.
export function remainingLabel(created: number | undefined, hours: number, now: number): string {
  if (!hours) return "";
  const rest = (created ?? 0) + hours * HOUR - now;
  if (rest <= 0) return t("скоро удалится");
  if (rest >= HOUR) return t("ещё {n} ч", { n: Math.floor(rest / HOUR) });
  return t("ещё {n} мин", { n: Math.max(1, Math.round(rest / 60_000)) });
}

export const headerText = (hours: number): string =>
  hours > 0 ? t("Хранятся {n} ч · тяни в любое приложение", { n: hours }) : t("Тяни в любое приложение");

// A drag starts once the pointer is farther than 6 px from the press.
export const DRAG_THRESHOLD = 6;
export const pastDragThreshold = (from: { x: number; y: number }, x: number, y: number): boolean =>
  Math.hypot(x - from.x, y - from.y) > DRAG_THRESHOLD;

// What the page says after text recognition.
export function ocrOutcome(answer: string): { found: false } | { found: true; lines: number; first: string } {
  const text = answer.trim();
  if (!text) return { found: false };
  const lines = text.split("\n");
  return { found: true, lines: lines.length, first: lines[0] };
}
