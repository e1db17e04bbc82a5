// The tasks tab's own commands; task edits and due reminders are shared with
// the notification layer (ipc/client).
import { call } from "../../ipc/client";
import { queues } from "../../ipc/queue";
import type { Task } from "../../ipc/types";

export const tasksApi = {
  getTasks: () => queues.tasks.run(() => call<Task[]>("get_tasks")),
  saveIcs: (name: string, content: string) => call("save_ics", { name, content }),
};
