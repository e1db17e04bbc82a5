// The sync screen's rules that need no view: relative times, sizes, the
// state line and the checks made before a form is sent.
import { formatNumber, localeTag, t } from "../../i18n/i18n";
import type { SyncStatus } from "./api";

export type Mode = "login" | "register" | "recover";

export interface SignInForm {
  mode: Mode;
  email: string;
  password: string;
  password2: string;
  recovery: string;
  recovery2: string;
  invite: string;
}

export const EMPTY_FORM: SignInForm = {
  mode: "login",
  email: "",
  password: "",
  password2: "",
  recovery: "",
  recovery2: "",
  invite: "",
};

export interface PasswordForm {
  old: string;
  next: string;
  next2: string;
}

// "just now", "{n} min ago", "{n} h ago", else the local date and time.
export function relativeTime(at: number, now: number): string {
  const m = Math.round((now - at) / 60000);
  if (m < 1) return t("только что");
  if (m < 60) return t("{n} мин назад", { n: m });
  if (m < 1440) return t("{n} ч назад", { n: Math.round(m / 60) });
  return new Date(at).toLocaleString(localeTag(), {
    day: "2-digit",
    month: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

export function sizeText(bytes: number): string {
  const n = (v: number) => formatNumber(v, { maximumFractionDigits: 1 });
  if (bytes >= GIB) return `${n(Math.round((bytes / GIB) * 10) / 10)} ${t("ГБ")}`;
  const mib = Math.max(0.1, Math.round((bytes / MIB) * 10) / 10);
  return `${n(mib)} ${t("МБ")}`;
}

// The state line's text and its style.
export function stateLine(s: SyncStatus, now: number): { cls: string; text: string } {
  switch (s.state) {
    case "syncing":
      return { cls: "syncing", text: t("Синхронизирую…") };
    case "offline":
      return { cls: "offline", text: t("Нет связи с сервером — изменения уйдут, когда она появится") };
    case "error":
      return { cls: "error", text: t("Ошибка: {e}", { e: s.error ?? "" }) };
    default:
      return s.lastSync != null
        ? { cls: "idle", text: t("Синхронизировано {when}", { when: relativeTime(s.lastSync, now) }) }
        : { cls: "idle", text: t("Ожидание") };
  }
}

// Signed out with a failure to tell (the service ended the session, say):
// the text stands above the sign-in form, so it is seen where it happened.
export const signedOutNotice = (s: SyncStatus): string | null => (!s.loggedIn && s.error ? s.error : null);

// The first reason not to send the sign-in form, or null.
export function formProblem(f: SignInForm): string | null {
  if (f.mode === "register") {
    if (f.password !== f.password2) return t("Пароли не совпадают");
    if (f.recovery !== f.recovery2) return t("Ключи восстановления не совпадают");
  }
  if (f.mode === "recover" && f.password !== f.password2) return t("Новые пароли не совпадают");
  return null;
}

export const canSubmit = (f: SignInForm, busy: boolean) => !busy && f.email !== "" && f.password !== "";

export const busyText = (mode: Mode) =>
  mode === "register" ? t("Создаю аккаунт…") : mode === "recover" ? t("Восстанавливаю…") : t("Вхожу…");

// After a successful sign-in only the e-mail stays typed.
export const afterSignIn = (f: SignInForm): SignInForm => ({ ...EMPTY_FORM, mode: f.mode, email: f.email });

// The invite field shows unless the service said sign-up is open.
export const showInvite = (mode: Mode, registration: string) => mode === "register" && registration !== "open";
