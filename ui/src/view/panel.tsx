// The expanded panel: the header, the tab's content with the notes above
// it, and the key table over the tabs. Loaded after the pill has drawn, with
// the registry of tabs and screens.
import { useEffect } from "react";
import type { Controller, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import type { KeyContext, KeyInfo } from "../panel/keys";
import { decideKey, type FocusKind } from "../panel/keys";
import { runKey } from "../panel/run";
import { currentRows, keyTraits, PAGE, TABS } from "../tabs/registry";
import type { TabRows } from "../tabs/types";
import type { Refs } from "./App";
import { inert, TabContent } from "./content";
import { Header, QuickHeader } from "./header";
import { NotificationRow, UndoBar } from "./notification";

function focusKind(search: HTMLInputElement | null): FocusKind {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return "other";
  if (el === search) return "search";
  const tag = el.tagName;
  if (el.dataset.dayBox !== undefined) return "button";
  if (
    (tag === "INPUT" && (el as HTMLInputElement).type !== "button") ||
    tag === "TEXTAREA" ||
    tag === "SELECT" ||
    el.isContentEditable
  )
    return "text";
  if (tag === "BUTTON" || tag === "A" || el.getAttribute("role") === "tab" || el.getAttribute("role") === "button")
    return "button";
  return "other";
}

const keyInfo = (e: KeyboardEvent): KeyInfo => ({
  key: e.key,
  code: e.code,
  ctrl: e.ctrlKey,
  alt: e.altKey,
  meta: e.metaKey,
  handled: e.defaultPrevented,
  composing: e.isComposing,
});

// What the key table needs to know of the page at this moment.
function keyContext(c: Controller, search: HTMLInputElement | null): KeyContext {
  const st = c.state;
  const traits = keyTraits(st.tab, st, c);
  return {
    pill: st.pill,
    shotPending: st.shotPending,
    tab: st.tab,
    tabs: TABS.map((m) => m.id),
    screen: c.isScreen(st.tab),
    grid: !!traits.grid,
    deletable: !!traits.deletable,
    copyOnCtrlEnter: !!traits.copyOnCtrlEnter,
    ownKeys: !!traits.ownKeys,
    ownArrows: !!traits.ownArrows,
    quick: st.quick,
    focus: focusKind(search),
    searchText: st.search,
    searchOpen: st.searchOpen,
    snippetPrompt: !!st.holds.snippetPrompt,
    snippetEditor: !!st.holds.snippetEditor,
    snippetSaving: false,
    taskEditing: !!st.holds.taskEditing,
    mailOpen: !!st.holds.mailOpen,
  };
}

export { NotificationRow } from "./notification";

// A key pressed anywhere on the page: decided by the table, run by the controller.
export function onKey(c: Controller, e: KeyboardEvent, search: HTMLInputElement | null, r: TabRows): void {
  const action = decideKey(keyInfo(e), keyContext(c, search));
  if (runKey(c, action, { activate: r.activate, remove: r.remove, length: r.rows.length })) e.preventDefault();
}

export const rowsOf = (s: ViewState, c: Controller): TabRows => currentRows(s, c);

// The tabs and screens join the controller: their events, their lists.
export function attach(c: Controller): void {
  c.attachModules(PAGE);
}

// Above the tab's content: the notification, the pending capture, the
// reminders and the undo bar of this tab.
function PanelNotes({ c, s }: { c: Controller; s: ViewState }) {
  return (
    <>
      {s.note && (
        <NotificationRow
          key={s.noteSeq}
          peek={s.note}
          sticky
          onOpen={s.note.goTab && s.note.goTab !== s.tab ? () => c.selectTab(s.note!.goTab!, true) : undefined}
          openLabel={t("Открыть")}
        />
      )}
      {s.shotPending && <NotificationRow peek={c.shotPendingPeek()} />}
      {!s.quick && s.reminders.length > 0 && (
        <div className="reminders" role="list" aria-label={t("Напоминания")} aria-live="polite">
          {s.reminders.map((r) => (
            <div role="listitem" key={r.id}>
              <NotificationRow peek={c.reminderPeekFor(r, 0)} />
            </div>
          ))}
        </div>
      )}
      {!s.quick && PAGE.map((m) => m.PanelCard && <m.PanelCard key={m.id} c={c} s={s} />)}
      {s.undo && s.undo.tab === s.tab && <UndoBar undo={s.undo} />}
    </>
  );
}

// The panel section's role: a region in quick capture, none on a screen,
// else the tab panel of the selected tab.
function panelRole(c: Controller, s: ViewState): Record<string, unknown> {
  if (s.quick) return { role: "region", "aria-label": t("Быстрая запись") };
  if (c.isScreen(s.tab)) return {};
  return { role: "tabpanel", "aria-labelledby": `tab-${s.tab}`, tabIndex: 0 };
}

// Focus requests land on the next frame, unless the user has moved the focus
// inside the pill meanwhile (a slow frame must not take it back from them).
function useFocusRequests(c: Controller, s: ViewState, refs: Refs): void {
  useEffect(() => {
    if (!s.focus) return;
    const target = s.focus.target;
    const before = document.activeElement;
    const id = requestAnimationFrame(() => {
      const pill = refs.pill.current;
      if (!pill) return;
      const now = document.activeElement;
      if (now !== before && now instanceof HTMLElement && now !== document.body && pill.contains(now)) return;
      let el: HTMLElement | null = null;
      if (target === "compact") el = refs.compact.current;
      else if (target === "search") el = refs.search.current;
      else if (target === "taskEntry") el = pill.querySelector<HTMLElement>(".pane:not([hidden]) [data-task-entry]");
      else if (c.isScreen(c.state.tab))
        // A screen's own place is its field when it has one (the AI question), else the back button.
        el =
          pill.querySelector<HTMLElement>(".pane:not([hidden]) [data-screen-focus]") ??
          pill.querySelector<HTMLElement>(".back-btn");
      else el = pill.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
      el?.focus();
    });
    return () => cancelAnimationFrame(id);
  }, [s.focus, c, refs]);
}

// The selection stays inside the list when it shrinks.
function useSelectionClamp(c: Controller, s: ViewState, rows: TabRows): void {
  useEffect(() => {
    if (s.selection > 0 && s.selection >= rows.rows.length) c.setSelection(Math.max(0, rows.rows.length - 1));
  }, [rows.rows.length, s.selection, c]);
}

export function ExpandedLayer({ c, s, refs, rows }: { c: Controller; s: ViewState; refs: Refs; rows: TabRows }) {
  useFocusRequests(c, s, refs);
  useSelectionClamp(c, s, rows);
  const expanded = s.pill === "expanded";
  return (
    <div className={`layer expanded${expanded ? " on" : ""}${s.quick ? " quick" : ""}`} {...inert(!expanded)}>
      {s.quick ? <QuickHeader c={c} /> : <Header c={c} s={s} searchRef={refs.search} />}
      <section className="panel" id="vantle-panel" {...panelRole(c, s)}>
        <div className="content" ref={refs.content}>
          <PanelNotes c={c} s={s} />
          <TabContent c={c} s={s} />
        </div>
      </section>
      {!s.quick && (
        <div
          className="grab"
          title={t("Перетащи, чтобы сдвинуть Vantle · двойной клик — в центр")}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            c.startDrag(e.clientX);
          }}
          onDoubleClick={() => c.centerVantle()}
        />
      )}
    </div>
  );
}
