// The AI screen: the question (with an optional screenshot), the answer with
// its code blocks, the proposed tasks and what the answer cost.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Controller } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import { localImageUrl } from "../../ipc/transport";
import { Icon } from "../../view/icons";
import { addTaskFromText } from "../tasks/ops";
import type { AskOptions, ViewProps } from "../types";
import { type AskReq, aiApi } from "./api";
import { questionFor, splitAnswer, usageLine } from "./ask";
import { ASK, askStore, loadProvider } from "./state";

export { ASK, type AskState, askStore, loadProvider } from "./state";

// image: absent keeps the attached image, null removes it.
export type OpenOptions = AskOptions;

// Opens the AI screen (from the header, a "?" search, a screenshot card or a dictated question).
export function openAsk(c: Controller, o: OpenOptions = {}): void {
  const st = askStore(c);
  void loadProvider(c);
  st.set({
    prompt: o.prompt ?? "",
    image: o.image === undefined ? st.get().image : o.image,
    focusSeq: st.get().focusSeq + 1,
  });
  if (c.state.pill !== "expanded") c.open("click", ASK);
  else c.selectTab(ASK, true);
  if (o.send) void sendAsk(c);
}

export async function sendAsk(c: Controller): Promise<void> {
  const st = askStore(c);
  const s = st.get();
  if (s.busy) return;
  const q = questionFor(s.prompt, s.image);
  if (!q) return;
  st.set({ prompt: "", asked: q.asked, answer: "", error: "", meta: null, added: [], adding: [], busy: true });
  try {
    const req: AskReq = { prompt: q.question, tools: true, feature: "ask" };
    if (s.image) req.image = s.image;
    const a = await aiApi.ask(req);
    st.set({ busy: false, answer: a.text, meta: a, image: null });
    if (c.state.pill !== "expanded") {
      c.show({ icon: "spark", title: t("Ответ готов"), sub: a.text.split("\n")[0], goTab: ASK, dur: 6000 });
    } else c.setMood("happy", 2000);
  } catch (e) {
    st.set({ busy: false, error: e instanceof Error ? e.message : String(e) });
  }
}

async function addProposal(c: Controller, text: string): Promise<void> {
  const st = askStore(c);
  if (st.get().adding.includes(text) || st.get().added.includes(text)) return;
  const meta = st.get().meta;
  st.set({ adding: [...st.get().adding, text] });
  let created = false;
  try {
    created = (await addTaskFromText(c, text, null, "all")) !== null;
  } finally {
    const now = st.get();
    st.set({ adding: now.adding.filter((x) => x !== text) });
    if (created && now.meta === meta) st.set({ added: [...now.added, text] });
  }
}

function copy(c: Controller, text: string): void {
  api.copyText(text).then(
    () => c.show({ icon: "check", title: t("Скопировано"), sub: text.split("\n")[0], mono: true, goTab: ASK }),
    (e) => c.showError(e),
  );
}

function Answer({ c, text }: { c: Controller; text: string }) {
  return (
    <div className="ai-answer">
      {splitAnswer(text).map((p, i) =>
        p.code ? (
          <div className="ai-code" key={i}>
            <pre>{p.text}</pre>
            <button
              type="button"
              className="icon-btn ai-code-copy"
              aria-label={t("Копировать")}
              title={t("Копировать")}
              onClick={() => copy(c, p.text)}
            >
              <Icon name="copy" />
            </button>
          </div>
        ) : (
          <p key={i}>{p.text}</p>
        ),
      )}
    </div>
  );
}

