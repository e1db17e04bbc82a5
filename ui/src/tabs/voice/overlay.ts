// The page's side of dictation: the voice state and level, the set-up card,
// and where each recognised text goes.
import type { Controller } from "../../app/controller";
import { formatNumber, ONE_DECIMAL, t } from "../../i18n/i18n";
import { AMBER, BLUE, GREEN, RED, VIOLET } from "../../notify/peek";
import { perController } from "../store";
import { Store } from "../store";
import { addTaskFromText } from "../tasks/ops";
import { formatDueLabel } from "../tasks/model";
import { moduleOf } from "../registry";
import { voiceApi } from "./api";
import { insertAt, routeVoiceText } from "./route";

export type VoicePhase = "idle" | "listening" | "processing";

export interface SetupCard {
  step: "offer" | "working" | "done" | "error";
  text: string;
  pct?: number;
}

export interface VoiceUi {
  phase: VoicePhase;
  recordingId: number | null;
  field: HTMLInputElement | HTMLTextAreaElement | null;
  card: SetupCard | null;
}

export const voiceUi = perController<VoiceUi>(
  () => new Store<VoiceUi>({ phase: "idle", recordingId: null, field: null, card: null }),
);

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function setLevel(level: number | null): void {
  const pill = document.querySelector<HTMLElement>(".pill");
  if (!pill) return;
  if (level === null) pill.style.removeProperty("--level");
  else pill.style.setProperty("--level", String(level));
}

function textField(el: Element | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement && !el.classList.contains("search-input")) {
    const type = el.type.toLowerCase();
    if (["text", "search", "email", "url", "tel", ""].includes(type)) return el;
  }
  return null;
}

export function onVoiceState(c: Controller, payload: unknown): void {
  const p = (payload ?? {}) as { state?: string; recordingId?: number };
  const phase: VoicePhase = p.state === "listening" || p.state === "processing" ? p.state : "idle";
  const ui = voiceUi(c);
  const patch: Partial<VoiceUi> = { phase, recordingId: phase === "listening" ? (p.recordingId ?? null) : null };
  if (phase === "listening") patch.field = c.state.pill === "expanded" ? textField(document.activeElement) : null;
  ui.set(patch);
  setLevel(null);
  if (phase === "listening")
    c.show({
      icon: "mic",
      rgb: VIOLET,
      title: t("Слушаю…"),
      sub: t("Отпусти клавишу, когда закончишь"),
      ok: false,
      dur: 125000,
      voicePhase: "listening",
    });
  else if (phase === "processing")
    c.show({ icon: "mic", rgb: BLUE, title: t("Распознаю…"), ok: false, dur: 60000, voicePhase: "processing" });
  else if (c.state.note?.voicePhase !== undefined) c.clear();
}

export function onVoiceLevel(c: Controller, payload: unknown): void {
  const p = (payload ?? {}) as { recordingId?: number; level?: number };
  const ui = voiceUi(c).get();
  if (p.recordingId !== ui.recordingId || typeof p.level !== "number" || !Number.isFinite(p.level)) return;
  setLevel(Math.min(1, Math.max(0, p.level)));
}

export function onVoiceError(c: Controller, payload: unknown): void {
  const message = String((payload as { message?: unknown } | null)?.message ?? "");
  c.show({ icon: "mic", rgb: RED, title: t("Голос"), sub: message, ok: false, dur: 4000 });
}

export function onVoiceDownload(c: Controller, payload: unknown): void {
  const ui = voiceUi(c);
  const card = ui.get().card;
  if (!card || card.step !== "working") return;
  const p = (payload ?? {}) as { done?: number; total?: number };
  const fraction = (p.done ?? 0) / Math.max(1, p.total ?? 0);
  ui.set({
    card: {
      step: "working",
      pct: fraction,
      text:
        fraction >= 1 ? t("Замеряю скорость этого ПК…") : t("Скачиваю модель… {p}%", { p: Math.round(fraction * 100) }),
    },
  });
}

