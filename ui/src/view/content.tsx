// The content of the selected tab. The tabs' own views come with their
// features; until then a tab lists what the native side gives it, or says
// plainly that this build has nothing for it.
import { useEffect, useRef } from "react";
import type { Controller, ListState, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import { highlightRuns, type Match } from "../panel/fuzzy";
import type { TabRows } from "./rows";
import { HostsTab } from "../hosts/HostsTab";
import { SettingsScreen } from "../settings/SettingsScreen";
import { SnippetsTab } from "../snippets/SnippetsTab";
import { TasksTab } from "../tasks/TasksTab";

function Marked({ text, match }: { text: string; match: Match | null }) {
  return (
    <>
      {highlightRuns(text, match).map((r, i) => (r.hit ? <mark key={i}>{r.text}</mark> : <span key={i}>{r.text}</span>))}
    </>
  );
}

function EmptyState({ title, text }: { title: string; text?: string }) {
  return (
    <div className="empty enter">
      <div className="empty-title">{title}</div>
      {text && <div className="empty-text">{text}</div>}
    </div>
  );
}

function listOf(s: ViewState): ListState<unknown> | null {
  switch (s.tab) {
    case "shots":
      return s.shots;
    case "projects":
      return s.projects;
    case "snippets":
      return s.snippets;
    case "tasks":
      return s.tasks;
    case "hosts":
      return s.hosts;
    case "mail":
      return s.mailAccounts.unavailable ? s.mailAccounts : s.inbox;
    default:
      return null;
  }
}

export function TabContent({ c, s, rows }: { c: Controller; s: ViewState; rows: TabRows }) {
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = listRef.current?.querySelector<HTMLElement>(".row.selected");
    el?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [s.selection]);

  if (s.quick || s.tab === "tasks") return <TasksTab c={c} s={s} />;
  if (s.tab === "settings") return <SettingsScreen c={c} />;
  if (s.tab === "snippets" && !s.snippets.unavailable) return <SnippetsTab c={c} s={s} />;
  if (s.tab === "hosts" && !s.hosts.unavailable) return <HostsTab c={c} s={s} />;
  if (s.tab === "ask") {
    return <EmptyState title={t("В этой сборке нет")} text={t("Эта вкладка появится, когда программа научится её делу. Сейчас ей нечего показать.")} />;
  }
  const list = listOf(s)!;
  if (list.unavailable)
    return <EmptyState title={t("В этой сборке нет")} text={t("Эта вкладка появится, когда программа научится её делу. Сейчас ей нечего показать.")} />;
  if (list.error && list.items.length === 0) return <div className="inline-error enter">{list.error}</div>;
  if (!list.loaded) return <EmptyState title={t("Загрузка…")} />;
  if (rows.rows.length === 0) return <EmptyState title={s.search ? t("Ничего не найдено") : t("Пока пусто")} />;
  const grid = s.tab === "shots";
  return (
    <div className={grid ? "grid" : "list"} ref={listRef}>
      {rows.rows.map((r, i) => (
        <div
          key={r.key}
          className={`row enter${i === s.selection ? " selected" : ""}${r.done ? " done" : ""}`}
          style={{ animationDelay: `${70 + 28 * i}ms` }}
          onMouseEnter={() => c.setSelection(i)}
          onClick={() => rows.activate(i)}
        >
          {r.thumb && <img className="thumb" src={r.thumb} alt="" draggable={false} />}
          <div className="row-text">
            <div className="row-title">
              <Marked text={r.title} match={r.titleMatch} />
            </div>
            {r.sub && (
              <div className="row-sub">
                <Marked text={r.sub} match={r.subMatch} />
              </div>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}
