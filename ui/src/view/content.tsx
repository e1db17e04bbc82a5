// The content of the selected tab or screen: its module's view, fetched the
// first time the panel shows it, or the plain statement that this build has
// nothing for it.
import { useEffect, useRef } from "react";
import type { Controller, ViewState } from "../app/controller";
import { PartFailed, usePart } from "../tabs/lazy";
import { NotInThisBuild } from "../tabs/list";
import { builtModule, PAGE, viewPart } from "../tabs/registry";
import type { PageModule, TabParts } from "../tabs/types";

type Viewed = PageModule & { view: () => Promise<TabParts> };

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
  if (!got) return null;
  if ("error" in got) return <PartFailed error={got.error} />;
  return <got.value.View c={c} s={s} modules={PAGE} />;
}

// Nothing of a tab is fetched before the panel first opens.
const opened = new WeakSet<Controller>();

export function TabContent({ c, s }: { c: Controller; s: ViewState }) {
  if (s.pill === "expanded") opened.add(c);
  if (!opened.has(c)) return null;
  const m = builtModule(s);
  if (!m?.view) return <NotInThisBuild />;
  return <ModuleView m={m as Viewed} c={c} s={s} />;
}
