// The mail tab: the unread headers of every mailbox.
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { fuzzyMatch } from "../../panel/fuzzy";
import { SimpleList } from "../list";
import type { PageModule, Row, TabRows, ViewProps } from "../types";
import { type InboxEntry, type MailAccount, mailApi } from "./api";

const ACCOUNTS = "mail.accounts";
const INBOX = "mail.inbox";

const accounts = (s: ViewState) => listOf<MailAccount>(s, ACCOUNTS);
const inbox = (s: ViewState) => listOf<InboxEntry>(s, INBOX);

const loadMail = (c: Controller) =>
  Promise.all([c.loadList(ACCOUNTS, mailApi.mailAccounts), c.loadList(INBOX, mailApi.mailInbox)]);

function mailRows(s: ViewState): TabRows {
  const q = s.search;
  const rows: Row[] = [];
  for (const acc of accounts(s).items) {
    const entry = inbox(s).items.find((e) => e.accountId === acc.id);
    for (const item of entry?.items ?? []) {
      const fm = fuzzyMatch(q, item.from ?? "");
      const sm = fm ? null : fuzzyMatch(q, item.subject ?? "");
      if (!fm && !sm) continue;
      rows.push({
        key: `${acc.id}:${item.uid}`,
        title: item.from,
        titleMatch: q ? fm : null,
        sub: item.subject,
        subMatch: q ? sm : null,
      });
    }
  }
  return { rows, activate: () => {}, remove: () => {} };
}

function MailTab({ c, s }: ViewProps) {
  return <SimpleList c={c} s={s} list={inbox(s)} rows={mailRows(s)} />;
}

export const mail: PageModule = {
  id: "mail",
  kind: "tab",
  icon: "mail",
  name: "Почта",
  placeholder: "Поиск по письмам…",
  View: MailTab,
  rows: mailRows,
  load: (c, why) => (why === "all" ? loadMail(c) : undefined),
  reloadOn: ["mail-changed"],
  // An open message is the tab's own: leaving the tab closes it.
  leave: (c) => c.setHold("mailOpen", false),
  keys: (s) => ({ ownKeys: !!s.holds.mailOpen }),
  badge: (s) => inbox(s).items.reduce((n, e) => n + (e.unseen || 0), 0),
  unavailable: (s) => accounts(s).unavailable || inbox(s).unavailable,
};
