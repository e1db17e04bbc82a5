// The content of the selected tab or screen: its module's view, or the plain
// statement that this build has nothing for it.
import type { Controller, ViewState } from "../app/controller";
import { NotInThisBuild } from "../tabs/list";
import { builtModule, PAGE } from "../tabs/registry";

export function TabContent({ c, s }: { c: Controller; s: ViewState }) {
  const m = builtModule(s);
  if (!m?.View) return <NotInThisBuild />;
  return <m.View c={c} s={s} modules={PAGE} />;
}
