// Notification records and the ones built from native data.
import { t } from "../i18n/i18n";
import type { Task } from "../ipc/types";

export type Rgb = readonly [number, number, number];

export const GREEN: Rgb = [52, 211, 153];
export const BLUE: Rgb = [79, 140, 255];
export const AMBER: Rgb = [251, 191, 36];
export const VIOLET: Rgb = [167, 139, 250];
export const PINK: Rgb = [244, 114, 182];
export const RED: Rgb = [248, 113, 113];

export interface PeekAction {
  icon: string;
  label: string;
  run: () => void | Promise<unknown>;
}

export interface Peek {
  icon?: string;
  rgb?: Rgb;
  title: string;
  sub?: string;
  mono?: boolean;
  thumb?: string;
  goTab?: string;
  dur?: number;
  ok?: boolean;
  actions?: PeekAction[];
  voicePhase?: "listening" | "processing";
}

export const DEFAULT_DURATION = 2200;

export function errorPeek(text: string): Peek {
  return { icon: "alert", rgb: RED, title: t("Ошибка"), sub: text, ok: false, dur: 4500 };
}

export function mailNewPeek(payload: unknown): Peek | null {
  const items = (payload as { items?: { from?: string; subject?: string }[] } | null)?.items;
  if (!Array.isArray(items) || items.length === 0) return null;
  const first = items[0] ?? {};
  const parts = [first.subject ? String(first.subject) : t("(без темы)")];
  if (items.length > 1) parts.push(t("ещё {n}", { n: items.length - 1 }));
  return { icon: "mail", rgb: BLUE, title: String(first.from ?? ""), sub: parts.join(" · "), goTab: "mail", dur: 5000 };
}

// A reminder is new when the previous list has no entry with the same id, due and remindBefore.
export function hasNewReminder(prev: Task[], next: Task[]): boolean {
  const seen = new Set(prev.map((r) => `${r.id}\u0000${r.due ?? ""}\u0000${r.remindBefore ?? ""}`));
  return next.some((r) => !seen.has(`${r.id}\u0000${r.due ?? ""}\u0000${r.remindBefore ?? ""}`));
}

export function minutesUntil(task: Task, now: number): number {
  if (task.kind !== "meeting" || task.due == null) return 0;
  return Math.round((task.due - now) / 60000);
}

// 09:00 local time of the next calendar day.
export function tomorrowNine(now: number): number {
  const d = new Date(now);
  d.setDate(d.getDate() + 1);
  d.setHours(9, 0, 0, 0);
  return d.getTime();
}

export interface ReminderHandlers {
  done(task: Task): void;
  later(task: Task): void;
  tomorrow(task: Task): void;
}

export function reminderPeek(task: Task, more: number, now: number, h: ReminderHandlers): Peek {
  const meeting = task.kind === "meeting";
  const minutes = minutesUntil(task, now);
  const subParts: string[] = [];
  if (task.project) subParts.push("#" + task.project);
  if (more > 0) subParts.push(t("и ещё {n}", { n: more }));
  return {
    icon: meeting ? "calendar" : "bell",
    rgb: meeting ? VIOLET : AMBER,
    title: minutes > 0 ? t("Через {n} мин: {text}", { n: minutes, text: task.text }) : task.text,
    sub: subParts.length ? subParts.join(" · ") : t("Напоминание"),
    goTab: "tasks",
    ok: false,
    actions: [
      { icon: "check", label: t("Готово"), run: () => h.done(task) },
      { icon: "clock", label: t("Напомнить через час"), run: () => h.later(task) },
      { icon: "calendar", label: t("Завтра"), run: () => h.tomorrow(task) },
    ],
  };
}
