// The task calendar's week and month grids with their dots.
import { localeTag } from "../../../i18n/i18n";
import type { Task } from "../../../ipc/types";
import { addLocalDays, localMidnight } from "../model";

export type CalView = "week" | "month";
export type DotKind = "normal" | "overdue" | "important" | "meeting";

export const DOT_COLOURS: Record<DotKind, string> = {
  normal: "#7df9ff",
  overdue: "#f87171",
  important: "#fbbf24",
  meeting: "#a78bfa",
};

export const WEEKDAY_HEAD = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"];

const RU_MONTHS = [
  "январь",
  "февраль",
  "март",
  "апрель",
  "май",
  "июнь",
  "июль",
  "август",
  "сентябрь",
  "октябрь",
  "ноябрь",
  "декабрь",
];
const EN_MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

// The Monday on or before the day.
export function mondayOf(day: number): number {
  const d = new Date(localMidnight(day));
  return addLocalDays(d.getTime(), -((d.getDay() + 6) % 7));
}

export function firstOfMonth(day: number): number {
  const d = new Date(day);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}

export function gridDays(view: CalView, cursor: number): number[] {
  const start = mondayOf(view === "week" ? cursor : firstOfMonth(cursor));
  const n = view === "week" ? 7 : 42;
  return Array.from({ length: n }, (_, i) => addLocalDays(start, i));
}

export function stepCursor(view: CalView, cursor: number, dir: 1 | -1): number {
  if (view === "week") return addLocalDays(localMidnight(cursor), 7 * dir);
  const d = new Date(cursor);
  return new Date(d.getFullYear(), d.getMonth() + dir, 1).getTime();
}

export function calendarTitle(cursor: number, now: number, lang: "ru" | "en"): string {
  const d = new Date(cursor);
  const name = (lang === "en" ? EN_MONTHS : RU_MONTHS)[d.getMonth()];
  return d.getFullYear() === new Date(now).getFullYear() ? name : `${name} ${d.getFullYear()}`;
}

export function dotKind(task: Task, now: number): DotKind {
  if ((task.due as number) < now) return "overdue";
  if (task.kind === "meeting") return "meeting";
  return task.important ? "important" : "normal";
}

// Day midnight to the dots of its open tasks with a due time, in list order.
export function dotsByDay(tasks: readonly Task[], now: number): Map<number, DotKind[]> {
  const out = new Map<number, DotKind[]>();
  for (const task of tasks) {
    if (task.done || task.due == null) continue;
    const day = localMidnight(task.due);
    const list = out.get(day) ?? [];
    list.push(dotKind(task, now));
    out.set(day, list);
  }
  return out;
}

export interface DayCell {
  day: number;
  date: number; // day of the month
  today: boolean;
  selected: boolean;
  outside: boolean; // outside the cursor's month, month view only
  past: boolean;
  dots: DotKind[]; // all of them; the view draws three
}

export function dayCells(
  view: CalView,
  cursor: number,
  selected: number | null,
  tasks: readonly Task[],
  now: number,
): DayCell[] {
  const today = localMidnight(now);
  const month = new Date(cursor).getMonth();
  const dots = dotsByDay(tasks, now);
  return gridDays(view, cursor).map((day) => ({
    day,
    date: new Date(day).getDate(),
    today: day === today,
    selected: day === selected,
    outside: view === "month" && new Date(day).getMonth() !== month,
    past: day < today,
    dots: dots.get(day) ?? [],
  }));
}

export function fullDateLabel(day: number): string {
  return new Intl.DateTimeFormat(localeTag(), {
    year: "numeric",
    month: "long",
    day: "numeric",
    weekday: "long",
  }).format(day);
}
