// The mail tab: unread messages per mailbox, the time of the last check, a
// manual refresh, and the reader that fetches a message without marking it read.
import { useEffect, useRef, useSyncExternalStore } from "react";
import type { Controller, ViewState } from "../../app/controller";
import { t } from "../../i18n/i18n";
import { api } from "../../ipc/client";
import { errorText } from "../../ipc/transport";
import { GREEN } from "../../notify/peek";
import { Icon } from "../../view/icons";
import { MailTriage } from "../ai/MailTriage";
import { Marked } from "../list";
import { prefillTaskCapture } from "../tasks/TasksTab";
import type { Row, TabRows, ViewProps } from "../types";
import { type InboxItem, type MailAccount, mailApi } from "./api";
import {
  accountName,
  checkStatus,
  DEFAULT_DOT,
  readerDate,
  replySubject,
  shownMail,
  taskFromItem,
  type TaskHints,
  taskFromMessage,
  timeLabel,
  unreadTotal,
} from "./model";
import "./mail.css";
import { accounts, closeReader, inbox, mailUi, type Reader, refreshNow } from "./state";

export { accounts, closeReader, inbox, loadMail, mailBadge, refreshDone, refreshNow } from "./state";

let readSeq = 0;

export function openReader(c: Controller, account: MailAccount, item: InboxItem): void {
  const seq = ++readSeq;
  c.setHold("mailOpen", true);
  mailUi(c).set({
    reader: { account, item, seq, message: null, error: "", reply: null, composeError: "", hints: null },
  });
  const patch = (p: Partial<Reader>) => {
    const r = mailUi(c).get().reader;
    if (r && r.seq === seq) mailUi(c).set({ reader: { ...r, ...p } });
  };
  mailApi.read(account.id, item.uid, item.uidValidity).then(
    (message) => patch({ message }),
    (e) => patch({ error: errorText(e) }),
  );
}

const openWebmail = (c: Controller, a: MailAccount) => mailApi.open(a.id).catch((e) => c.showError(e));

// The messages shown, in one running order over all mailboxes.
function flatItems(s: ViewState) {
  return shownMail(accounts(s).items, inbox(s).items, s.search).flatMap((box) =>
    box.items.map((x) => ({ account: box.account, ...x })),
  );
}

export function mailRows(s: ViewState, c: Controller): TabRows {
  const list = flatItems(s);
  return {
    rows: list.map(({ account, item, fromMatch, subjectMatch }): Row => ({
      key: `${account.id}:${item.uid}`,
      title: item.from,
      titleMatch: fromMatch,
      sub: item.subject,
      subMatch: subjectMatch,
    })),
    activate: (i) => {
      const x = list[i];
      if (x) openReader(c, x.account, x.item);
    },
    remove: () => {},
  };
}

function NoMailboxes({ c }: { c: Controller }) {
  return (
    <div className="empty enter mail-empty">
      <div className="empty-title">{t("Почтовых ящиков пока нет.")}</div>
      <div className="empty-text">
        {t("Добавить ящик в настройках")}{" "}
        {t("— Vantle покажет новые письма, разберёт их с ИИ и ничего не пометит прочитанным.")}
      </div>
      <button type="button" className="btn primary" onClick={() => c.selectTab("settings")}>
        <Icon name="gear" size={13} /> {t("Добавить ящик в настройках")}
      </button>
    </div>
  );
}

