// Size targets of the pill per state.
export type PillState = "compact" | "peek" | "expanded";

export interface Target {
  w: number;
  h: number;
  r: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// peekWidth / contentHeight: measured sizes, or null when not laid out.
export function pillTarget(
  state: PillState,
  quick: boolean,
  peekWidth: number | null,
  contentHeight: number | null,
): Target {
  switch (state) {
    case "compact":
      return { w: 64, h: 28, r: 14 };
    case "peek":
      return { w: peekWidth === null ? 240 : clamp(peekWidth + 6, 240, 480), h: 52, r: 26 };
    case "expanded": {
      const content = contentHeight ?? 200;
      if (quick) return { w: 420, h: clamp(48 + content, 150, 520), r: 24 };
      return { w: 640, h: clamp(58 + content, 150, 520), r: 30 };
    }
  }
}
