// Shortcut capture: a key press to the shortcut text the native side registers.

export interface KeyPress {
  key: string;
  code: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

export type Captured = { kind: "cancel" } | { kind: "wait" } | { kind: "set"; value: string };

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta"]);

// The layout-independent name of the physical key.
export function keyName(code: string): string {
  if (code.startsWith("Key")) return code.slice(3);
  if (code.startsWith("Digit")) return code.slice(5);
  return code;
}

export function captureKey(k: KeyPress): Captured {
  if (k.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(k.key)) return { kind: "wait" };
  const mods: string[] = [];
  if (k.ctrl) mods.push("Ctrl");
  if (k.alt) mods.push("Alt");
  if (k.shift) mods.push("Shift");
  if (k.meta) mods.push("Super");
  const name = keyName(k.code);
  if (!name) return { kind: "wait" };
  // A plain key cannot be a global shortcut; the function keys can.
  if (mods.length === 0 && !/^F\d+$/.test(name)) return { kind: "wait" };
  return { kind: "set", value: [...mods, name].join("+") };
}

export function displayShortcut(text: string, tr: (s: string) => string): string {
  return text
    .split("+")
    .map((p) => {
      switch (p) {
        case "Backquote":
          return tr("` (Ё)");
        case "Control":
          return "Ctrl";
        case "Super":
          return "Win";
        case "Space":
          return tr("Пробел");
        default:
          return p;
      }
    })
    .join(" + ");
}
