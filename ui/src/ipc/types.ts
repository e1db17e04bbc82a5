// Records and answers as the page reads them. Fields the page does not read
// are carried through untouched.

export type Lang = "ru" | "en";

export interface Status {
  hotkeyToggle?: string;
  hotkeyScreenshot?: string;
  hotkeyTask?: string;
  errors?: string[];
  screensDir?: string;
  retentionHours?: number;
  vantleOffset?: number | null;
  updateAvailable?: boolean;
  updateChannel?: "local" | "feed" | null;
  updateVersion?: string | null;
  reminderSound?: boolean;
  reminderVolume?: number;
  reduceMotion?: boolean;
  dev?: boolean;
  voiceEnabled?: boolean;
  lang?: Lang;
}

export interface RecordMeta {
  id: string;
  updated?: number;
  hash?: string;
}

export interface Task extends RecordMeta {
  text: string;
  project?: string | null;
  due?: number | null;
  important?: boolean;
  lowPriority?: boolean;
  done?: boolean;
  doneAt?: number | null;
  created?: number;
  kind?: "meeting";
  duration?: number;
  remindBefore?: number;
}

export interface Snippet extends RecordMeta {
  group: string;
  title: string;
  text: string;
  order?: number;
}

export interface Host extends RecordMeta {
  name: string;
  address: string;
  kind: "ssh" | "rdp" | "smb";
  user?: string;
  port?: number | null;
  source?: string;
}

export interface Shot {
  path: string;
  name?: string;
  modified?: number;
  pinned?: boolean;
  [key: string]: unknown;
}

export interface Project {
  name: string;
  path: string;
  [key: string]: unknown;
}

export interface MailAccount extends RecordMeta {
  label?: string;
  email?: string;
  host?: string;
  port?: number;
  username?: string;
  webUrl?: string;
  color?: string;
}

export interface InboxItem {
  uid: number;
  from: string;
  subject: string;
  date?: number;
  [key: string]: unknown;
}

export interface InboxEntry {
  accountId: string;
  unseen: number;
  items: InboxItem[];
  error?: string | null;
  checkedAt?: number;
}

export interface Editor {
  name: string;
  path: string;
  light: boolean;
}

export interface AiConnection {
  id?: string;
  name?: string;
  kind?: string;
  baseUrl?: string;
  model?: string;
  priceIn?: number;
  priceOut?: number;
  currency?: string;
}

export type Config = Record<string, unknown>;

export interface SyncStatus {
  loggedIn: boolean;
  localProfile: boolean;
  hasConflicts: boolean;
  email?: string | null;
  available: boolean;
  state: "syncing" | "idle" | "error" | "offline";
  lastSync: number | null;
  error: string | null;
}

export type Mutation<T> =
  | { kind: "create"; value: T }
  | { kind: "update"; id: string; patch: Partial<T>; expectedUpdated?: number; expectedHash?: string }
  | { kind: "delete"; id: string; expectedUpdated?: number; expectedHash?: string }
  | { kind: "restore"; value: T }
  | { kind: "reorder"; ids: string[] };

export interface AskOptions {
  image?: string;
  system?: string;
  tools?: boolean;
  feature?: string;
}
