// The root view: the pill with its three layers (compact, peek, expanded).
// The steps: follow the controller's state, start it once with the window's
// listeners, keep motion, size, focus and selection in step with the state,
// then draw the layers.
import { createRef, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../app/controller";
import { t } from "../i18n/i18n";
import { part } from "../tabs/part";
import { NO_ROWS, type TabRows } from "../tabs/types";
import type { Mood } from "./mascot";
import { Mascot } from "./mascot";

// The expanded panel and the tabs behind it come after the pill's first frame.
const panel = part(() => import("../later").then((p) => p.panel));
const joined = new WeakSet<Controller>();

// Fetches the panel (again, after a failure) and hands the tabs to the controller once.
function loadPanel(c: Controller): void {
  panel.load().then(
    (p) => {
      if (joined.has(c)) return;
      joined.add(c);
      p.attach(c);
    },
    (e) => c.showError(e),
  );
}

// The elements the controller and the steps below measure or focus.
export interface Refs {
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
      const p = panel.get();
      if (p) p.onKey(c, e, refs.search.current, rows.current);
      // Escape pressed before the panel's code has come still counts: it cancels a pending capture.
      else if (e.key === "Escape")
        panel.load().then(
          (q) => q.onKey(c, e, refs.search.current, rows.current),
          () => {},
        );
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
      // The hit rectangle is on its way: now the panel and the tabs.
      loadPanel(c);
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
  const frame = panel.get();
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
        {note &&
          (frame ? (
            <frame.NotificationRow peek={note} inPeek onOpen={() => open(note.goTab)} openLabel={t("Открыть Vantle")} />
          ) : (
            // Until the panel's code is here (or when it cannot be fetched): the words alone.
            <div className="note in-peek">
              <span className="note-text">
                <span className="note-title">{note.title}</span>
                {note.sub && <span className="note-sub">{note.sub}</span>}
              </span>
            </div>
          ))}
      </div>
    </div>
  );
}

const isReminderPeek = (s: ViewState) => s.pill === "peek" && !s.note && !s.shotPending && s.reminders.length > 0;

// From a change of the pill state until its layers have stopped moving: the
// entering layer's 70 ms delay and its 0.3 s scale, with room to spare.
const LAYER_MOTION_MS = 400;

function useLayersMoving(pill: ViewState["pill"]): boolean {
  // Counted, so that a change back within the motion still counts as moving.
  const seen = useRef({ pill, changes: 0 });
  if (seen.current.pill !== pill) seen.current = { pill, changes: seen.current.changes + 1 };
  const changes = seen.current.changes;
  const [rested, setRested] = useState(0);
  useEffect(() => {
    if (rested === changes) return;
    const id = setTimeout(() => setRested(changes), LAYER_MOTION_MS);
    return () => clearTimeout(id);
  }, [changes, rested]);
  return rested !== changes;
}

function pillClasses(s: ViewState, reduced: boolean, layersMoving: boolean): string {
  const classes = ["pill", `pill-${s.pill}`];
  if (layersMoving) classes.push("layers-moving");
  if (s.glow) classes.push("glow");
  if (reduced) classes.push("reduce-motion");
  if (isReminderPeek(s)) classes.push("reminder-peek");
  if (s.movingView) classes.push("moving");
  if (s.unseen) classes.push("unseen");
  return classes.join(" ");
}

export function App({ c }: { c: Controller }) {
  const s = useSyncExternalStore(c.subscribe, c.snapshot);
  // Opening without the panel's code tries to fetch it again.
  const missing = s.pill === "expanded" && !panel.get();
  useEffect(() => {
    if (missing) loadPanel(c);
  }, [missing, c]);
  const refs = useRefs();
  const frame = panel.get();
  const rows = useMemo(() => (frame ? frame.rowsOf(s, c) : NO_ROWS), [frame, s, c]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  useStartup(c, refs, rowsRef);
  const reduced = useReducedMotion(c, s);
  useSizeTargets(c, s, refs);
  const layersMoving = useLayersMoving(s.pill);

  const glowStyle = s.glow ? ({ "--glow": s.glow.join(", ") } as React.CSSProperties) : undefined;
  return (
    <div className={pillClasses(s, reduced, layersMoving)} ref={refs.pill} style={glowStyle} data-state={s.pill}>
      <span className="shoulder left" aria-hidden="true" />
      <span className="shoulder right" aria-hidden="true" />
      <CompactLayer c={c} s={s} refs={refs} animated={!reduced} />
      <PeekLayer c={c} s={s} refs={refs} />
      {frame && <frame.ExpandedLayer c={c} s={s} refs={refs} rows={rows} />}
    </div>
  );
}
