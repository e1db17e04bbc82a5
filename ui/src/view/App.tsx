// The root view: the pill with its three layers (compact, peek, expanded).
// The steps: follow the controller's state, start it once with the window's
// listeners, keep motion, size, focus and selection in step with the state,
// then draw the layers.
import { createRef, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import type { KeyContext, KeyInfo } from "../panel/keys";
import { decideKey, type FocusKind } from "../panel/keys";
import { currentRows, keyTraits, PAGE, TABS } from "../tabs/registry";
import type { TabRows } from "../tabs/types";
import { TabContent } from "./content";
import { Header, QuickHeader } from "./header";
import type { Mood } from "./mascot";
import { Mascot } from "./mascot";
import { NotificationRow, UndoBar } from "./notification";

// The elements the controller and the steps below measure or focus.
interface Refs {
  pill: React.RefObject<HTMLDivElement>;
  compact: React.RefObject<HTMLButtonElement>;
  peek: React.RefObject<HTMLDivElement>;
  peekContent: React.RefObject<HTMLDivElement>;
  content: React.RefObject<HTMLDivElement>;
  search: React.RefObject<HTMLInputElement>;
}

// Made once, so effects that use them do not re-run.
function useRefs(): Refs {
  const [refs] = useState<Refs>(() => ({
    pill: createRef<HTMLDivElement>(),
    compact: createRef<HTMLButtonElement>(),
    peek: createRef<HTMLDivElement>(),
    peekContent: createRef<HTMLDivElement>(),
    content: createRef<HTMLDivElement>(),
    search: createRef<HTMLInputElement>(),
  }));
  return refs;
}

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

// Start-up, once: the controller's view of the document, the window's
// listeners (keys, blur, pointer, reduced motion) and the pill's spring.
function useStartup(c: Controller, refs: Refs, rows: React.MutableRefObject<TabRows>): void {
  useEffect(() => {
    c.dom = {
      pageHasFocus: () => document.hasFocus(),
      focusInPill: () => !!refs.pill.current?.contains(document.activeElement),
      focusInPeek: () => !!refs.peek.current?.contains(document.activeElement),
      compactHasFocus: () => document.activeElement === refs.compact.current,
    };
    const onBlur = () => c.blur();
    const onKey = (e: KeyboardEvent) => {
      const action = decideKey(keyInfo(e), keyContext(c, refs.search.current));
      const r = rows.current;
      if (c.runKey(action, { activate: r.activate, remove: r.remove, length: r.rows.length })) e.preventDefault();
    };
    const onMove = (e: PointerEvent) => c.pointerMove(e.clientX, e.buttons);
    const onUp = () => c.pointerUp();
    const mq = window.matchMedia("(prefers-reduced-motion: reduce)");
    const onMq = () => c.setSystemReducedMotion(mq.matches);
    const listen = () => {
      window.addEventListener("blur", onBlur);
      window.addEventListener("keydown", onKey);
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      mq.addEventListener("change", onMq);
      return () => {
        window.removeEventListener("blur", onBlur);
        window.removeEventListener("keydown", onKey);
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
        mq.removeEventListener("change", onMq);
      };
    };
    const attach = () => {
      c.setSystemReducedMotion(mq.matches);
      c.spring.setReducedMotion(c.reducedMotion());
      c.spring.attach(refs.pill.current);
      // For the start-up benchmark: the pill is in the next frame.
      performance.mark("pill-attached");
      requestAnimationFrame(() => performance.mark("pill-frame"));
    };
    return c.start(listen, attach);
  }, [c, refs, rows]);
}

// Reduced motion takes effect before the next paint.
function useReducedMotion(c: Controller, s: ViewState): boolean {
  const reduced = s.systemReducedMotion || s.status?.reduceMotion === true;
  useLayoutEffect(() => c.spring.setReducedMotion(reduced), [c, reduced]);
  return reduced;
}

// The panel content's height drives the expanded height; the spring gets
// new size targets after every render.
function useSizeTargets(c: Controller, s: ViewState, refs: Refs): void {
  const [contentHeight, setContentHeight] = useState<number | null>(null);
  const expanded = s.pill === "expanded";
  useLayoutEffect(() => {
    const el = refs.content.current;
    if (!el) return;
    setContentHeight(el.offsetHeight);
    const ro = new ResizeObserver(() => setContentHeight(el.offsetHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [s.tab, expanded, refs.content]);
  useLayoutEffect(() => {
    const peek = refs.peekContent.current;
    c.resize(peek ? peek.offsetWidth || null : null, contentHeight);
  });
}

// Focus requests land on the next frame.
function useFocusRequests(c: Controller, s: ViewState, refs: Refs): void {
  useEffect(() => {
    if (!s.focus) return;
    const target = s.focus.target;
    const id = requestAnimationFrame(() => {
      const pill = refs.pill.current;
      if (!pill) return;
      let el: HTMLElement | null = null;
      if (target === "compact") el = refs.compact.current;
      else if (target === "search") el = refs.search.current;
      else if (target === "taskEntry") el = pill.querySelector<HTMLElement>("[data-task-entry]");
      else
        el = pill.querySelector<HTMLElement>(
          c.isScreen(c.state.tab) ? ".back-btn" : '[role="tab"][aria-selected="true"]',
        );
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

function mood(s: ViewState): Mood {
  if (s.mood) return s.mood;
  const h = new Date(s.now).getHours();
  return h >= 23 || h < 7 ? "sleepy" : "idle";
}

const inert = (off: boolean) => (off ? ({ inert: "", "aria-hidden": true } as Record<string, unknown>) : {});

function CompactLayer({ c, s, refs, animated }: { c: Controller; s: ViewState; refs: Refs; animated: boolean }) {
  return (
    <button
      type="button"
      ref={refs.compact}
      className={`layer compact${s.pill === "compact" ? " on" : ""}`}
      aria-label={t("Открыть Vantle")}
      {...inert(s.pill !== "compact")}
      onPointerDown={(e) => e.button === 0 && c.pointerDown(e.clientX, e.clientY)}
      onClick={() => c.clickCompact()}
    >
      <Mascot mood={mood(s)} animated={animated && s.pill === "compact"} />
    </button>
  );
}

// The peek strip: the current notification, else the pending capture, else
// the first reminder.
function PeekLayer({ c, s, refs }: { c: Controller; s: ViewState; refs: Refs }) {
  const first = s.reminders[0];
  const note =
    s.note ?? (s.shotPending ? c.shotPendingPeek() : first ? c.reminderPeekFor(first, s.reminders.length - 1) : null);
  const reminder = isReminderPeek(s);
  const open = (goTab?: string) => {
    if (!c.isMoving()) c.open("click", goTab);
  };
  return (
    <div
      className={`layer peek${s.pill === "peek" ? " on" : ""}`}
      ref={refs.peek}
      {...inert(s.pill !== "peek")}
      onPointerDown={(e) => e.button === 0 && c.pointerDown(e.clientX, e.clientY)}
    >
      <div className="peek-content" ref={refs.peekContent} key={reminder ? `r-${first.id}` : `n-${s.noteSeq}`}>
        {note && <NotificationRow peek={note} inPeek onOpen={() => open(note.goTab)} openLabel={t("Открыть Vantle")} />}
      </div>
    </div>
  );
}

const isReminderPeek = (s: ViewState) => s.pill === "peek" && !s.note && !s.shotPending && s.reminders.length > 0;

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

function ExpandedLayer({ c, s, refs }: { c: Controller; s: ViewState; refs: Refs }) {
  const expanded = s.pill === "expanded";
  return (
    <div className={`layer expanded${expanded ? " on" : ""}${s.quick ? " quick" : ""}`} {...inert(!expanded)}>
      {s.quick ? <QuickHeader c={c} /> : <Header c={c} s={s} searchRef={refs.search} />}
      <section className="panel" id="vantle-panel" {...panelRole(c, s)}>
        {/* Rebuilt on every tab change, so the entrance animations replay. */}
        <div className="content" ref={refs.content} key={s.tab + (s.quick ? "-q" : "")}>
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

function pillClasses(s: ViewState, reduced: boolean): string {
  const classes = ["pill", `pill-${s.pill}`];
  if (s.glow) classes.push("glow");
  if (reduced) classes.push("reduce-motion");
  if (isReminderPeek(s)) classes.push("reminder-peek");
  if (s.movingView) classes.push("moving");
  return classes.join(" ");
}

export function App({ c }: { c: Controller }) {
  const s = useSyncExternalStore(c.subscribe, c.snapshot);
  const refs = useRefs();
  const rows = useMemo(() => currentRows(s, c), [s, c]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  useStartup(c, refs, rowsRef);
  const reduced = useReducedMotion(c, s);
  useSizeTargets(c, s, refs);
  useFocusRequests(c, s, refs);
  useSelectionClamp(c, s, rows);

  const glowStyle = s.glow ? ({ "--glow": s.glow.join(", ") } as React.CSSProperties) : undefined;
  return (
    <div className={pillClasses(s, reduced)} ref={refs.pill} style={glowStyle} data-state={s.pill}>
      <span className="shoulder left" aria-hidden="true" />
      <span className="shoulder right" aria-hidden="true" />
      <CompactLayer c={c} s={s} refs={refs} animated={!reduced} />
      <PeekLayer c={c} s={s} refs={refs} />
      <ExpandedLayer c={c} s={s} refs={refs} />
    </div>
  );
}
