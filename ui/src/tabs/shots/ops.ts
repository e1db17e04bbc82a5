// Screenshots: the list, the saved-shot notice and deletion that waits
// 5,000 ms for an undo (a file in the bin cannot be put back by the page).
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { sys } from "../../i18n/system";
import { localImageUrl } from "../../ipc/transport";
import { PINK } from "../../notify/peek";
import { perController, Store } from "../store";
import { type Shot, shotsApi } from "./api";

export const SHOTS = "shots";

export const shotsList = (s: ViewState) => listOf<Shot>(s, SHOTS);

interface ShotsUi {
  deleting: string[]; // paths waiting for deletion
  pending: string[] | null; // the batch the undo bar offers back
  reading: string[]; // paths whose text is being recognized
}

export const shotsUi = perController<ShotsUi>(() => new Store<ShotsUi>({ deleting: [], pending: null, reading: [] }));

export const liveShots = (s: ViewState, c: Controller) => {
  const deleting = shotsUi(c).get().deleting;
  return shotsList(s).items.filter((x) => !deleting.includes(x.path));
};

export const loadShots = (c: Controller) => c.loadList(SHOTS, shotsApi.listShots);

export function shotSaved(c: Controller, shot: Shot): void {
  if (!shot || typeof shot.path !== "string") return;
  const items = [shot, ...shotsList(c.state).items.filter((s) => s.path !== shot.path)];
  c.setList(SHOTS, { ...shotsList(c.state), items, loaded: true });
  c.updateShotPending(false);
  c.show({
    thumb: localImageUrl(shot.path),
    rgb: PINK,
    title: t("Скрин сохранён"),
    sub: t("Уже в буфере · клик — полка"),
    goTab: SHOTS,
    dur: 2600,
  });
  setTimeout(() => c.spring.bump(), 120);
}

export function deferShotDeletion(c: Controller, paths: string[]): void {
  if (paths.length === 0) return;
  const ui = shotsUi(c);
  if (ui.get().pending) commitShotDeletion(c);
  ui.set({ pending: paths, deleting: [...ui.get().deleting, ...paths] });
  c.timers.set("shot-delete", 5000, () => commitShotDeletion(c));
  const text =
    paths.length === 1
      ? sys("trashedOne", "Скрин перемещён в Корзину")
      : sys("trashedMany", "В Корзину: {n}", { n: paths.length });
  c.offerUndo(SHOTS, text, async () => {
    c.timers.cancel("shot-delete");
    ui.set({ pending: null, deleting: ui.get().deleting.filter((p) => !paths.includes(p)) });
  });
}

function commitShotDeletion(c: Controller): void {
  const ui = shotsUi(c);
  const paths = ui.get().pending;
  if (!paths) return;
  c.timers.cancel("shot-delete");
  ui.set({ pending: null });
  if (c.state.undo?.tab === SHOTS) c.dropUndo();
  const release = () => ui.set({ deleting: ui.get().deleting.filter((p) => !paths.includes(p)) });
  shotsApi
    .deleteShots(paths)
    .catch((e) => c.showError(e))
    .then(() => loadShots(c))
    .finally(release);
}
