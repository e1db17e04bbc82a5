// Mail triage: the instructions and the message prompt sent with ai_ask, and
// the tolerant reading of the model's JSON answer.
import { lang } from "../../i18n/i18n";

export interface Analysis {
  summary: string;
  action: string;
  urgency: "high" | "normal" | "low";
  due: string;
  task: string;
  reply: string;
  phishing: boolean;
}

export interface TriageMessage {
  from: string;
  fromEmail: string;
  replyTo?: string;
  to?: string;
  cc?: string;
  date?: number | null;
  subject: string;
  text: string;
  attachments?: string[];
}

export const MAX_TEXT = 12000;

export function triageInstructions(english = lang() === "en"): string {
  return [
    "You triage an incoming email for a system administrator and developer.",
    "Reply with a single JSON object only — no explanations, no ``` fences — with these fields:",
    "summary — the gist of the email in 1–3 short sentences;",
    "action — what exactly the recipient needs to do, or an empty string if nothing;",
    'urgency — "high" (outage, blocked account, money, a deadline within days), "normal", or "low" (newsletter, advertising, notification that needs no action);',
    "due — the deadline as YYYY-MM-DD or YYYY-MM-DDTHH:MM if the email states it or it clearly follows from it, otherwise an empty string;",
    "task — a short imperative task title (up to 70 characters) if an action is needed, otherwise an empty string;",
    "reply — a draft reply in the language of the email: polite, to the point, with no invented facts, amounts or promises, no placeholders like [Name]; an empty string if no reply is needed (newsletters, notifications, automated emails);",
    "phishing — true if the email looks like phishing or fraud (asks for a password, urgent payment, has suspicious links, or the sender is not who they claim to be), otherwise false.",
    `Write summary, action and task in ${english ? "English" : "Russian"}. Rely only on the email itself, do not guess.`,
  ].join("\n");
}

function cutChars(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join("") + "\n…" : text;
}

export function messagePrompt(m: TriageMessage, mailbox: string, now: Date): string {
  const today = now.toLocaleDateString("en-GB", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  const head = [`From: ${m.from} <${m.fromEmail}>`];
  if (m.replyTo && m.replyTo !== m.fromEmail) head.push(`Reply-To: ${m.replyTo}`);
  if (m.to) head.push(`To: ${m.to}`);
  if (m.cc) head.push(`Cc: ${m.cc}`);
  if (m.date) head.push(`Date: ${new Date(m.date).toISOString()}`);
  head.push(`Subject: ${m.subject}`);
  if (m.attachments && m.attachments.length) head.push(`Attachments: ${m.attachments.join(", ")}`);
  const text = m.text ? cutChars(m.text, MAX_TEXT) : "(no text)";
  return [`Today: ${today}. Recipient mailbox: ${mailbox}.`, head.join("\n"), text].join("\n\n");
}

function validDue(s: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/.exec(s);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return false;
  if (m[4] !== undefined && (Number(m[4]) > 23 || Number(m[5]) > 59)) return false;
  return true;
}

export function parseAnalysis(answer: string): Analysis {
  const cleaned = answer.replace(/<think>[\s\S]*?<\/think>/g, "");
  const fallback: Analysis = {
    summary: cleaned.trim(),
    action: "",
    urgency: "normal",
    due: "",
    task: "",
    reply: "",
    phishing: false,
  };
  const start = cleaned.indexOf("{");
  const end = cleaned.lastIndexOf("}");
  if (start < 0 || end < start) return fallback;
  let v: unknown;
  try {
    v = JSON.parse(cleaned.slice(start, end + 1));
  } catch {
    return fallback;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return fallback;
  const o = v as Record<string, unknown>;
  const str = (k: string) => (typeof o[k] === "string" ? (o[k] as string).trim() : "");
  const urgency = str("urgency");
  const due = str("due");
  return {
    summary: str("summary"),
    action: str("action"),
    urgency: urgency === "high" || urgency === "low" ? urgency : "normal",
    due: validDue(due) ? due : "",
    task: str("task"),
    reply: str("reply"),
    phishing: o.phishing === true || o.phishing === "true",
  };
}

export const TRIAGE_TEXTS: Record<string, string> = {
  Разобрать: "Analyze",
  "Разобрать заново": "Analyze again",
  "Разбираю…": "Analyzing…",
  "ИИ не подключён — открыть настройки": "AI is not connected — open settings",
  Срочно: "Urgent",
  "Можно не читать": "Can skip",
  Обычное: "Normal",
  "Срок: {d}": "Due: {d}",
  "Похоже на фишинг — не переходи по ссылкам": "Looks like phishing — do not follow the links",
  "Что сделать:": "To do:",
  "Создать задачу «{t}»": "Create task “{t}”",
};
