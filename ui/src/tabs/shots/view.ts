// The shots tab's own code, loaded when it is first opened.
import type { Controller, ViewState } from "../../app/controller";
import { localImageUrl } from "../../ipc/transport";
import type { TabRows } from "../types";
import { hhmm, shownShots } from "./logic";
import { deferShotDeletion, shotsList, shotsUi } from "./ops";
import { copyShot } from "./ShotsTab";

export { ShotsTab as View } from "./ShotsTab";

// The grid as the frame's keys see it: Enter copies, Delete deletes with undo.
export function rows(s: ViewState, c: Controller): TabRows {
  const shown = shownShots(shotsList(s).items, shotsUi(c).get().deleting, s.search);
  return {
    rows: shown.map(({ shot, name, match }) => ({
      key: shot.path,
      title: name,
      titleMatch: match,
      sub: hhmm(shot.created),
      subMatch: null,
      thumb: localImageUrl(shot.path),
    })),
    activate: (i) => {
      const shot = shown[i]?.shot;
      if (shot) void copyShot(c, shot);
    },
    remove: (i) => {
      const shot = shown[i]?.shot;
      if (shot) deferShotDeletion(c, [shot.path]);
    },
  };
}
