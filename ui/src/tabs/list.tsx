// A plain list (or grid) of a tab's rows, for tabs without a view of their
// own yet: loading, error and empty states, selection and highlight.
import { useEffect, useRef } from "react";
import type { Controller, ListState, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import { highlightRuns, type Match } from "../panel/fuzzy";
import type { TabRows } from "./types";

export function Marked({ text, match }: { text: string; match: Match | null }) {
  return (
    <>
      {highlightRuns(text, match).map((r, i) =>
        r.hit ? <mark key={i}>{r.text}</mark> : <span key={i}>{r.text}</span>,
      )}
    </>
  );
}

export function EmptyState({ title, text }: { title: string; text?: string }) {
  return (
    <div className="empty enter">
      <div className="empty-title">{title}</div>
      {text && <div className="empty-text">{text}</div>}
    </div>
  );
}

// A search that starts with "?" is a question: Enter sends it to the AI, so
// an empty result says that instead of "nothing found".
export function SearchEmpty({ search, title }: { search: string; title: string }) {
  if (!search.startsWith("?")) return <EmptyState title={title} />;
  const question = search.slice(1).trim();
  return <EmptyState title={t("Enter — спросить ИИ")} text={question || undefined} />;
}

export function NotInThisBuild() {
  return (
    <EmptyState
      title={t("В этой сборке нет")}
      text={t("Эта вкладка появится, когда программа научится её делу. Сейчас ей нечего показать.")}
    />
  );
}

export function SimpleList(props: {
  c: Controller;
  s: ViewState;
  list: ListState<unknown>;
  rows: TabRows;
  grid?: boolean;
}) {
  const { c, s, list, rows } = props;
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = listRef.current?.querySelector<HTMLElement>(".row.selected");
    el?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [s.selection]);

  if (list.error && list.items.length === 0) return <div className="inline-error enter">{list.error}</div>;
  if (!list.loaded) return <EmptyState title={t("Загрузка…")} />;
  if (rows.rows.length === 0)
    return s.search ? (
      <SearchEmpty search={s.search} title={t("Ничего не найдено")} />
    ) : (
      <EmptyState title={t("Пока пусто")} />
    );
  return (
    <div className={props.grid ? "grid" : "list"} ref={listRef}>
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
