// The mail tab's own code, loaded when it is first opened.
export { MailTab as View, mailRows as rows } from "./MailTab";
