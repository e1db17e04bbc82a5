// The sync screen's records and commands.
import { call } from "../../ipc/client";

export interface SyncStatus {
  loggedIn: boolean;
  localProfile: boolean;
  hasConflicts: boolean;
  email: string;
  available: boolean;
  state: "syncing" | "idle" | "error" | "offline" | string;
  lastSync: number | null;
  error: string | null;
}

export interface AccountInfo {
  email: string;
  devices: number;
  maxDevices: number;
  bytesUsed: number;
  maxBytes: number;
}

export interface DeviceInfo {
  id: string;
  name: string;
  created: number;
  last_seen: number;
  current: boolean;
}

export const syncApi = {
  status: () => call<SyncStatus>("sync_status"),
  registration: () => call<string>("sync_registration"),
  register: (email: string, password: string, recovery: string, invite: string) =>
    call<SyncStatus>("sync_register", { email, password, recovery, invite }),
  login: (email: string, password: string) => call<SyncStatus>("sync_login", { email, password }),
  recover: (email: string, recovery: string, password: string) =>
    call<SyncStatus>("sync_recover", { email, recovery, password }),
  password: (old: string, next: string) => call("sync_password", { old, new: next }),
  logout: () => call("sync_logout"),
  account: () => call<AccountInfo>("sync_account"),
  devices: () => call<DeviceInfo[]>("sync_devices"),
  revoke: (id: string) => call("sync_revoke", { id }),
  importLocal: () => call("sync_import_local"),
  openConflicts: () => call("sync_open_conflicts"),
  now: () => call("sync_now"),
};
