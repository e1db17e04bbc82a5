// The content of the selected tab or screen: its module's view, fetched the
// first time the panel shows it, or the plain statement that this build has
// nothing for it. A tab stays built (hidden) once opened, so a switch back
// shows it in the next frame.
import { memo, type RefObject, useEffect, useLayoutEffect, useRef } from "react";
import type { Controller, ViewState } from "../app/controller";
import { PartFailed, PartWait, usePart } from "../tabs/lazy";
import { NotInThisBuild } from "../tabs/list";
import { builtModule, PAGE, viewPart } from "../tabs/registry";
import type { PageModule, TabParts } from "../tabs/types";
import { entrance } from "./entrance";

type Viewed = PageModule & { view: () => Promise<TabParts> };

export const inert = (off: boolean) => (off ? ({ inert: "", "aria-hidden": true } as Record<string, unknown>) : {});

function ModuleView({ m, c, s }: { m: Viewed; c: Controller; s: ViewState }) {
  const got = usePart(viewPart(m));
  const arrived = !!got && "value" in got;
  const waited = useRef(!arrived);
  // The frame's keys read the tab's rows: redraw it once they exist. A focus
  // asked for while the view was on its way (the quick-capture field) is
  // asked for again now that its element is there.
  useEffect(() => {
    if (arrived && waited.current) {
      waited.current = false;
      const focus = c.state.focus;
      if (focus) c.requestFocus(focus.target);
      else c.touch();
    }
  }, [arrived, c]);
  if (!got) return <PartWait />;
  if ("error" in got) return <PartFailed error={got.error} />;
  return <got.value.View c={c} s={s} modules={PAGE} />;
}

// A hidden pane is not drawn again until it is shown: it keeps what it last
// showed, and a switch redraws only the pane that comes into view. A shown
// pane is drawn again only for a new state: the frame's own redraws (the
// panel's height, say) leave the tab alone.
type BodyProps = { id: string; c: Controller; s: ViewState; shown: boolean };
const sameBody = (prev: BodyProps, next: BodyProps): boolean =>
  !next.shown || (prev.shown && prev.s === next.s && prev.id === next.id && prev.c === next.c);

const PaneBody = memo(function PaneBody({ id, c, s }: BodyProps) {
  const m = builtModule(s, id);
  if (!m?.view) return <NotInThisBuild />;
  return <ModuleView m={m as Viewed} c={c} s={s} />;
}, sameBody);

function Pane({ id, c, s, shown }: { id: string; c: Controller; s: ViewState; shown: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useEntrance(ref, shown, c);
  return (
    <div className="pane" ref={ref} hidden={!shown} {...inert(!shown)}>
      <PaneBody id={id} c={c} s={s} shown={shown} />
    </div>
  );
}

// The rows in view rise into place each time the pane is shown, and so does
// each row that appears while it is shown.
function useEntrance(ref: RefObject<HTMLElement>, shown: boolean, c: Controller): void {
  useLayoutEffect(() => {
    const pane = ref.current;
    if (!shown || !pane) return;
    const motion = () => !c.reducedMotion();
    if (motion()) entrance(pane, [pane]);
    const added = new MutationObserver((records) => {
      if (!motion()) return;
      const roots: Element[] = [];
      for (const r of records) for (const n of r.addedNodes) if (n instanceof Element) roots.push(n);
      entrance(pane, roots);
    });
    added.observe(pane, { childList: true, subtree: true });
    return () => added.disconnect();
  }, [shown, ref, c]);
}

// A tab whose code is here is kept once opened; one whose code is still on
// its way or failed is built afresh the next time it is shown.
const keepable = (s: ViewState, id: string): boolean => {
  const m = builtModule(s, id);
  return !m?.view || viewPart(m as Viewed).get() !== undefined;
};

// Nothing of a tab is fetched before the panel first opens.
const opened = new WeakSet<Controller>();

export function TabContent({ c, s }: { c: Controller; s: ViewState }) {
  const kept = useRef<string[]>([]);
  if (s.pill === "expanded") opened.add(c);
  if (!opened.has(c)) return null;
  // The screens and quick capture are built each time they open.
  const keep = !s.quick && !c.isScreen(s.tab);
  if (keep && !kept.current.includes(s.tab)) kept.current = [...kept.current, s.tab];
  kept.current = kept.current.filter((id) => (keep && id === s.tab) || keepable(s, id));
  return (
    <>
      {kept.current.map((id) => (
        <Pane key={id} id={id} c={c} s={s} shown={keep && id === s.tab} />
      ))}
      {!keep && <Pane key={s.tab + (s.quick ? "-q" : "")} id={s.tab} c={c} s={s} shown />}
    </>
  );
}
