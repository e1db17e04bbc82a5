// What the mail tab and the mailbox settings work out, free of the view.
import { localeTag, t } from "../../i18n/i18n";
import { fuzzyMatch, type Match } from "../../panel/fuzzy";
import type { InboxEntry, InboxItem, MailAccount, MailMessage } from "./api";

export const DEFAULT_DOT = "#4f8cff";

export const accountName = (a: Pick<MailAccount, "label" | "email">): string => a.label || a.email;

// The project tag a task made from a message carries: the mailbox name without blanks.
export const mailboxTag = (a: Pick<MailAccount, "label" | "email">): string => accountName(a).replace(/\s+/g, "_");

export const unreadTotal = (entries: readonly InboxEntry[]): number => entries.reduce((n, e) => n + (e.unseen || 0), 0);

export function checkStatus(entries: readonly InboxEntry[], now: number, refreshing: boolean): string {
  if (refreshing) return t("проверяю…");
  const latest = entries.reduce((m, e) => Math.max(m, e.checkedAt || 0), 0);
  if (latest === 0) return t("ещё не проверено");
  const minutes = Math.round((now - latest) / 60000);
  if (minutes < 1) return t("проверено только что");
  return t("проверено {n} мин назад", { n: minutes });
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// Today's messages show their time, older ones their day and month.
export function timeLabel(date: number, now: number): string {
  if (!date) return "";
  const d = new Date(date);
  if (sameDay(d, new Date(now)))
    return new Intl.DateTimeFormat(localeTag(), { hour: "2-digit", minute: "2-digit" }).format(d);
  return new Intl.DateTimeFormat(localeTag(), { day: "2-digit", month: "2-digit" }).format(d);
}

export function readerDate(date: number): string {
  if (!date) return "";
  return new Intl.DateTimeFormat(localeTag(), {
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  }).format(new Date(date));
}

export function replySubject(subject: string): string {
  return /^\s*(re|ответ|отв)\s*:/i.test(subject) ? subject : `Re: ${subject}`;
}

const mailFrom = (from: string) => t("Письмо от {from}", { from });

export function taskFromItem(item: InboxItem, account: MailAccount): string {
  return `${item.subject || mailFrom(item.from)} #${mailboxTag(account)} `;
}

// What the AI triage of the message adds to its task.
export interface TaskHints {
  task: string;
  due: string; // "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM", or ""
  urgency: string;
}

// The due date as the quick-add parser reads it: DD.MM.YYYY, then HH:MM when there is a time.
export function dueForCapture(due: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}:\d{2}))?$/.exec(due);
  if (!m) return "";
  return `${m[3]}.${m[2]}.${m[1]}${m[4] ? ` ${m[4]}` : ""}`;
}

export function taskFromMessage(
  message: MailMessage | null,
  item: InboxItem,
  account: MailAccount,
  hints?: TaskHints | null,
): string {
  const title = hints?.task || message?.subject || item.subject || mailFrom(message?.from || item.from);
  const due = hints ? dueForCapture(hints.due) : "";
  const important = hints?.urgency === "high" ? " !" : "";
  return `${title}${due ? ` ${due}` : ""} #${mailboxTag(account)}${important} `;
}

export interface ShownItem {
  item: InboxItem;
  fromMatch: Match | null;
  subjectMatch: Match | null;
}

export interface ShownMailbox {
  account: MailAccount;
  entry: InboxEntry | undefined;
  items: ShownItem[];
}

// Per mailbox in order, its items that the search keeps: by sender name, else by subject.
export function shownMail(
  accounts: readonly MailAccount[],
  inbox: readonly InboxEntry[],
  query: string,
): ShownMailbox[] {
  return accounts.map((account) => {
    const entry = inbox.find((e) => e.accountId === account.id);
    const items: ShownItem[] = [];
    for (const item of entry?.items ?? []) {
      if (!query) {
        items.push({ item, fromMatch: null, subjectMatch: null });
        continue;
      }
      const fromMatch = fuzzyMatch(query, item.from ?? "");
      const subjectMatch = fromMatch ? null : fuzzyMatch(query, item.subject ?? "");
      if (fromMatch || subjectMatch) items.push({ item, fromMatch, subjectMatch });
    }
    return { account, entry, items };
  });
}

// ---- mailbox settings ----

export type PresetKey = "yandex" | "mailru" | "gmail" | "custom";

export interface Preset {
  key: PresetKey;
  name: string;
  host: string;
  web: string;
  hint: string;
}

export const PRESETS: readonly Preset[] = [
  {
    key: "yandex",
    name: "Яндекс",
    host: "imap.yandex.ru",
    web: "https://mail.yandex.ru",
    hint: "Нужен пароль приложения: id.yandex.ru → Безопасность → Пароли приложений. И включи доступ по IMAP в настройках Почты.",
  },
  {
    key: "mailru",
    name: "Mail.ru",
    host: "imap.mail.ru",
    web: "https://e.mail.ru",
    hint: "Нужен пароль для внешнего приложения: настройки Mail.ru → Безопасность.",
  },
  {
    key: "gmail",
    name: "Gmail",
    host: "imap.gmail.com",
    web: "https://mail.google.com",
    hint: "Нужны двухэтапная аутентификация и пароль приложения: myaccount.google.com → Безопасность → Пароли приложений.",
  },
  { key: "custom", name: "Другой", host: "", web: "", hint: "Свой почтовый сервер: IMAP по SSL, обычно порт 993." },
];

export const PALETTE = ["#f43f5e", "#22d3ee", "#a78bfa", "#34d399", "#fbbf24", "#60a5fa"] as const;

export interface AddForm {
  preset: PresetKey;
  email: string;
  password: string;
  label: string;
  host: string;
  port: string;
  web: string;
}

export const blankAddForm = (): AddForm => ({
  preset: "yandex",
  email: "",
  password: "",
  label: "",
  host: "",
  port: "993",
  web: "",
});

// A port typed in the form: a non-zero number, else 993.
export function portFromText(text: string): number {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isInteger(n) && n > 0 && n <= 65535 ? n : 993;
}

export function accountFromForm(f: AddForm, listed: number): MailAccount {
  const preset = PRESETS.find((p) => p.key === f.preset) ?? PRESETS[0];
  const custom = preset.key === "custom";
  const email = f.email.trim();
  return {
    id: "",
    email,
    label: f.label.trim() || email,
    host: custom ? f.host.trim() : preset.host,
    port: custom ? portFromText(f.port) : 993,
    username: "",
    webUrl: custom ? f.web.trim() : preset.web,
    color: PALETTE[listed % PALETTE.length],
  };
}

// "Fill in the email, password and server" when one of them is missing.
export function addFormProblem(a: MailAccount, password: string): string | null {
  return a.email === "" || password === "" || a.host === "" ? t("Заполни почту, пароль и сервер") : null;
}

export const loginHint = (a: MailAccount): string => `${a.username || a.email} · ${a.host}:${a.port || 993}`;

export const accountLine = (a: MailAccount): string =>
  a.label && a.label !== a.email ? `${a.label} · ${a.email}` : a.email;
