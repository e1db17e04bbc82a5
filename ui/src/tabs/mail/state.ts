// The mail lists as the frame keeps them, and the tab's own state that the
// frame's hooks touch (the refresh in flight, the open message).
import type { Controller, ViewState } from "../../app/controller";
import { listOf } from "../../app/controller";
import { perController, Store } from "../store";
import { type InboxEntry, type InboxItem, type MailAccount, mailApi, type MailMessage } from "./api";
import { type TaskHints, unreadTotal } from "./model";

export const ACCOUNTS = "mail.accounts";
export const INBOX = "mail.inbox";
export const REFRESH_LIMIT_MS = 20000;

export const accounts = (s: ViewState) => listOf<MailAccount>(s, ACCOUNTS);
export const inbox = (s: ViewState) => listOf<InboxEntry>(s, INBOX);

export const loadMail = (c: Controller) =>
  Promise.all([c.loadList(ACCOUNTS, mailApi.accounts), c.loadList(INBOX, mailApi.inbox)]);

export interface Reader {
  account: MailAccount;
  item: InboxItem;
  seq: number;
  message: MailMessage | null;
  error: string;
  reply: string | null;
  composeError: string;
  hints: TaskHints | null; // from the AI triage of this message
}

interface MailUi {
  refreshing: boolean;
  reader: Reader | null;
}

export const mailUi = perController<MailUi>(() => new Store<MailUi>({ refreshing: false, reader: null }));
let refreshTimer: ReturnType<typeof setTimeout> | null = null;

export function refreshDone(c: Controller): void {
  if (refreshTimer) clearTimeout(refreshTimer);
  refreshTimer = null;
  if (mailUi(c).get().refreshing) mailUi(c).set({ refreshing: false });
}

export function refreshNow(c: Controller): void {
  mailUi(c).set({ refreshing: true });
  if (refreshTimer) clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => refreshDone(c), REFRESH_LIMIT_MS);
  mailApi.refresh().catch((e) => {
    refreshDone(c);
    c.showError(e);
  });
}

export function closeReader(c: Controller): void {
  c.setHold("mailOpen", false);
}

export const mailBadge = (s: ViewState) => unreadTotal(inbox(s).items);