function MailList({ c, s, refreshing }: { c: Controller; s: ViewState; refreshing: boolean }) {
  const boxes = shownMail(accounts(s).items, inbox(s).items, s.search);
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    listRef.current?.querySelector(".row.selected")?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [s.selection]);
  let index = 0;
  return (
    <div className="mail" ref={listRef}>
      <div className="list-head">
        <span className="list-title">{t("Непрочитанные · {n}", { n: unreadTotal(inbox(s).items) })}</span>
        <span className="spacer" />
        <span className="muted mail-status">{checkStatus(inbox(s).items, s.now, refreshing)}</span>
        <button type="button" className="chip" disabled={refreshing} onClick={() => refreshNow(c)}>
          <Icon name="refresh" size={12} /> {t("Проверить сейчас")}
        </button>
      </div>
      {boxes.map(({ account, entry, items }) => (
        <div className="mailbox" key={account.id} data-account-id={account.id}>
          <div className="mailbox-head">
            <span className="dot" style={{ background: account.color || DEFAULT_DOT }} />
            <span className="mailbox-name">{accountName(account)}</span>
            {entry && entry.unseen > 0 && <span className="chip small mailbox-count">{entry.unseen}</span>}
            <span className="spacer" />
            <button type="button" className="link" onClick={() => void openWebmail(c, account)}>
              {t("Открыть веб-почту")}
            </button>
          </div>
          {entry?.error ? (
            <div className="mailbox-error">{entry.error}</div>
          ) : !entry ? (
            <div className="muted mailbox-note">{t("проверяю…")}</div>
          ) : items.length === 0 ? (
            <div className="muted mailbox-note">{t("новых писем нет")}</div>
          ) : (
            items.map(({ item, fromMatch, subjectMatch }) => {
              const i = index++;
              return (
                <div
                  key={item.uid}
                  className={`row mail-row${i === s.selection ? " selected" : ""}`}
                  title={item.fromEmail}
                  onMouseEnter={() => c.setSelection(i)}
                  onClick={() => openReader(c, account, item)}
                >
                  <div className="row-text grow">
                    <div className="row-title">
                      <b className="mail-from">
                        <Marked text={item.from} match={fromMatch} />
                      </b>
                      <span className="mail-time muted">{timeLabel(item.date, s.now)}</span>
                    </div>
                    <div className="row-sub mail-subject">
                      {item.subject ? <Marked text={item.subject} match={subjectMatch} /> : t("(без темы)")}
                    </div>
                  </div>
                  <div className="row-actions" onClick={(e) => e.stopPropagation()}>
                    <button
                      type="button"
                      className="chip"
                      onClick={() => prefillTaskCapture(c, taskFromItem(item, account))}
                    >
                      <Icon name="check" size={12} /> {t("Сделать задачей")}
                    </button>
                  </div>
                </div>
              );
            })
          )}
        </div>
      ))}
    </div>
  );
}

function ReplyForm({ c, r }: { c: Controller; r: Reader }) {
  const store = mailUi(c);
  const m = r.message;
  const to = m?.replyTo || m?.fromEmail || r.item.fromEmail;
  const subject = replySubject(m?.subject || r.item.subject);
  const text = r.reply ?? "";
  const setReader = (p: Partial<Reader>) => {
    const cur = store.get().reader;
    if (cur && cur.seq === r.seq) store.set({ reader: { ...cur, ...p } });
  };
  const copy = () =>
    api
      .copyText(text)
      .then(() =>
        c.show({ icon: "copy", rgb: GREEN, title: t("Скопировано"), sub: text.split("\n")[0], goTab: "mail" }),
      )
      .catch((e) => c.showError(e));
  const send = () =>
    mailApi.compose(to, subject, text).then(
      () => setReader({ composeError: "" }),
      (e) => setReader({ composeError: errorText(e) }),
    );
  return (
    <div className="reply-form enter">
      <div className="muted reply-note">
        {t("Ответ для {to} · тема «{s}». Откроется в почтовой программе — проверь и отправь сам.", { to, s: subject })}
      </div>
      <textarea
        className="field reply-text"
        rows={6}
        autoFocus
        placeholder={t("Текст ответа…")}
        value={text}
        onChange={(e) => setReader({ reply: e.target.value })}
      />
      {r.composeError && (
        <div className="form-error" role="alert">
          {r.composeError}
        </div>
      )}
      <div className="actions">
        <span className="spacer" />
        <button type="button" className="btn" onClick={() => setReader({ reply: null, composeError: "" })}>
          {t("Отмена")}
        </button>
        <button type="button" className="btn" disabled={text.trim() === ""} onClick={() => void copy()}>
          {t("Копировать")}
        </button>
        <button type="button" className="btn primary" onClick={() => void send()}>
          {t("Открыть в почте")}
        </button>
      </div>
    </div>
  );
}

