// The mail tab's records and commands.
import { call } from "../../ipc/client";
import type { RecordMeta } from "../../ipc/types";

export interface MailAccount extends RecordMeta {
  label: string;
  email: string;
  host: string;
  port: number;
  username: string;
  webUrl: string;
  color: string;
}

export interface InboxItem {
  uid: number;
  uidValidity: number;
  from: string;
  fromEmail: string;
  subject: string;
  date: number;
}

export interface InboxEntry {
  accountId: string;
  unseen: number;
  items: InboxItem[];
  error: string | null;
  checkedAt: number;
}

export interface MailMessage {
  uid: number;
  from: string;
  fromEmail: string;
  replyTo: string;
  to: string;
  cc: string;
  date: number;
  subject: string;
  text: string;
  attachments: string[];
}

export const mailApi = {
  accounts: () => call<MailAccount[]>("mail_accounts"),
  inbox: () => call<InboxEntry[]>("mail_inbox"),
  refresh: () => call<null>("mail_refresh"),
  read: (accountId: string, uid: number, uidValidity: number) =>
    call<MailMessage>("mail_read", { accountId, uid, uidValidity }),
  open: (id: string) => call<null>("mail_open", { id }),
  compose: (to: string, subject: string, body: string) => call<null>("mail_compose", { to, subject, body }),
  saveAccount: (account: MailAccount, password: string) =>
    call<MailAccount>("mail_save_account", { account, password }),
  updatePassword: (account: MailAccount, password: string) => call<null>("mail_update_password", { account, password }),
  deleteAccount: (id: string) => call<null>("mail_delete_account", { id }),
};
