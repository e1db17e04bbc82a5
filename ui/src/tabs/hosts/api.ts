// The hosts tab's records and commands.
import { call } from "../../ipc/client";
import type { RecordMeta } from "../../ipc/types";

export interface Host extends RecordMeta {
  name: string;
  address: string;
  kind: "ssh" | "rdp" | "smb";
  user?: string;
  port?: number | null;
  source?: string;
}

export const hostsApi = {
  getHosts: () => call<Host[]>("get_hosts"),
  saveHost: (host: Host) => call("save_host", { host }),
  deleteHost: (id: string) => call("delete_host", { id }),
  connectHost: (id: string, how: string) => call("connect_host", { id, how }),
};