function MailReader({ c, r }: { c: Controller; r: Reader }) {
  const store = mailUi(c);
  const m = r.message;
  const from = m?.from || r.item.from;
  const fromEmail = m?.fromEmail || r.item.fromEmail;
  const subject = m ? m.subject : r.item.subject;
  const date = m?.date || r.item.date;
  const setReader = (p: Partial<Reader>) => {
    const cur = store.get().reader;
    if (cur && cur.seq === r.seq) store.set({ reader: { ...cur, ...p } });
  };
  const openReply = () => setReader({ reply: "", composeError: "" });
  const makeTask = (hints: TaskHints | null) => {
    closeReader(c);
    prefillTaskCapture(c, taskFromMessage(m, r.item, r.account, hints));
  };
  return (
    <div className="mail-reader enter">
      <div className="list-head">
        <button type="button" className="chip reader-back" onClick={() => closeReader(c)}>
          <Icon name="back" size={12} /> {t("К списку (Esc)")}
        </button>
      </div>
      <div className="reader-head">
        <div className="reader-from">
          <b>{from}</b> <span className="muted">{fromEmail}</span>
        </div>
        <div className="muted reader-date">{readerDate(date)}</div>
        <div className="reader-subject">{subject || t("(без темы)")}</div>
        {m && (m.to || m.cc) && (
          <div className="muted reader-to">
            {m.to && `${t("Кому:")} ${m.to}`}
            {m.to && m.cc && " · "}
            {m.cc && `${t("Копия:")} ${m.cc}`}
          </div>
        )}
      </div>
      <div className="reader-actions">
        <button type="button" className="chip" disabled={!m && !r.item.subject} onClick={() => makeTask(r.hints)}>
          <Icon name="check" size={12} /> {t("Сделать задачей")}
        </button>
        <button type="button" className="chip" disabled={!m || r.reply !== null} onClick={openReply}>
          <Icon name="send" size={12} /> {t("Ответить")}
        </button>
        <button type="button" className="chip" onClick={() => void openWebmail(c, r.account)}>
          <Icon name="external" size={12} /> {t("Открыть веб-почту")}
        </button>
      </div>
      <MailTriage
        key={r.seq}
        c={c}
        message={m}
        mailbox={r.account.email}
        replyText={r.reply ?? ""}
        onReply={(text) => {
          // The user may have started typing while the analysis ran.
          if (!(store.get().reader?.reply ?? "").trim()) setReader({ reply: text, composeError: "" });
        }}
        onTask={makeTask}
        onAnalysis={(a) => setReader({ hints: a })}
      />
      {r.reply !== null && <ReplyForm c={c} r={r} />}
      {r.error ? (
        <div className="form-error reader-error" role="alert">
          {r.error}
        </div>
      ) : !m ? (
        <div className="muted reader-loading">{t("Загружаю письмо…")}</div>
      ) : (
        <>
          {m.attachments.length > 0 && (
            <div className="chips-row reader-attachments" title={t("Вложения открываются в веб-почте")}>
              {m.attachments.map((name, i) => (
                <span className="chip" key={i}>
                  <Icon name="file" size={12} /> {name}
                </span>
              ))}
            </div>
          )}
          <div className="reader-text">{m.text || t("(текста нет)")}</div>
        </>
      )}
    </div>
  );
}

export function MailTab({ c, s }: ViewProps) {
  const store = mailUi(c);
  const ui = useSyncExternalStore(store.subscribe, store.get);
  if (accounts(s).loaded && accounts(s).items.length === 0) return <NoMailboxes c={c} />;
  if (s.holds.mailOpen && ui.reader) return <MailReader c={c} r={ui.reader} />;
  return <MailList c={c} s={s} refreshing={ui.refreshing} />;
}
