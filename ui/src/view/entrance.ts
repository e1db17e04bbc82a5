// The list entrance: each row, card and section in view rises 10 px and
// unblurs 3 px, 70 ms plus 28 ms per place after the first. Rows below the
// fold are left alone: they have nothing to show, and animating every row of
// a long list is what made a tab switch slow. The rows are drawn from the
// first frame on (no fade), so a switch shows the tab at once.
export const ENTERING = ".enter, .row";

const RISE: Keyframe[] = [
  { transform: "translateY(10px)", filter: "blur(3px)" },
  { transform: "none", filter: "none" },
];

// The part of the window the rows can be seen in: the scrolling panel, down
// to the window's edge (the panel may still be growing with the pill).
function viewport(pane: Element): { top: number; bottom: number } {
  const box = (pane.closest(".panel") ?? pane).getBoundingClientRect();
  return { top: Math.max(0, box.top), bottom: window.innerHeight };
}

// Starts the entrance of the entering elements in and under `roots` that are
// in view; an element inside another entering one moves with it.
export function entrance(pane: Element, roots: readonly Element[]): number {
  const found: Element[] = [];
  for (const r of roots) {
    if (r.matches(ENTERING)) found.push(r);
    found.push(...r.querySelectorAll(ENTERING));
  }
  if (found.length === 0) return 0;
  const view = viewport(pane);
  // Every place is read before any row starts moving: a read after a start
  // would lay the page out again, once per row.
  const rising = found.filter((el) => {
    const outer = el.parentElement?.closest(ENTERING);
    if (outer && pane.contains(outer)) return false;
    const box = el.getBoundingClientRect();
    return box.height > 0 && box.bottom > view.top && box.top < view.bottom;
  });
  rising.forEach((el, place) =>
    el.animate?.(RISE, {
      duration: 400,
      easing: "cubic-bezier(.2, .9, .3, 1)",
      delay: 70 + 28 * place,
      fill: "backwards",
    }),
  );
  return rising.length;
}
