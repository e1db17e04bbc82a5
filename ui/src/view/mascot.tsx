// The ribbon-knot mascot.
export type Mood = "idle" | "sleepy" | "thinking" | "happy" | "surprised";

const REST = "M8 22c6-12 16-12 22 0c6 12 16 12 22 0c-6-12-16-12-22 0c-6 12-16 12-22 0z";
const THINK = "M6 21c7-14 17-14 24 0c7 14 17 14 24 0c-7-14-17-14-24 0c-7 14-17 14-24 0z";
const TAIL = "M30 22l-6 14M30 22l7 13";
const TAIL_UP = "M30 22l-8 10M30 22l9 9";

export function Mascot({ mood, width = 26, animated }: { mood: Mood; width?: number; animated: boolean }) {
  return (
    <svg
      className={`mascot mood-${mood}${animated ? " animated" : ""}`}
      width={width}
      height={(width * 42) / 60}
      viewBox="0 0 60 42"
      aria-hidden="true"
    >
      <defs>
        <linearGradient id="mascot-fill" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ffb347" />
          <stop offset="1" stopColor="#e0314b" />
        </linearGradient>
        <radialGradient id="mascot-halo">
          <stop offset="0" stopColor="#ff8a4c" stopOpacity="0.5" />
          <stop offset="1" stopColor="#ff8a4c" stopOpacity="0" />
        </radialGradient>
      </defs>
      <ellipse className="halo" cx="30" cy="21" rx="29" ry="20" fill="url(#mascot-halo)" />
      <path className="ribbon" d={mood === "thinking" ? THINK : REST} fill="url(#mascot-fill)" />
      {mood === "thinking" && <circle cx="30" cy="22" r="3" fill="#ffd27a" />}
      <path
        d={mood === "happy" ? TAIL_UP : TAIL}
        stroke="url(#mascot-fill)"
        strokeWidth="3"
        strokeLinecap="round"
        fill="none"
      />
    </svg>
  );
}
