// The "App" settings section without the view: what update_info and
// check_update answered, which action runs, and what the section shows.
export type InstallKind = "installer" | "managed" | "legacy" | "portable";

export interface UpdateInfo {
  version: string;
  kind: string;
  feed: string;
  source: string;
  local: string | null;
  lastError: string | null;
}

export interface FoundUpdate {
  version: string;
  notes: string | null;
}

export type Busy = "" | "check" | "local" | "remote";

export interface SectionState {
  info: UpdateInfo;
  found: FoundUpdate | null;
  busy: Busy;
  message: string;
}

// Reads update_info's answer; null when it is not one.
export function readInfo(v: unknown): UpdateInfo | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const text = (k: string) => (typeof o[k] === "string" ? (o[k] as string) : "");
  const opt = (k: string) => (typeof o[k] === "string" ? (o[k] as string) : null);
  if (typeof o.version !== "string" || typeof o.kind !== "string") return null;
  return {
    version: o.version,
    kind: o.kind,
    feed: text("feed"),
    source: text("source"),
    local: opt("local"),
    lastError: opt("lastError"),
  };
}

export function readFound(v: unknown): FoundUpdate | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.version !== "string") return null;
  return { version: o.version, notes: typeof o.notes === "string" ? o.notes : null };
}

// Russian label of an install kind (the view translates it).
export function kindLabel(kind: string): string {
  switch (kind) {
    case "installer":
      return "установлен";
    case "managed":
      return "управляемая установка MSI";
    case "legacy":
      return "старая установка — «Обновить» переведёт на установщик";
    case "portable":
      return "запущен без установки";
    default:
      return kind;
  }
}

// The local build first, else what the feed offered.
export function offeredVersion(s: SectionState): string | null {
  return s.info.local ?? s.found?.version ?? null;
}

export type ButtonKind = "install" | "check";

export interface ButtonView {
  kind: ButtonKind;
  text: string; // Russian, with {v} filled by the view
  disabled: boolean;
  spinning: boolean;
}

export function button(s: SectionState): ButtonView {
  const busy = s.busy !== "";
  const offered = offeredVersion(s);
  const text = s.busy === "check" ? "Проверяю…" : busy ? "Обновляю…" : offered ? "Обновить до {v}" : "Проверить";
  if (offered) return { kind: "install", text, disabled: busy, spinning: busy };
  return { kind: "check", text, disabled: busy || s.info.kind === "managed", spinning: busy };
}

// The status line: the message (already in the user's language), else the
// busy text (Russian, to translate); a note while busy, an error otherwise.
export function statusLine(s: SectionState): { text: string; translate: boolean; error: boolean } | null {
  const busyText = s.busy === "check" ? "Проверяю…" : s.busy ? "Обновляю…" : "";
  if (!s.message && !busyText) return null;
  return { text: s.message || busyText, translate: !s.message, error: s.busy === "" };
}

// Which command the install button runs.
export function installChannel(s: SectionState): "local" | "remote" {
  return s.info.local ? "local" : "remote";
}

export const SUCCESS: Record<"local" | "remote", string> = {
  local: "Ставлю новую версию и перезапускаюсь…",
  remote: "Скачиваю и ставлю…",
};

// The share of the update download done (0..1) from an "update-download"
// event; null when the payload is not one or the length is unknown.
export function downloadShare(p: unknown): number | null {
  if (!p || typeof p !== "object") return null;
  const { done, total } = p as { done?: unknown; total?: unknown };
  if (typeof done !== "number" || typeof total !== "number" || total <= 0) return null;
  return Math.min(1, Math.max(0, done / total));
}
