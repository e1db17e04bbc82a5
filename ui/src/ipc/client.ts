// The page's client object: the transport call every command goes through,
// and the commands the frame itself uses. Each tab keeps its own commands in
// its folder (ui/src/tabs/<tab>/api.ts).
import { queues } from "./queue";
import { transport } from "./transport";
import type { Config, Editor, Mutation, Status, Task } from "./types";

export function call<T = null>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // An optional argument left out is absent, not undefined, on the wire.
  for (const k of Object.keys(args)) if (args[k] === undefined) delete args[k];
  return transport().invoke(cmd, args) as Promise<T>;
}

export const api = {
  status: () => call<Status>("get_status"),
  setHitRect: (x: number, y: number, w: number, h: number) => call("set_hit_rect", { x, y, w, h }),
  focus: () => call("focus_window"),
  returnFocus: () => call("return_focus"),
  openConfig: () => call("open_config"),
  openLog: () => call("open_log"),
  getConfig: () => call<Config>("get_config"),
  saveConfig: (cfg: Config) => call("save_config", { cfg }),
  suspendHotkeys: (on: boolean) => call("suspend_hotkeys", { on }),
  listEditors: () => call<Editor[]>("list_editors"),
  dragVantle: (pressX: number) => call("drag_vantle", { pressX }),
  centerVantle: () => call("center_vantle"),
  setMemorySaving: (on: boolean) => call("set_memory_saving", { on }),
  installUpdate: () => call("install_update"),
  applyLocalUpdate: () => call("apply_local_update"),
  cancelScreenshot: () => call("cancel_screenshot"),
  // Reminders share the task records and their edit queue with the tasks tab.
  getDueTasks: () => queues.reminders.run(() => call<Task[]>("get_due_tasks")),
  mutateTask: (change: Mutation<Task>) => queues.tasks.run(() => call<Task[]>("mutate_task", { change })),
  copyText: (text: string) => call("copy_text", { text }),
  pasteText: (text: string) => call("paste_text", { text }),
  clipboardText: () => call<string | null>("clipboard_text"),
};

export type Api = typeof api;

// Events followed from start-up, in subscription order (sync-status is the
// sync screen's own).
export const STARTUP_EVENTS = [
  "vantle-hover",
  "vantle-toggle",
  "task-quick-add",
  "vantle-offset",
  "vantle-seen",
  "shot-saved",
  "shot-pending",
  "shot-cancelled",
  "shots-changed",
  "vantle-error",
  "projects-changed",
  "config-changed",
  "tasks-due",
  "mail-changed",
  "mail-new",
  "sync-changed",
  "voice-state",
  "voice-level",
  "voice-text",
  "voice-error",
  "voice-download",
] as const;

export type StartupEvent = (typeof STARTUP_EVENTS)[number];

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return transport().listen(event, handler);
}
