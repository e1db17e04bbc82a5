// The rows of the current tab after search, with their Enter and Delete actions.
import type { Controller, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import { api } from "../ipc/client";
import { localImageUrl } from "../ipc/transport";
import { GREEN } from "../notify/peek";
import type { Match } from "../panel/fuzzy";
import { fuzzyMatch, rankRows } from "../panel/fuzzy";
import { hostRows } from "../hosts/HostsTab";
import { snippetRows } from "../snippets/SnippetsTab";
import { taskRows } from "../tasks/TasksTab";

export interface Row {
  key: string;
  title: string;
  titleMatch: Match | null;
  sub: string;
  subMatch: Match | null;
  thumb?: string;
  done?: boolean;
  group?: string;
}

export interface TabRows {
  rows: Row[];
  activate(i: number): void;
  remove(i: number): void;
}

const hhmm = (ms: number | undefined) => {
  if (!ms) return "";
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;

export function tabRows(s: ViewState, c: Controller): TabRows {
  const q = s.search;
  const none: TabRows = { rows: [], activate: () => {}, remove: () => {} };
  if (s.quick) return taskRows(s, c);
  switch (s.tab) {
    case "shots": {
      const live = s.shots.items.filter((x) => !s.deleting.includes(x.path));
      const hits = live
        .map((shot) => {
          const name = (shot.name as string | undefined) ?? baseName(shot.path);
          const label = `${hhmm(shot.modified as number | undefined)} ${name}`;
          return { shot, name, m: fuzzyMatch(q, label) };
        })
        .filter((x) => x.m);
      return {
        rows: hits.map(({ shot, name }) => ({
          key: shot.path,
          title: name,
          titleMatch: null,
          sub: hhmm(shot.modified as number | undefined),
          subMatch: null,
          thumb: localImageUrl(shot.path),
        })),
        activate: (i) => {
          const shot = hits[i]?.shot;
          if (shot)
            void c.notifyAfter(api.copyShot(shot.path), {
              thumb: localImageUrl(shot.path),
              rgb: GREEN,
              title: t("Скрин скопирован"),
              sub: t("Ctrl+V — вставить куда угодно"),
              goTab: "shots",
            });
        },
        remove: (i) => {
          const shot = hits[i]?.shot;
          if (shot) c.deferShotDeletion([shot.path]);
        },
      };
    }
    case "projects": {
      const ranked = rankRows(s.projects.items, q, (p) => p.name, (p) => p.path);
      return {
        rows: ranked.map(({ row, match, on }) => ({
          key: row.path,
          title: row.name,
          titleMatch: on === "primary" ? match : null,
          sub: row.path,
          subMatch: on === "secondary" ? match : null,
        })),
        activate: () => {},
        remove: () => {},
      };
    }
    // The snippets, tasks and hosts tabs own their rows.
    case "snippets":
      return snippetRows(s, c);
    case "tasks":
      return taskRows(s, c);
    case "mail": {
      const rows: Row[] = [];
      for (const acc of s.mailAccounts.items) {
        const entry = s.inbox.items.find((e) => e.accountId === acc.id);
        for (const item of entry?.items ?? []) {
          const fm = fuzzyMatch(q, item.from ?? "");
          const sm = fm ? null : fuzzyMatch(q, item.subject ?? "");
          if (!fm && !sm) continue;
          rows.push({
            key: `${acc.id}:${item.uid}`,
            title: item.from,
            titleMatch: q ? fm : null,
            sub: item.subject,
            subMatch: q ? sm : null,
          });
        }
      }
      return { rows, activate: () => {}, remove: () => {} };
    }
    case "hosts":
      return hostRows(s, c);
    default:
      return none;
  }
}
