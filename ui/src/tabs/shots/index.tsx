// The shots tab: the screenshots folder as a grid, newest first.
import type { Controller, ViewState } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { localImageUrl } from "../../ipc/transport";
import { GREEN } from "../../notify/peek";
import { fuzzyMatch } from "../../panel/fuzzy";
import { SimpleList } from "../list";
import type { PageModule, TabRows, ViewProps } from "../types";
import { type Shot, shotsApi } from "./api";
import { deferShotDeletion, liveShots, loadShots, SHOTS, shotSaved, shotsList } from "./ops";
import { ShotsSettings } from "./settings";

const hhmm = (ms: number | undefined) => {
  if (!ms) return "";
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

function shotRows(s: ViewState, c: Controller): TabRows {
  const hits = liveShots(s, c)
    .map((shot) => {
      const name = shot.name ?? baseName(shot.path);
      return { shot, name, m: fuzzyMatch(s.search, `${hhmm(shot.modified)} ${name}`) };
    })
    .filter((x) => x.m);
  return {
    rows: hits.map(({ shot, name }) => ({
      key: shot.path,
      title: name,
      titleMatch: null,
      sub: hhmm(shot.modified),
      subMatch: null,
      thumb: localImageUrl(shot.path),
    })),
    activate: (i) => {
      const shot = hits[i]?.shot;
      if (shot)
        void c.notifyAfter(shotsApi.copyShot(shot.path), {
          thumb: localImageUrl(shot.path),
          rgb: GREEN,
          title: t("Скрин скопирован"),
          sub: t("Ctrl+V — вставить куда угодно"),
          goTab: SHOTS,
        });
    },
    remove: (i) => {
      const shot = hits[i]?.shot;
      if (shot) deferShotDeletion(c, [shot.path]);
    },
  };
}

function ShotsTab({ c, s }: ViewProps) {
  return <SimpleList c={c} s={s} list={shotsList(s)} rows={shotRows(s, c)} grid />;
}

export const shots: PageModule = {
  id: SHOTS,
  kind: "tab",
  icon: "camera",
  name: "Скрины",
  placeholder: "Поиск по скринам…",
  View: ShotsTab,
  rows: shotRows,
  load: (c, why) => (why === "all" ? loadShots(c) : undefined),
  reloadOn: ["shots-changed"],
  events: { "shot-saved": (c, p) => shotSaved(c, p as Shot) },
  badge: (s, c) => liveShots(s, c).length,
  keys: { grid: true, deletable: true },
  settings: { order: 30, Section: ShotsSettings },
  unavailable: (s) => shotsList(s).unavailable,
};
