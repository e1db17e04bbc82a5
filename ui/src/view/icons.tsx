// Line icons on a 24 × 24 grid, 2-px strokes, no fill.
const P: Record<string, string> = {
  camera: "M3 8h4l2-3h6l2 3h4v11H3zM12 16a3 3 0 1 0 0-6 3 3 0 0 0 0 6",
  folder: "M3 6h6l2 2h10v11H3z",
  open: "M3 6h6l2 2h10v3M3 6v13h15l3-8H6l-3 8",
  snip: "M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6M8.1 8.1 20 20M8.1 15.9 20 4",
  code: "m8 7-5 5 5 5M16 7l5 5-5 5",
  search: "M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14M21 21l-5-5",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  check: "m4 12 5 5L20 6",
  term: "m4 17 6-5-6-5M12 19h8",
  trash: "M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14",
  branch: "M6 3v12M18 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6M18 9a9 9 0 0 1-9 9",
  plus: "M12 5v14M5 12h14",
  pin: "M9 4h6l-1 6 4 3v2H6v-2l4-3zM12 15v6",
  gear: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6M19 12l2-1-1-3-2 .3-1.3-1.3L17 5l-3-1-1 2h-2L10 4 7 5l.3 2L6 8.3 4 8 3 11l2 1v0l-2 1 1 3 2-.3L7.3 17 7 19l3 1 1-2h2l1 2 3-1-.3-2 1.3-1.3 2 .3 1-3z",
  alert: "M12 3 2 20h20zM12 9v5M12 17h.01",
  undo: "M9 14 4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3",
  back: "M15 18l-6-6 6-6",
  list: "M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01",
  calendar: "M3 5h18v16H3zM16 3v4M8 3v4M3 10h18",
  mail: "M3 5h18v14H3zM3 6l9 7 9-7",
  refresh: "M20 11A8 8 0 0 0 6 6L4 8M4 4v4h4M4 13a8 8 0 0 0 14 5l2-2M20 20v-4h-4",
  paste: "M8 4h8v3H8zM16 5h3v16H5V5h3",
  text: "M4 7V4h16v3M9 20h6M12 4v16",
  monitor: "M3 4h18v12H3zM8 20h8M12 16v4",
  server: "M3 4h18v7H3zM3 13h18v7H3zM7 7.5h.01M7 16.5h.01",
  close: "M6 6l12 12M18 6 6 18",
  send: "M22 2 11 13M22 2l-7 20-4-9-9-4z",
  spark: "M12 3v4M12 17v4M3 12h4M17 12h4M6 6l2.5 2.5M15.5 15.5 18 18M6 18l2.5-2.5M15.5 8.5 18 6",
  upd: "M12 3v12M7 10l5 5 5-5M4 21h16",
  mic: "M9 4a3 3 0 0 1 6 0v7a3 3 0 0 1-6 0zM5 11a7 7 0 0 0 14 0M12 18v3",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 21h4",
  edit: "M4 20h4L20 8l-4-4L4 16zM14 6l4 4",
  github:
    "M9 19c-4 1.5-4-2-6-2.5M15 21v-3.5a3 3 0 0 0-1-2.5c3 0 6-2 6-5.5a4.5 4.5 0 0 0-1-3 4 4 0 0 0 0-3s-1 0-3 1.5a10 10 0 0 0-6 0C7 3.5 6 3.5 6 3.5a4 4 0 0 0 0 3 4.5 4.5 0 0 0-1 3c0 3.5 3 5.5 6 5.5a3 3 0 0 0-1 2.5V21",
  login: "M15 3h5v18h-5M10 17l5-5-5-5M15 12H3",
  logout: "M9 21H4V3h5M16 17l5-5-5-5M21 12H9",
  external: "M14 4h6v6M20 4 10 14M18 14v6H4V6h6",
  loader: "M12 3a9 9 0 1 0 9 9",
  clock: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18M12 7v5l3 2",
  sort: "M7 4v16M3 8l4-4 4 4M17 20V4M13 16l4 4 4-4",
  chevronDown: "m6 9 6 6 6-6",
  key: "M8 15a4 4 0 1 0 0-8 4 4 0 0 0 0 8M12 11h9M18 11v3M21 11v2",
  play: "M7 4v16l13-8z",
  card: "M3 6h18v12H3zM3 10h18",
  filter: "M3 5h18l-7 8v6l-4 2v-8z",
  file: "M6 3h8l5 5v13H6zM14 3v5h5",
  keyboard: "M3 6h18v12H3zM7 10h.01M11 10h.01M15 10h.01M8 14h8",
};

export const ICON_NAMES = Object.keys(P);

export function Icon({ name, size = 16, spin = false }: { name: string; size?: number; spin?: boolean }) {
  return (
    <svg
      className={spin || name === "loader" ? "icon spin" : "icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={P[name] ?? P.check} />
    </svg>
  );
}

export function IconButton(props: {
  icon: string;
  label: string;
  onClick?: () => void;
  on?: boolean;
  className?: string;
  spin?: boolean;
}) {
  return (
    <button
      type="button"
      className={`icon-btn${props.on ? " on" : ""}${props.className ? " " + props.className : ""}`}
      aria-label={props.label}
      title={props.label}
      aria-pressed={props.on === undefined ? undefined : props.on}
      onClick={props.onClick}
    >
      <Icon name={props.icon} spin={props.spin} />
    </button>
  );
}
