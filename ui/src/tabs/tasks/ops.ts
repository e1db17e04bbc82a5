// Task changes through the task queue, adding from a note, deleting with
// undo, and handing text to another window or the clipboard.
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { plural, t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import type { Mutation, Task } from "../../ipc/types";
import { GREEN } from "../../notify/peek";
import { projectsList } from "../projects";
import { pasteOrCopy } from "../paste";
import { perController, Store } from "../store";
import { tasksApi } from "./api";
import { cut40, projectNames } from "./model";
import { parseQuickAdd } from "./quickadd";

export const TASKS = "tasks";

export const tasksList = (s: ViewState) => listOf<Task>(s, TASKS);

// A tasks.json that cannot be read is shown in the tab itself, as snippets do.
export const loadTasks = (c: Controller) => c.loadList(TASKS, tasksApi.getTasks, false);

export interface TasksUi {
  projectFilter: string;
  day: number | null;
  showCompleted: boolean;
  priorityFirst: boolean;
  capture: string;
  saving: boolean;
  saved: boolean;
  edit: { id: string; value: string; saving: boolean } | null;
  details: string | null;
  pick: string[] | null;
  markdown: boolean;
  filtersOpen: boolean;
  calendarOpen: boolean;
  pulse: number;
  transferring: boolean;
}

export const tasksUi = perController<TasksUi>((c) => {
  const store = new Store<TasksUi>({
    projectFilter: "all",
    day: null,
    showCompleted: false,
    priorityFirst: false,
    capture: "",
    saving: false,
    saved: false,
    edit: null,
    details: null,
    pick: null,
    markdown: true,
    filtersOpen: false,
    calendarOpen: false,
    pulse: 0,
    transferring: false,
  });
  // Quick capture starts clean: every entry asks for the capture field.
  let seq = c.state.focus?.seq ?? 0;
  c.subscribe(() => {
    const f = c.state.focus;
    if (!f || f.seq === seq) return;
    seq = f.seq;
    if (f.target === "taskEntry")
      store.set({ projectFilter: "all", day: null, priorityFirst: false, pick: null, details: null });
  });
  // Escape in the frame ends an edit.
  c.subscribe(() => {
    if (!c.state.holds.taskEditing && store.get().edit && !store.get().edit!.saving) store.set({ edit: null });
  });
  return store;
});

// One change of the task list; the answer replaces the list.
export async function taskChange(c: Controller, change: Mutation<Task>): Promise<boolean> {
  try {
    const list = await api.mutateTask(change);
    c.replaceList(TASKS, list);
    void c.loadReminders();
    return true;
  } catch (e) {
    c.showError(e);
    return false;
  }
}

export const updateTask = (c: Controller, task: Task, patch: Partial<Task>) =>
  taskChange(c, { kind: "update", id: task.id, patch, expectedUpdated: task.updated, expectedHash: task.hash });

export const toggleDone = (c: Controller, task: Task) =>
  updateTask(c, task, task.done ? { done: false, doneAt: null } : { done: true, doneAt: Date.now() });

export async function addTaskFromText(
  c: Controller,
  text: string,
  day: number | null,
  projectFilter: string,
): Promise<Task | null> {
  const names = projectNames(projectsList(c.state).items, tasksList(c.state).items);
  const now = Date.now();
  const r = parseQuickAdd(text, names, now, day);
  if (r.invalidDate) {
    c.showError(t("Проверь дату или время задачи"));
    return null;
  }
  if (!r.text) return null;
  const value: Task = {
    id: "",
    text: r.text,
    project: r.project ?? (projectFilter !== "all" ? projectFilter : null),
    due: r.due ?? null,
    important: r.important,
    done: false,
    created: now,
  };
  if (r.meeting)
    Object.assign(value, { kind: "meeting", duration: r.meeting.duration, remindBefore: r.meeting.remindBefore });
  return (await taskChange(c, { kind: "create", value })) ? value : null;
}

export async function deleteTask(c: Controller, task: Task): Promise<void> {
  const ok = await taskChange(c, {
    kind: "delete",
    id: task.id,
    expectedUpdated: task.updated,
    expectedHash: task.hash,
  });
  if (!ok) return;
  // A refused restore rejects with its text, which the undo bar shows.
  c.offerUndo(TASKS, t("Задача «{text}» удалена", { text: cut40(task.text) }), async () => {
    c.replaceList(TASKS, await api.mutateTask({ kind: "restore", value: task }));
    void c.loadReminders();
  });
}

export async function transferTasks(c: Controller, text: string, count: number, mode: "copy" | "paste"): Promise<void> {
  const ui = tasksUi(c);
  if (ui.get().transferring || !text.trim()) return;
  ui.set({ transferring: true });
  try {
    if (mode === "copy") {
      await api.copyText(text);
      c.show({ icon: "copy", rgb: GREEN, title: t("Скопировано"), goTab: "tasks" });
      return;
    }
    if ((await pasteOrCopy(c, text)) !== "pasted") return;
    const s = c.state;
    if (s.pill === "expanded" && s.tab === "tasks" && (s.quick || !c.holdActive())) c.collapse();
    const title =
      count === 1
        ? t("Вставлена заметка")
        : plural(
            count,
            ["Вставлена {n} заметка", "Вставлено {n} заметки", "Вставлено {n} заметок"],
            ["Pasted {n} note", "Pasted {n} notes"],
          ).replace("{n}", String(count));
    c.show({ icon: "paste", rgb: GREEN, title, goTab: "tasks" });
  } catch (e) {
    c.showError(e);
  } finally {
    ui.set({ transferring: false });
  }
}
