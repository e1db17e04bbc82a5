// The triage block of the mail reader: one button asks the active AI
// connection to read the open message; the result shows urgency, due date,
// phishing warning, summary, what to do, a task button and the usage line.
// The reader gives the message and takes the proposed task and reply.
import { useEffect, useState } from "react";
import type { Controller } from "../../app/controller";
import { localeTag, t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import { Icon } from "../../view/icons";
import { activeConnection, type AskAnswer, aiApi } from "./api";
import { usageLine } from "./ask";
import { type Analysis, messagePrompt, parseAnalysis, triageInstructions, type TriageMessage } from "./triage";

export interface TriageProps {
  c: Controller;
  message: TriageMessage | null; // null until the message is loaded
  mailbox: string; // the account's e-mail address
  replyText: string; // what the reply form holds now
  onReply(text: string): void; // opens the reply form with the AI's reply
  onTask(a: Analysis): void; // makes the task from the message (the reader's own rule)
  onAnalysis?(a: Analysis | null): void; // the reader's own task button follows the analysis
}

export function dueText(due: string): string {
  const [d, time] = due.split("T");
  const [y, m, day] = d.split("-").map(Number);
  const date = new Date(y, m - 1, day).toLocaleDateString(localeTag(), {
    day: "numeric",
    month: "long",
    weekday: "short",
    year: "numeric",
  });
  return time ? `${date}, ${time}` : date;
}

export async function runTriage(
  message: TriageMessage,
  mailbox: string,
): Promise<{ analysis: Analysis; usage: AskAnswer }> {
  const a = await aiApi.ask({
    prompt: messagePrompt(message, mailbox, new Date()),
    system: triageInstructions(),
    feature: "mail",
  });
  return { analysis: parseAnalysis(a.text), usage: a };
}

export function MailTriage({ c, message, mailbox, replyText, onReply, onTask, onAnalysis }: TriageProps) {
  const [available, setAvailable] = useState<boolean | null>(null);
  const [analysis, setAnalysis] = useState<Analysis | null>(null);
  const [usage, setUsage] = useState<AskAnswer | null>(null);
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);

  // A new message drops the previous one's analysis; the connection is read again.
  useEffect(() => {
    setAnalysis(null);
    onAnalysis?.(null);
    setUsage(null);
    setError("");
    api.getConfig().then(
      (cfg) => setAvailable(activeConnection(cfg) !== null),
      () => setAvailable(false),
    );
  }, [message]);

  if (available === false) {
    return (
      <button type="button" className="btn ai-triage-btn" onClick={() => c.selectTab("settings")}>
        <Icon name="spark" /> {t("ИИ не подключён — открыть настройки")}
      </button>
    );
  }

  const run = async () => {
    if (!message || running) return;
    setRunning(true);
    setError("");
    try {
      const r = await runTriage(message, mailbox);
      setUsage(r.usage);
      setAnalysis(r.analysis);
      onAnalysis?.(r.analysis);
      if (r.analysis.reply && !replyText.trim()) onReply(r.analysis.reply);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setRunning(false);
    }
  };

  const tag =
    analysis?.urgency === "high" ? t("Срочно") : analysis?.urgency === "low" ? t("Можно не читать") : t("Обычное");
  return (
    <div className="ai-triage">
      <button
        type="button"
        className="btn ai-triage-btn"
        disabled={!message || running || available === null}
        onClick={() => void run()}
      >
        <Icon name={running ? "loader" : "spark"} />{" "}
        {running ? t("Разбираю…") : analysis ? t("Разобрать заново") : t("Разобрать")}
      </button>
      {running && <span className="muted">{t("Разбираю…")}</span>}
      {error && (
        <div className="ai-error" role="alert">
          {error}
        </div>
      )}
      {analysis && (
        <div className={`ai-analysis urgency-${analysis.urgency}`}>
          <div className="ai-tags">
            <span className="chip">{tag}</span>
            {analysis.due && <span className="chip">{t("Срок: {d}", { d: dueText(analysis.due) })}</span>}
          </div>
          {analysis.phishing && (
            <div className="ai-phish">
              <Icon name="alert" /> {t("Похоже на фишинг — не переходи по ссылкам")}
            </div>
          )}
          {analysis.summary && <p>{analysis.summary}</p>}
          {analysis.action && (
            <p>
              <b>{t("Что сделать:")}</b> {analysis.action}
            </p>
          )}
          {analysis.task && (
            <button type="button" className="btn" onClick={() => onTask(analysis)}>
              <Icon name="plus" /> {t("Создать задачу «{t}»", { t: analysis.task })}
            </button>
          )}
          {usage && <div className="ai-usage muted">{usageLine(usage)}</div>}
        </div>
      )}
    </div>
  );
}
