// The root view: the pill with its three layers.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import type { FocusKind } from "../panel/keys";
import { decideKey } from "../panel/keys";
import { currentRows, keyTraits, TABS } from "../tabs/registry";
import type { Mood } from "./mascot";
import { Mascot } from "./mascot";
import { NotificationRow, UndoBar } from "./notification";
import { Header, QuickHeader } from "./header";
import { TabContent } from "./content";

function focusKind(search: HTMLInputElement | null): FocusKind {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return "other";
  if (el === search) return "search";
  const tag = el.tagName;
  if (el.dataset.dayBox !== undefined) return "button";
  if ((tag === "INPUT" && (el as HTMLInputElement).type !== "button") || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable)
    return "text";
  if (tag === "BUTTON" || tag === "A" || el.getAttribute("role") === "tab" || el.getAttribute("role") === "button") return "button";
  return "other";
}

function mood(s: ViewState): Mood {
  if (s.mood) return s.mood;
  const h = new Date(s.now).getHours();
  return h >= 23 || h < 7 ? "sleepy" : "idle";
}

const inert = (off: boolean) => (off ? ({ inert: "", "aria-hidden": true } as Record<string, unknown>) : {});

export function App({ c }: { c: Controller }) {
  const s = useSyncExternalStore(c.subscribe, c.snapshot);
  const pillRef = useRef<HTMLDivElement>(null);
  const compactRef = useRef<HTMLButtonElement>(null);
  const peekRef = useRef<HTMLDivElement>(null);
  const peekContentRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const [contentHeight, setContentHeight] = useState<number | null>(null);
  const rows = useMemo(() => currentRows(s, c), [s, c]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  // Start-up, once.
  useEffect(() => {
    c.dom = {
      pageHasFocus: () => document.hasFocus(),
      focusInPill: () => !!pillRef.current?.contains(document.activeElement),
      focusInPeek: () => !!peekRef.current?.contains(document.activeElement),
      compactHasFocus: () => document.activeElement === compactRef.current,
    };
    const onBlur = () => c.blur();
    const onKey = (e: KeyboardEvent) => {
      const st = c.state;
      const traits = keyTraits(st.tab);
      const action = decideKey(
        {
          key: e.key,
          code: e.code,
          ctrl: e.ctrlKey,
          alt: e.altKey,
          meta: e.metaKey,
          handled: e.defaultPrevented,
          composing: e.isComposing,
        },
        {
          pill: st.pill,
          shotPending: st.shotPending,
          tab: st.tab,
          tabs: TABS.map((m) => m.id),
          screen: c.isScreen(st.tab),
          grid: !!traits.grid,
          deletable: !!traits.deletable,
          copyOnCtrlEnter: !!traits.copyOnCtrlEnter,
          quick: st.quick,
          focus: focusKind(searchRef.current),
          searchText: st.search,
          searchOpen: st.searchOpen,
          snippetPrompt: st.holds.snippetPrompt,
          snippetEditor: st.holds.snippetEditor,
          snippetSaving: false,
          taskEditing: st.holds.taskEditing,
          mailOpen: st.holds.mailOpen,
          githubSource: false,
        },
      );
      const r = rowsRef.current;
      if (c.runKey(action, { activate: r.activate, remove: r.remove, length: r.rows.length })) e.preventDefault();
    };
    const onMove = (e: PointerEvent) => c.pointerMove(e.clientX, e.buttons);
    const onUp = () => c.pointerUp();
    const mq = window.matchMedia("(prefers-reduced-motion: reduce)");
    const onMq = () => c.setSystemReducedMotion(mq.matches);
    const stop = c.start(
      () => {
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
      },
      () => {
        c.setSystemReducedMotion(mq.matches);
        c.spring.setReducedMotion(c.reducedMotion());
        c.spring.attach(pillRef.current);
        // For the start-up benchmark: the pill is in the next frame.
        performance.mark("pill-attached");
        requestAnimationFrame(() => performance.mark("pill-frame"));
      },
    );
    return stop;
  }, [c]);

  // Reduced motion takes effect before the next paint.
  const reduced = s.systemReducedMotion || s.status?.reduceMotion === true;
  useLayoutEffect(() => c.spring.setReducedMotion(reduced), [c, reduced]);

  // The panel content's size drives the expanded height.
  useLayoutEffect(() => {
    const el = contentRef.current;
    if (!el) return;
    setContentHeight(el.offsetHeight);
    const ro = new ResizeObserver(() => setContentHeight(el.offsetHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, [s.tab, s.pill === "expanded"]);

  // Size targets after every render.
  useLayoutEffect(() => {
    const peekWidth = peekContentRef.current ? peekContentRef.current.offsetWidth || null : null;
    c.resize(peekWidth, contentHeight);
  });

  // Focus requests land on the next frame.
  useEffect(() => {
    if (!s.focus) return;
    const target = s.focus.target;
    const id = requestAnimationFrame(() => {
      const pill = pillRef.current;
      if (!pill) return;
      let el: HTMLElement | null = null;
      if (target === "compact") el = compactRef.current;
      else if (target === "search") el = searchRef.current;
      else if (target === "taskEntry") el = pill.querySelector<HTMLElement>("[data-task-entry]");
      else el = pill.querySelector<HTMLElement>(c.isScreen(c.state.tab) ? ".back-btn" : '[role="tab"][aria-selected="true"]');
      el?.focus();
    });
    return () => cancelAnimationFrame(id);
  }, [s.focus, c]);

  // Keep the selection inside the list.
  useEffect(() => {
    if (s.selection > 0 && s.selection >= rows.rows.length) c.setSelection(Math.max(0, rows.rows.length - 1));
  }, [rows.rows.length, s.selection, c]);

  const first = s.reminders[0];
  const peekNote = s.note ?? (s.shotPending ? c.shotPendingPeek() : first ? c.reminderPeekFor(first, s.reminders.length - 1) : null);
  const reminderPeek = s.pill === "peek" && !s.note && !s.shotPending && !!first;
  const classes = ["pill", `pill-${s.pill}`];
  if (s.glow) classes.push("glow");
  if (reduced) classes.push("reduce-motion");
  if (reminderPeek) classes.push("reminder-peek");
  if (s.movingView) classes.push("moving");
  const glowStyle = s.glow ? ({ "--glow": s.glow.join(", ") } as React.CSSProperties) : undefined;
  const expanded = s.pill === "expanded";
  const animatedMascot = !reduced;

  const openFromNote = (goTab?: string) => {
    if (c.isMoving()) return;
    c.open("click", (goTab as ViewState["tab"]) ?? undefined);
  };

  return (
    <div className={classes.join(" ")} ref={pillRef} style={glowStyle} data-state={s.pill}>
      <span className="shoulder left" aria-hidden="true" />
      <span className="shoulder right" aria-hidden="true" />
      <button
        type="button"
        ref={compactRef}
        className={`layer compact${s.pill === "compact" ? " on" : ""}`}
        aria-label={t("Открыть Vantle")}
        {...inert(s.pill !== "compact")}
        onPointerDown={(e) => e.button === 0 && c.pointerDown(e.clientX, e.clientY)}
        onClick={() => c.clickCompact()}
      >
        <Mascot mood={mood(s)} animated={animatedMascot && s.pill === "compact"} />
      </button>
      <div
        className={`layer peek${s.pill === "peek" ? " on" : ""}`}
        ref={peekRef}
        {...inert(s.pill !== "peek")}
        onPointerDown={(e) => e.button === 0 && c.pointerDown(e.clientX, e.clientY)}
      >
        <div className="peek-content" ref={peekContentRef} key={reminderPeek ? `r-${first.id}` : `n-${s.noteSeq}`}>
          {peekNote && (
            <NotificationRow
              peek={peekNote}
              inPeek
              onOpen={() => openFromNote(peekNote.goTab)}
              openLabel={t("Открыть Vantle")}
            />
          )}
        </div>
      </div>
      <div
        className={`layer expanded${expanded ? " on" : ""}${s.quick ? " quick" : ""}`}
        {...inert(!expanded)}
      >
        {s.quick ? <QuickHeader c={c} /> : <Header c={c} s={s} searchRef={searchRef} />}
        <section
          className="panel"
          id="vantle-panel"
          {...(s.quick
            ? { role: "region", "aria-label": t("Быстрая запись") }
            : c.isScreen(s.tab)
              ? {}
              : { role: "tabpanel", "aria-labelledby": `tab-${s.tab}`, tabIndex: 0 })}
        >
          <div className="content" ref={contentRef} key={s.tab + (s.quick ? "-q" : "")}>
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
            {s.undo && s.undo.tab === s.tab && <UndoBar undo={s.undo} />}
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
    </div>
  );
}
