// The shots tab's records and commands.
import { call } from "../../ipc/client";

// One screenshot file as the native side lists it.
export interface Shot {
  path: string;
  name?: string;
  created?: number; // last write, ms
  width?: number;
  height?: number;
  bytes?: number;
  pinned?: boolean;
}

export const shotsApi = {
  listShots: () => call<Shot[]>("list_shots"),
  takeScreenshot: () => call("take_screenshot"),
  copyShot: (path: string) => call("copy_shot", { path }),
  revealShot: (path: string) => call("reveal_shot", { path }),
  openScreensDir: () => call("open_screens_dir"),
  deleteShots: (paths: string[]) => call("delete_shots", { paths }),
  pinShot: (path: string, pinned: boolean) => call("pin_shot", { path, pinned }),
  ocrShot: (path: string) => call<string>("ocr_shot", { path }),
  dragShot: (path: string) => call<boolean>("drag_shot", { path }),
};
