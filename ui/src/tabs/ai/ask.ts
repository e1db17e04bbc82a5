// The AI screen's logic: what a send asks, how an answer is drawn and the
// usage line under it.
import { formatMoney, formatNumber, t } from "../../i18n/i18n";
import type { AskAnswer } from "./api";

export const SHOT_QUESTION = "Что на этом скриншоте? Если это ошибка — объясни причину и как исправить.";
export const SHOT_ASKED = "Что на скриншоте?";

// The question sent and the text shown as asked, or null when there is nothing to ask.
export function questionFor(prompt: string, image: string | null): { question: string; asked: string } | null {
  const p = prompt.trim();
  if (p) return { question: p, asked: p };
  if (image) return { question: t(SHOT_QUESTION), asked: t(SHOT_ASKED) };
  return null;
}

export interface Piece {
  code: boolean;
  text: string;
}

// Prose and code alternate at every ``` fence (with an optional language
// word and one line break); an unclosed fence makes the rest code.
export function splitAnswer(text: string): Piece[] {
  const parts = text.split(/```[A-Za-z0-9_-]*\n?/);
  const out: Piece[] = [];
  parts.forEach((p, i) => {
    const code = i % 2 === 1;
    const shown = code ? p.replace(/\s+$/, "") : p.trim();
    if (shown || code) out.push({ code, text: shown });
  });
  return out.filter((p) => p.code || p.text);
}

const TOOL_WORDS: Record<string, string> = {
  list_unread_mail: "почту",
  read_mail: "письма",
  list_tasks: "задачи",
  propose_task: "задачи",
  search_hosts: "хосты",
  search_snippets: "сниппеты",
  search_projects: "проекты",
};

export function toolWords(tools: readonly string[]): string[] {
  const out: string[] = [];
  for (const name of tools) {
    const w = TOOL_WORDS[name];
    if (w && !out.includes(t(w))) out.push(t(w));
  }
  return out;
}

export function usageLine(a: Pick<AskAnswer, "tokens" | "cost" | "currency" | "requests" | "tools">): string {
  const parts = [t("{i} → {o} токенов", { i: formatNumber(a.tokens.input), o: formatNumber(a.tokens.output) })];
  if (a.cost !== null && a.cost !== undefined) parts.push("≈ " + formatMoney(a.cost, a.currency));
  if (a.requests > 1) parts.push(t("запросов к модели: {n}", { n: a.requests }));
  const words = toolWords(a.tools ?? []);
  if (words.length) parts.push(t("смотрел: {w}", { w: words.join(", ") }));
  return parts.join(" · ");
}

export const TEXTS: Record<string, string> = {
  "Спросить ИИ": "Ask AI",
  [SHOT_QUESTION]: "What is on this screenshot? If it is an error, explain the cause and how to fix it.",
  [SHOT_ASKED]: "What is on the screenshot?",
  почту: "mail",
  письма: "messages",
  задачи: "tasks",
  хосты: "hosts",
  сниппеты: "snippets",
  проекты: "projects",
  "{i} → {o} токенов": "{i} → {o} tokens",
  "запросов к модели: {n}": "model requests: {n}",
  "смотрел: {w}": "looked at: {w}",
  "Ответ готов": "Answer is ready",
  "ИИ пока не подключён.": "AI is not connected yet.",
  "Выбери провайдера в настройках": "Choose a provider in settings",
  "— локальная Ollama без ключа или любой облачный: Claude, OpenAI, DeepSeek, OpenRouter.":
    "— local Ollama without a key, or any cloud one: Claude, OpenAI, DeepSeek, OpenRouter.",
  "Вопрос про этот скрин": "Question about this screenshot",
  "Убрать картинку": "Remove the image",
  "Что на скрине? Что за ошибка и как исправить?": "What is on the screenshot? What is the error and how to fix it?",
  "Спроси что угодно…  Enter — отправить, Shift+Enter — новая строка":
    "Ask anything…  Enter to send, Shift+Enter for a new line",
  "Жду ответ…": "Waiting for an answer…",
  "Копировать ответ": "Copy the answer",
  Копировать: "Copy",
  Скопировано: "Copied",
  "Токены: отправлено → получено. Стоимость — по ценам из настроек подключения.":
    "Tokens: sent → received. Cost uses the prices from the connection settings.",
  "Эта модель не умеет инструменты — ответ без доступа к почте, задачам и хостам. Для этого выбери модель с поддержкой function calling.":
    "This model does not support tools — the answer has no access to mail, tasks or hosts. Pick a model with function calling for that.",
  "Добавить задачу: {x}": "Add task: {x}",
  "Задача добавлена: {x}": "Task added: {x}",
};
