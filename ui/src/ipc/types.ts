// Records and answers the frame and several tabs read. A tab's own records
// live in its folder. Fields the page does not read are carried through
// untouched.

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

export interface Editor {
  name: string;
  path: string;
  light: boolean;
}

export type Config = Record<string, unknown>;

export type Mutation<T> =
  | { kind: "create"; value: T }
  | { kind: "update"; id: string; patch: Partial<T>; expectedUpdated?: number; expectedHash?: string }
  | { kind: "delete"; id: string; expectedUpdated?: number; expectedHash?: string }
  | { kind: "restore"; value: T }
  | { kind: "reorder"; ids: string[] };
