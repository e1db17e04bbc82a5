// The mail tab's records and commands.
import { call } from "../../ipc/client";
import type { RecordMeta } from "../../ipc/types";

export interface MailAccount extends RecordMeta {
  label?: string;
  email?: string;
  host?: string;
  port?: number;
  username?: string;
  webUrl?: string;
  color?: string;
}

export interface InboxItem {
  uid: number;
  from: string;
  subject: string;
  date?: number;
  [key: string]: unknown;
}

export interface InboxEntry {
  accountId: string;
  unseen: number;
  items: InboxItem[];
  error?: string | null;
  checkedAt?: number;
}

export const mailApi = {
  mailAccounts: () => call<MailAccount[]>("mail_accounts"),
  mailInbox: () => call<InboxEntry[]>("mail_inbox"),
  mailRead: (accountId: string, uid: number, uidValidity: number) =>
    call<unknown>("mail_read", { accountId, uid, uidValidity }),
};
