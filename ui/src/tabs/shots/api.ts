// The shots tab's records and commands.
import { call } from "../../ipc/client";

export interface Shot {
  path: string;
  name?: string;
  modified?: number;
  pinned?: boolean;
  [key: string]: unknown;
}

export const shotsApi = {
  listShots: () => call<Shot[]>("list_shots"),
  copyShot: (path: string) => call("copy_shot", { path }),
  deleteShots: (paths: string[]) => call("delete_shots", { paths }),
  pinShot: (path: string, pinned: boolean) => call("pin_shot", { path, pinned }),
};
