import { beforeEach, describe, expect, it } from "vitest";
import { setLangForTests } from "../src/i18n/i18n";
import type { InboxEntry, InboxItem, MailAccount } from "../src/tabs/mail/api";
import {
  accountFromForm,
  accountLine,
  addFormProblem,
  blankAddForm,
  checkStatus,
  portFromText,
  replySubject,
  shownMail,
  taskFromItem,
  taskFromMessage,
} from "../src/tabs/mail/model";
import "../src/tabs/registry";

const acc = (over: Partial<MailAccount> = {}): MailAccount => ({
  id: "m1",
  label: "Work box",
  email: "me@example.com",
  host: "imap.example.com",
  port: 993,
  username: "",
  webUrl: "",
  color: "",
  ...over,
});
const item = (over: Partial<InboxItem> = {}): InboxItem => ({
  uid: 1,
  uidValidity: 7,
  from: "Anna",
  fromEmail: "anna@example.com",
  subject: "Отчёт",
  date: 0,
  ...over,
});
const entry = (over: Partial<InboxEntry> = {}): InboxEntry => ({
  accountId: "m1",
  unseen: 1,
  items: [item()],
  error: null,
  checkedAt: 0,
  ...over,
});

beforeEach(() => setLangForTests("ru"));

describe("mail tab rules", () => {
  it.each([
    ["RE: отчёт", "RE: отчёт"],
    ["Отчёт", "Re: Отчёт"],
    ["  ответ : да", "  ответ : да"],
    ["Отв:итоги", "Отв:итоги"],
    ["Reply", "Re: Reply"],
  ])("reply subject of %j", (s, out) => expect(replySubject(s)).toBe(out));

  it("check status from the latest check", () => {
    const now = 10 * 60000;
    expect(checkStatus([], now, false)).toBe("ещё не проверено");
    expect(checkStatus([entry({ checkedAt: now - 20000 })], now, false)).toBe("проверено только что");
    expect(checkStatus([entry({ checkedAt: now - 150000 }), entry({ checkedAt: now - 400000 })], now, false)).toBe(
      "проверено 3 мин назад",
    );
    expect(checkStatus([entry({ checkedAt: now })], now, true)).toBe("проверяю…");
    setLangForTests("en");
    expect(checkStatus([entry({ checkedAt: now - 120000 })], now, false)).toBe("checked 2 min ago");
  });

  it("a task from a message carries the mailbox as a project", () => {
    expect(taskFromItem(item(), acc())).toBe("Отчёт #Work_box ");
    expect(taskFromItem(item({ subject: "" }), acc({ label: "" }))).toBe("Письмо от Anna #me@example.com ");
    expect(taskFromMessage(null, item({ subject: "" }), acc())).toBe("Письмо от Anna #Work_box ");
    const msg = {
      uid: 1,
      from: "A",
      fromEmail: "",
      replyTo: "",
      to: "",
      cc: "",
      date: 0,
      subject: "Из письма",
      text: "",
      attachments: [],
    };
    expect(taskFromMessage(msg, item(), acc())).toBe("Из письма #Work_box ");
  });

  it("a task from a triaged message carries its title, due date and importance", () => {
    const hints = (o: Partial<{ task: string; due: string; urgency: string }>) => ({
      task: "",
      due: "",
      urgency: "normal",
      ...o,
    });
    const cases: [Partial<{ task: string; due: string; urgency: string }>, string][] = [
      [
        { task: "Pay the invoice", due: "2025-06-20T14:00", urgency: "high" },
        "Pay the invoice 20.06.2025 14:00 #Work_box ! ",
      ],
      [{ due: "2025-06-20" }, "Отчёт 20.06.2025 #Work_box "],
      [{ task: "Ответить", urgency: "low" }, "Ответить #Work_box "],
      [{ due: "20.06.2025" }, "Отчёт #Work_box "],
    ];
    for (const [h, want] of cases) expect(taskFromMessage(null, item(), acc(), hints(h))).toBe(want);
  });

  it("search keeps a message by sender, else by subject, per mailbox", () => {
    const boxes = shownMail(
      [acc(), acc({ id: "m2", label: "Home" })],
      [
        entry({ items: [item(), item({ uid: 2, from: "Boris", subject: "Anna's report" })] }),
        entry({ accountId: "m2", items: [item({ from: "Zed", subject: "zzz" })] }),
      ],
      "anna",
    );
    expect(boxes.map((b) => b.items.map((x) => x.item.uid))).toEqual([[1, 2], []]);
    expect(boxes[0].items[0].fromMatch).not.toBeNull();
    expect(boxes[0].items[1].fromMatch).toBeNull();
    expect(boxes[0].items[1].subjectMatch).not.toBeNull();
  });
});

describe("mailbox settings rules", () => {
  it.each([
    ["993", 993],
    ["0", 993],
    ["abc", 993],
    ["", 993],
    ["1143", 1143],
    ["70000", 993],
  ])("port %j", (text, port) => expect(portFromText(text)).toBe(port));

  it("an account from the add form", () => {
    const f = { ...blankAddForm(), email: " me@yandex.ru ", password: "pw" };
    expect(accountFromForm(f, 0)).toEqual({
      id: "",
      email: "me@yandex.ru",
      label: "me@yandex.ru",
      host: "imap.yandex.ru",
      port: 993,
      username: "",
      webUrl: "https://mail.yandex.ru",
      color: "#f43f5e",
    });
    const custom = accountFromForm(
      { ...f, preset: "custom", host: " imap.local ", port: "0", web: " http://mail.local ", label: " Box " },
      3,
    );
    expect(custom).toMatchObject({
      host: "imap.local",
      port: 993,
      webUrl: "http://mail.local",
      label: "Box",
      color: "#34d399",
    });
    expect(accountFromForm(f, 6).color).toBe("#f43f5e");
  });

  it("the form needs email, password and server", () => {
    const f = { ...blankAddForm(), preset: "custom" as const, email: "a@b", password: "" };
    expect(addFormProblem(accountFromForm(f, 0), "")).toBe("Заполни почту, пароль и сервер");
    expect(addFormProblem(accountFromForm({ ...f, host: "h" }, 0), " ")).toBeNull();
    expect(addFormProblem(accountFromForm({ ...f, host: "" }, 0), "pw")).toBe("Заполни почту, пароль и сервер");
  });

  it("a label equal to the address shows it once", () => {
    expect(accountLine(acc({ label: "me@example.com" }))).toBe("me@example.com");
    expect(accountLine(acc())).toBe("Work box · me@example.com");
  });
});