// The header's microphone button.
export async function micAction(c: Controller): Promise<void> {
  const ui = voiceUi(c);
  const phase = ui.get().phase;
  if (phase === "listening") {
    try {
      await voiceApi.stop();
    } catch (e) {
      c.showError(e);
    }
    return;
  }
  if (phase === "processing") return;
  let answer: { ready: boolean; missing: string | null } | null = null;
  try {
    answer = await voiceApi.ready();
  } catch {
    answer = null;
  }
  if (answer?.ready) {
    try {
      await voiceApi.start();
    } catch (e) {
      c.showError(e);
    }
    return;
  }
  if (answer?.missing === "no_mic") {
    ui.set({
      card: { step: "error", text: t("Микрофон не найден — подключи микрофон или гарнитуру и нажми ещё раз.") },
    });
    return;
  }
  ui.set({
    card: {
      step: "offer",
      text:
        answer?.missing === "no_cloud"
          ? t("Облачное распознавание не настроено: нужен ключ сервиса.")
          : t(
              "Голосовой ввод ещё не настроен. Vantle скачает модель распознавания (60 МБ, один раз), замерит скорость этого ПК и включит голос. Звук никуда не уходит.",
            ),
    },
  });
}

export async function quickSetup(c: Controller): Promise<void> {
  const ui = voiceUi(c);
  ui.set({ card: { step: "working", text: t("Скачиваю модель…"), pct: 0 } });
  try {
    const r = await voiceApi.quickSetup();
    void c.loadStatus();
    let text = t("Готово: распознаёт 5 секунд речи за {s} с. Нажми микрофон и говори, ещё раз — закончить.", {
      s: formatNumber(r.benchMs / 1000, ONE_DECIMAL),
    });
    if (r.recommended !== "base")
      text += " " + t("Для писем точнее модель {m} — её можно скачать в настройках.", { m: r.recommended });
    ui.set({ card: { step: "done", text } });
  } catch (e) {
    ui.set({ card: { step: "error", text: errorText(e) } });
  }
}

function insertIntoField(field: HTMLInputElement | HTMLTextAreaElement, text: string): void {
  const end = field.value.length;
  const { value, caret } = insertAt(field.value, field.selectionStart ?? end, field.selectionEnd ?? end, text);
  // The field's own value setter, so React sees the change as typing.
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.focus();
  try {
    field.setSelectionRange(caret, caret);
  } catch {
    // some input types have no selection
  }
}

const LETTER_SYSTEM = () =>
  t("Оформи надиктованный текст как вежливое деловое письмо на русском: приветствие, суть, завершение. ") +
  t("Ничего не выдумывай — только то, что сказано. Без темы письма, без пояснений — только текст письма.");

async function paste(c: Controller, text: string, recordingId: number, letter: boolean): Promise<void> {
  try {
    await voiceApi.paste(text, recordingId);
    c.show({
      icon: "mic",
      rgb: GREEN,
      title: letter ? t("Письмо вставлено") : t("Вставлено"),
      sub: text.split("\n")[0],
      dur: 2200,
    });
  } catch (e) {
    c.showError(e);
  }
}

// Where a recognised text goes.
export async function onVoiceText(c: Controller, payload: unknown): Promise<void> {
  const p = (payload ?? {}) as { text?: string; recordingId?: number };
  const text = String(p.text ?? "");
  const recordingId = Number(p.recordingId ?? 0);
  const route = routeVoiceText(text);
  if ((route.kind === "task" && route.rest !== "") || route.kind === "meeting") {
    const note = route.rest.replace(/[.!]$/u, "");
    const made = await addTaskFromText(c, note, null, "all");
    if (made) {
      const meeting = route.kind === "meeting" || made.kind === "meeting";
      c.show({
        icon: meeting ? "calendar" : "list",
        rgb: meeting ? VIOLET : BLUE,
        title: made.text,
        sub: made.due != null ? formatDueLabel(made.due, Date.now()) : t("Задача без срока"),
        goTab: "tasks",
        dur: 2200,
      });
    }
    return;
  }
  if (route.kind === "ask" && route.rest !== "") {
    const ask = moduleOf("ask");
    if (ask?.ask) ask.ask(c, { prompt: route.rest, image: null, send: true });
    else c.selectTab("ask", true);
    return;
  }
  const ui = voiceUi(c);
  const field = ui.get().field;
  if (field && document.contains(field)) {
    ui.set({ field: null });
    insertIntoField(field, text);
    return;
  }
  if (route.kind === "letter" && route.rest !== "") {
    c.show({ icon: "spark", rgb: VIOLET, title: t("Оформляю письмо…"), ok: false, dur: 60000 });
    let letter = route.rest;
    try {
      letter = (await voiceApi.askLetter(route.rest, LETTER_SYSTEM())).text;
    } catch (e) {
      c.show({
        icon: "alert",
        rgb: AMBER,
        title: t("ИИ недоступен — вставляю как есть"),
        sub: errorText(e),
        ok: false,
        dur: 3500,
      });
    }
    await paste(c, letter, recordingId, true);
    return;
  }
  await paste(c, text, recordingId, false);
}
