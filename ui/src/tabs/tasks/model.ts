// Task list rules: due labels, priorities, project names and colours, the
// shown list and the text of picked tasks.
import { localeTag, t } from "../../i18n/i18n";
import type { Task } from "../../ipc/types";
import type { Project } from "../projects/api";
import { knownKindColor } from "../projects/model";
import { fuzzyMatch, type Match } from "../../panel/fuzzy";

export type Priority = "high" | "normal" | "low";

export const PRIORITY_NAMES: Record<Priority, string> = { high: "Высокий", normal: "Обычный", low: "Низкий" };
const RANK: Record<Priority, number> = { high: 0, normal: 1, low: 2 };

export function priorityOf(task: Pick<Task, "important" | "lowPriority">): Priority {
  return task.important ? "high" : task.lowPriority ? "low" : "normal";
}

export function priorityPatch(p: Priority): Partial<Task> {
  return { important: p === "high", lowPriority: p === "low" };
}

// Stable sort by priority, keeping the given order within a priority.
export function byPriority<T extends Pick<Task, "important" | "lowPriority">>(list: readonly T[]): T[] {
  return list
    .map((x, i) => ({ x, i }))
    .sort((a, b) => RANK[priorityOf(a.x)] - RANK[priorityOf(b.x)] || a.i - b.i)
    .map((e) => e.x);
}

export function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function addLocalDays(ms: number, n: number): number {
  const d = new Date(ms);
  d.setDate(d.getDate() + n);
  return d.getTime();
}

// 09:00 of the next calendar day.
export function tomorrowAtNine(now: number): number {
  const d = new Date(now);
  d.setDate(d.getDate() + 1);
  d.setHours(9, 0, 0, 0);
  return d.getTime();
}

// Days between local midnights; rounding absorbs 23- and 25-hour days.
export function dayDiff(a: number, b: number): number {
  return Math.round((localMidnight(a) - localMidnight(b)) / 86_400_000);
}

export function formatClock(ms: number): string {
  return new Intl.DateTimeFormat(localeTag(), { hour: "2-digit", minute: "2-digit" }).format(ms);
}

export function formatDueLabel(due: number, now: number): string {
  const time = formatClock(due);
  const diff = dayDiff(due, now);
  if (diff === 0) return `${t("сегодня")} ${time}`;
  if (diff === 1) return `${t("завтра")} ${time}`;
  if (diff === -1) return `${t("вчера")} ${time}`;
  if (diff >= 2 && diff <= 6) {
    const wd = new Intl.DateTimeFormat(localeTag(), { weekday: "short" }).format(due).replace(".", "");
    return `${wd} ${time}`;
  }
  const sameYear = new Date(due).getFullYear() === new Date(now).getFullYear();
  const date = new Intl.DateTimeFormat(localeTag(), {
    day: "2-digit",
    month: "2-digit",
    ...(sameYear ? {} : { year: "numeric" }),
  }).format(due);
  return `${date} ${time}`;
}

const NAME_COLOURS: Record<string, string> = { git: "#f97316", npm: "#ef4444", docker: "#3b82f6", text: "#a78bfa" };
const CYCLE = ["#22c55e", "#06b6d4", "#eab308", "#ec4899", "#14b8a6", "#8b5cf6"];

export function projectColor(name: string, projects: readonly Project[] = []): string {
  const local = projects.find((p) => p.name === name);
  const kind = local ? knownKindColor(local.lang) : undefined;
  if (kind) return kind;
  if (Object.prototype.hasOwnProperty.call(NAME_COLOURS, name)) return NAME_COLOURS[name];
  let sum = 0;
  for (let i = 0; i < name.length; i++) sum += name.charCodeAt(i);
  return CYCLE[sum % 6];
}

// Local project names, then the distinct projects of tasks, first kept.
export function projectNames(projects: readonly Project[], tasks: readonly Task[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const n of [...projects.map((p) => p.name), ...tasks.map((x) => x.project ?? "")]) {
    if (!n || seen.has(n)) continue;
    seen.add(n);
    out.push(n);
  }
  return out;
}

export interface TaskView {
  projectFilter: string; // "all" or a name
  day: number | null; // local midnight
  showCompleted: boolean;
  priorityFirst: boolean;
  quick: boolean;
  search: string;
}

export interface ShownTask {
  task: Task;
  match: Match | null; // on the first line
}

export function shownTasks(tasks: readonly Task[], v: TaskView): ShownTask[] {
  let list = tasks.filter((x) => {
    if (v.day !== null) return x.due != null && localMidnight(x.due) === v.day;
    return !x.done || (v.showCompleted && !v.quick);
  });
  if (v.projectFilter !== "all") list = list.filter((x) => (x.project ?? "") === v.projectFilter);
  if (v.search) list = list.filter((x) => fuzzyMatch(v.search, `${x.text} ${x.project ?? ""}`));
  const open = list.filter((x) => !x.done).sort((a, b) => (b.created ?? 0) - (a.created ?? 0));
  const done = list.filter((x) => x.done).sort((a, b) => (b.doneAt ?? 0) - (a.doneAt ?? 0));
  let ordered = [...(v.priorityFirst && !v.quick ? byPriority(open) : open), ...done];
  if (v.quick) {
    ordered = ordered.slice(0, 3);
    if (v.priorityFirst) ordered = byPriority(ordered);
  }
  return ordered.map((task) => ({ task, match: v.search ? fuzzyMatch(v.search, task.text.split("\n")[0]) : null }));
}

const MD_SPECIAL = /[\\*_~`[\]<>]/g;
const mdEscape = (s: string) => s.replace(MD_SPECIAL, (c) => "\\" + c);

// The picked tasks as text for the clipboard or a chat, in list order.
export function pickedText(picked: readonly Task[], markdown: boolean): string {
  return byPriority(picked)
    .map((task, k) => {
      const i = k + 1;
      const lines = task.text.split(/\r\n|\r|\n/);
      const first = markdown ? `**${mdEscape(lines[0])}**` : lines[0];
      const indent = " ".repeat(String(i).length + 2);
      const meta: string[] = [];
      if (task.project) meta.push(t("Проект: {name}", { name: markdown ? mdEscape(task.project) : task.project }));
      meta.push(t("Приоритет: {name}", { name: t(PRIORITY_NAMES[priorityOf(task)]) }));
      return [`${i}. ${first}`, indent + meta.join(" · "), ...lines.slice(1).map((l) => indent + l)].join("\n");
    })
    .join("\n\n");
}

export const cut40 = (s: string) => (s.length > 40 ? s.slice(0, 40) + "…" : s);
