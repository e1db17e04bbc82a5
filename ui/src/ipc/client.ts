// The page's one client object: one method per native command.
import { queues } from "./queue";
import { transport } from "./transport";
import type {
  AiConnection, AskOptions, Config, Editor, Host, InboxEntry, MailAccount, Mutation, Project, Shot,
  Snippet, Status, SyncStatus, Task,
} from "./types";

function call<T = null>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // An optional argument left out is absent, not undefined, on the wire.
  for (const k of Object.keys(args)) if (args[k] === undefined) delete args[k];
  return transport().invoke(cmd, args) as Promise<T>;
}

export const api = {
  status: () => call<Status>("get_status"),
  setHitRect: (x: number, y: number, w: number, h: number) => call("set_hit_rect", { x, y, w, h }),
  focus: () => call("focus_window"),
  openConfig: () => call("open_config"),
  openLog: () => call("open_log"),
  getConfig: () => call<Config>("get_config"),
  saveConfig: (cfg: Config) => call("save_config", { cfg }),
  suspendHotkeys: (on: boolean) => call("suspend_hotkeys", { on }),
  pickFolder: () => call<string | null>("pick_folder"),
  dragShot: (path: string) => call("drag_shot", { path }),
  dragVantle: (pressX: number) => call("drag_vantle", { pressX }),
  centerVantle: () => call("center_vantle"),
  setMemorySaving: (on: boolean) => call("set_memory_saving", { on }),
  updateInfo: () => call<Record<string, unknown>>("update_info"),
  checkUpdate: () => call<{ version: string; notes?: string } | null>("check_update"),
  installUpdate: () => call("install_update"),
  applyLocalUpdate: () => call("apply_local_update"),
  pickUpdateSource: () => call<string | null>("pick_update_source"),
  listShots: () => call<Shot[]>("list_shots"),
  takeScreenshot: () => call("take_screenshot"),
  cancelScreenshot: () => call("cancel_screenshot"),
  copyShot: (path: string) => call("copy_shot", { path }),
  revealShot: (path: string) => call("reveal_shot", { path }),
  openScreensDir: () => call("open_screens_dir"),
  deleteShots: (paths: string[]) => call("delete_shots", { paths }),
  pinShot: (path: string, pinned: boolean) => call("pin_shot", { path, pinned }),
  ocrShot: (path: string) => call<unknown>("ocr_shot", { path }),
  getProjects: () => call<Project[]>("get_projects"),
  openProject: (path: string, how: string) => call("open_project", { path, how }),
  listEditors: () => call<Editor[]>("list_editors"),
  pinProject: (path: string, pinned: boolean) => call("pin_project", { path, pinned }),
  githubCatalog: () => call<unknown>("github_catalog"),
  githubSignIn: () => call<unknown>("github_sign_in"),
  cloneGitHubRepository: (repository: string) => call<unknown>("clone_github_repository", { repository }),
  openGitHubRepository: (repository: string) => call("open_github_repository", { repository }),
  getSnippets: () => queues.snippets.run(() => call<Snippet[]>("get_snippets")),
  saveSnippets: (snippets: Snippet[]) => call("save_snippets", { snippets }),
  mutateSnippet: (change: Mutation<Snippet>) => queues.snippets.run(() => call<Snippet[]>("mutate_snippet", { change })),
  saveIcs: (name: string, content: string) => call("save_ics", { name, content }),
  getTasks: () => queues.tasks.run(() => call<Task[]>("get_tasks")),
  getDueTasks: () => queues.reminders.run(() => call<Task[]>("get_due_tasks")),
  mutateTask: (change: Mutation<Task>) => queues.tasks.run(() => call<Task[]>("mutate_task", { change })),
  aiAsk: (prompt: string, options: AskOptions = {}) => call<unknown>("ai_ask", { req: { prompt, ...options } }),
  aiUsage: () => call<unknown[]>("ai_usage"),
  aiUsageClear: () => call("ai_usage_clear"),
  aiModels: (id: string, kind: string, baseUrl: string) => call<unknown[]>("ai_models", { id, kind, baseUrl }),
  aiTest: (conn: AiConnection) => call<string>("ai_test", { conn }),
  aiSetKey: (id: string, key: string, baseUrl?: string) => call("ai_set_key", { id, key, baseUrl }),
  aiHasKey: (id: string) => call<boolean>("ai_has_key", { id }),
  syncStatus: () => call<SyncStatus>("sync_status"),
  syncRegister: (email: string, password: string, recovery: string, invite: string) =>
    call<SyncStatus>("sync_register", { email, password, recovery, invite }),
  syncRegistration: () => call<string>("sync_registration"),
  syncLogin: (email: string, password: string) => call<SyncStatus>("sync_login", { email, password }),
  syncRecover: (email: string, recovery: string, password: string) =>
    call<SyncStatus>("sync_recover", { email, recovery, password }),
  syncPassword: (old: string, next: string) => call("sync_password", { old, new: next }),
  syncLogout: () => call("sync_logout"),
  syncNow: () => call("sync_now"),
  syncImportLocal: () => call("sync_import_local"),
  syncOpenConflicts: () => call("sync_open_conflicts"),
  syncDevices: () => call<unknown[]>("sync_devices"),
  syncAccount: () => call<unknown>("sync_account"),
  syncRevoke: (id: string) => call("sync_revoke", { id }),
  voiceInfo: () => call<unknown>("voice_info"),
  voiceDownload: (id: string) => call("voice_download", { id }),
  voiceDelete: (id: string) => call("voice_delete", { id }),
  voiceBench: (id: string) => call<number>("voice_bench", { id }),
  voiceReady: () => call<{ ready: boolean; missing: string | null }>("voice_ready"),
  voiceQuickSetup: () => call<{ benchMs: number; recommended: string }>("voice_quick_setup"),
  voiceStart: () => call("voice_start"),
  voiceStop: () => call("voice_stop"),
  voicePaste: (text: string, recordingId: number) => call("voice_paste", { text, recordingId }),
  voiceSetKey: (preset: string, key: string, baseUrl: string) => call("voice_set_key", { preset, key, baseUrl }),
  voiceHasKey: (preset: string, baseUrl: string) => call<boolean>("voice_has_key", { preset, baseUrl }),
  getHosts: () => call<Host[]>("get_hosts"),
  saveHost: (host: Host) => call("save_host", { host }),
  deleteHost: (id: string) => call("delete_host", { id }),
  connectHost: (id: string, how: string) => call("connect_host", { id, how }),
  mailAccounts: () => call<MailAccount[]>("mail_accounts"),
  mailInbox: () => call<InboxEntry[]>("mail_inbox"),
  mailRefresh: () => call("mail_refresh"),
  mailSaveAccount: (account: MailAccount, password: string) => call("mail_save_account", { account, password }),
  mailUpdatePassword: (account: MailAccount, password: string) => call("mail_update_password", { account, password }),
  mailDeleteAccount: (id: string) => call("mail_delete_account", { id }),
  mailRead: (accountId: string, uid: number, uidValidity: number) =>
    call<unknown>("mail_read", { accountId, uid, uidValidity }),
  mailCompose: (to: string, subject: string, body: string) => call("mail_compose", { to, subject, body }),
  mailOpen: (id: string) => call("mail_open", { id }),
  saveTasks: (tasks: Task[]) => call("save_tasks", { tasks }),
  copyText: (text: string) => call("copy_text", { text }),
  pasteText: (text: string) => call("paste_text", { text }),
  clipboardText: () => call<string | null>("clipboard_text"),
  openSnippetsFile: () => call("open_snippets_file"),
};

export type Api = typeof api;

// Events followed from start-up, in subscription order (sync-status is the
// sync screen's own).
export const STARTUP_EVENTS = [
  "vantle-hover", "vantle-toggle", "task-quick-add", "vantle-offset", "shot-saved", "shot-pending",
  "shot-cancelled", "shots-changed", "vantle-error", "projects-changed", "config-changed", "tasks-due",
  "mail-changed", "mail-new", "sync-changed", "voice-state", "voice-level", "voice-text", "voice-error",
  "voice-download",
] as const;

export type StartupEvent = (typeof STARTUP_EVENTS)[number];

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return transport().listen(event, handler);
}