export function AskScreen({ c, s: view }: ViewProps) {
  const st = askStore(c);
  const s = useSyncExternalStore(st.subscribe, st.get);
  const input = useRef<HTMLTextAreaElement>(null);
  const [seenRequest, setSeenRequest] = useState(0);

  useEffect(() => {
    if (!s.providerLoaded) void loadProvider(c);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  // A "?…" search hands its question over through the frame.
  useEffect(() => {
    const r = view.askRequest;
    if (!r || r.seq === seenRequest) return;
    setSeenRequest(r.seq);
    st.set({ prompt: r.question, image: null });
    if (r.send) void sendAsk(c);
  }, [view.askRequest]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    input.current?.focus();
  }, [s.image, s.focusSeq, s.providerLoaded]);

  if (s.providerLoaded && !s.provider) {
    return (
      <div className="ai-screen ai-none">
        <p>
          {t("ИИ пока не подключён.")}
          <br />
          {t("Выбери провайдера в настройках")}{" "}
          {t("— локальная Ollama без ключа или любой облачный: Claude, OpenAI, DeepSeek, OpenRouter.")}
        </p>
        <button type="button" className="btn primary" onClick={() => c.selectTab("settings")}>
          <Icon name="gear" /> {t("Выбери провайдера в настройках")}
        </button>
      </div>
    );
  }

  const canSend = !s.busy && (s.prompt.trim() !== "" || s.image !== null);
  const meta = s.meta;
  return (
    <div className="ai-screen">
      <div className="ai-input-row">
        {s.image && (
          <div className="ai-thumb" title={t("Вопрос про этот скрин")}>
            <img src={localImageUrl(s.image)} width={64} height={44} alt="" />
            <button
              type="button"
              className="icon-btn ai-thumb-x"
              aria-label={t("Убрать картинку")}
              title={t("Убрать картинку")}
              onClick={() => st.set({ image: null })}
            >
              <Icon name="close" size={12} />
            </button>
          </div>
        )}
        <textarea
          ref={input}
          data-screen-focus
          className="field ai-prompt"
          rows={2}
          aria-label={t("Спросить ИИ")}
          value={s.prompt}
          placeholder={
            s.image
              ? t("Что на скрине? Что за ошибка и как исправить?")
              : t("Спроси что угодно…  Enter — отправить, Shift+Enter — новая строка")
          }
          onChange={(e) => st.set({ prompt: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              e.stopPropagation();
              if (!s.busy) void sendAsk(c);
            }
          }}
        />
        <button type="button" className="btn primary ai-send" disabled={!canSend} onClick={() => void sendAsk(c)}>
          <Icon name={s.busy ? "loader" : "send"} /> {s.busy ? t("Жду ответ…") : t("Спросить ИИ")}
        </button>
      </div>
      <div className="ai-status muted">
        {s.provider}
        {s.busy && ` · ${t("Жду ответ…")}`}
      </div>
      {s.asked && <div className="ai-asked">{s.asked}</div>}
      {s.busy && (
        <div className="ai-dots" aria-hidden="true">
          <i />
          <i />
          <i />
        </div>
      )}
      {s.error && (
        <div className="ai-error" role="alert">
          {s.error}
        </div>
      )}
      {s.answer && !s.busy && meta && (
        <>
          <Answer c={c} text={s.answer} />
          {meta.proposals.map((p) => {
            const done = s.added.includes(p);
            const label = done ? t("Задача добавлена: {x}", { x: p }) : t("Добавить задачу: {x}", { x: p });
            return (
              <div className="ai-proposal" key={p}>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label={label}
                  title={label}
                  disabled={done}
                  onClick={() => void addProposal(c, p)}
                >
                  <Icon name={done ? "check" : "plus"} />
                </button>
                <span>{label}</span>
              </div>
            );
          })}
          <div className="ai-foot">
            <button type="button" className="btn" onClick={() => copy(c, s.answer)}>
              <Icon name="copy" /> {t("Копировать ответ")}
            </button>
            <span
              className="ai-usage muted"
              title={t("Токены: отправлено → получено. Стоимость — по ценам из настроек подключения.")}
            >
              {usageLine(meta)}
            </span>
          </div>
          {meta.noTools && (
            <div className="ai-hint muted">
              {t(
                "Эта модель не умеет инструменты — ответ без доступа к почте, задачам и хостам. Для этого выбери модель с поддержкой function calling.",
              )}
            </div>
          )}
        </>
      )}
    </div>
  );
}
