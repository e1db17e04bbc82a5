import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS, START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
const acc = (over) => ({
  id: "m1",
  updated: 5,
  hash: "5555555555555555",
  label: "Work",
  email: "me@example.com",
  host: "imap.example.com",
  port: 993,
  username: "",
  webUrl: "https://mail.example.com",
  color: "#22d3ee",
  ...over,
});
const item = (over) => ({
  uid: 11,
  uidValidity: 77,
  from: "Anna",
  fromEmail: "anna@example.com",
  subject: "Отчёт",
  date: START_TIME - 3600000,
  ...over,
});
const ACCOUNTS = [
  acc(),
  acc({ id: "m2", label: "", email: "home@example.com", color: "" }),
  acc({ id: "m3", label: "Broken" }),
];
const INBOX = [
  {
    accountId: "m1",
    unseen: 3,
    items: [item(), item({ uid: 9, from: "Boris", subject: "", date: new Date("2026-03-01T08:00:00").getTime() })],
    error: null,
    checkedAt: START_TIME - 120000,
  },
  {
    accountId: "m3",
    unseen: 0,
    items: [],
    error: "Sign-in failed: Authentication failed.",
    checkedAt: START_TIME - 600000,
  },
];
const MESSAGE = {
  uid: 11,
  from: "Anna K.",
  fromEmail: "anna@example.com",
  replyTo: "help@example.com",
  to: "me@example.com",
  cc: "boss@example.com",
  date: START_TIME - 3600000,
  subject: "Отчёт за март",
  text: "Привет!\nОтчёт во вложении.",
  attachments: ["report.pdf"],
};

const texts = (sel) => h.page.$$eval(sel, (els) => els.map((e) => e.textContent));

async function openMail(answers = {}) {
  h = await s.open({ answers: { ...STILL, mail_accounts: ACCOUNTS, mail_inbox: INBOX, ...answers } });
  await expand();
  await h.page.keyboard.press("Alt+5");
  await h.until(async () => (await h.page.$(".mailbox")) !== null, "mail list");
}

describe("mail tab", () => {
  test("mailboxes with their messages, waiting and failing mailboxes, the check status and times", async () => {
    await openMail();
    assert.equal(await text(".mail .list-title"), "Непрочитанные · 3");
    assert.equal(await text(".mail-status"), "проверено 2 мин назад");
    assert.deepEqual(await texts(".mailbox-name"), ["Work", "home@example.com", "Broken"]);
    assert.deepEqual(await texts(".mailbox-count"), ["3"]);
    assert.deepEqual(await texts(".mail-from"), ["Anna", "Boris"]);
    assert.deepEqual(await texts(".mail-subject"), ["Отчёт", "(без темы)"]);
    assert.deepEqual(await texts(".mail-time"), ["09:00", "01.03"]);
    assert.equal(await h.page.getAttribute(".mail-row", "title"), "anna@example.com");
    assert.equal(await text('[data-account-id="m2"] .mailbox-note'), "проверяю…");
    assert.equal(await text('[data-account-id="m3"] .mailbox-error'), "Sign-in failed: Authentication failed.");
    const dots = await h.page.$$eval(".mailbox-head .dot", (els) => els.map((e) => e.style.background));
    assert.deepEqual(dots, ["rgb(34, 211, 238)", "rgb(79, 140, 255)", "rgb(34, 211, 238)"]);
    await h.page.click('[data-account-id="m1"] .mailbox-head .link');
    await h.until(async () => (await h.calls("mail_open")).length === 1, "webmail");
    assert.deepEqual((await h.calls("mail_open"))[0].args, { id: "m1" });
    // A search that matches nothing of a mailbox says so under it.
    await h.page.keyboard.type("boris");
    await h.until(async () => (await texts(".mail-from")).length === 1, "filtered");
    assert.deepEqual(await texts(".mail-from"), ["Boris"]);
    assert.ok((await texts(".mail-from mark")).length > 0);
  });

  test("the reader fetches the message, shows its head, attachments and text, and Escape goes back", async () => {
    await openMail({ mail_read: { __hold: true } });
    await h.page.click(".mail-row");
    await h.until(async () => (await h.page.$(".mail-reader")) !== null, "reader");
    assert.equal(await text(".reader-loading"), "Загружаю письмо…");
    assert.equal(await text(".reader-subject"), "Отчёт"); // the list item stands in
    assert.deepEqual((await h.calls("mail_read"))[0].args, { accountId: "m1", uid: 11, uidValidity: 77 });
    await h.settle("mail_read", MESSAGE);
    await h.until(async () => (await h.page.$(".reader-text")) !== null, "text");
    assert.equal(await text(".reader-subject"), "Отчёт за март");
    assert.equal(await text(".reader-from"), "Anna K. anna@example.com");
    assert.equal(await text(".reader-to"), "Кому: me@example.com · Копия: boss@example.com");
    assert.equal(await text(".reader-attachments"), " report.pdf");
    assert.equal(await h.page.getAttribute(".reader-attachments", "title"), "Вложения открываются в веб-почте");
    assert.equal(await text(".reader-text"), "Привет!\nОтчёт во вложении.");
    // Typed keys stay in the reader: no search opens.
    await h.page.keyboard.type("x");
    await h.settleUi();
    assert.equal((await h.page.$(".mail-reader")) !== null, true);
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".mail-reader")) === null, "back to the list");
    assert.equal(await h.pillState(), "expanded");
  });

  test("a failed read shows its text in place; an answer for a message no longer open is dropped", async () => {
    await openMail({ mail_read: { __hold: true } });
    await h.page.click(".mail-row");
    await h.until(async () => (await h.page.$(".reader-loading")) !== null, "loading");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".mail-reader")) === null, "closed");
    await h.page.click(".mail-row >> nth=1");
    await h.until(async () => (await h.calls("mail_read")).length === 2, "second read");
    await h.settle("mail_read", MESSAGE); // the first, stale
    await h.settleUi();
    assert.equal(await text(".reader-subject"), "(без темы)");
    await h.settle("mail_read", undefined, "The message is no longer in the unread list — refresh the list");
    await h.until(async () => (await h.page.$(".reader-error")) !== null, "error");
    assert.equal(await text(".reader-error"), "The message is no longer in the unread list — refresh the list");
  });

  test("reply opens the mail app with the reply address and subject; a refusal stays in the form", async () => {
    await openMail({ mail_read: MESSAGE, mail_compose: { __error: "Неверный адрес получателя" }, copy_text: null });
    await h.page.click(".mail-row");
    await h.until(async () => (await h.page.$(".reader-text")) !== null, "text");
    await h.page.click("button:has-text('Ответить')");
    await h.until(async () => (await h.page.$(".reply-form")) !== null, "form");
    assert.equal(
      await text(".reply-note"),
      "Ответ для help@example.com · тема «Re: Отчёт за март». Откроется в почтовой программе — проверь и отправь сам.",
    );
    assert.equal(await h.page.isDisabled("button:has-text('Ответить')"), true);
    assert.equal(await h.page.isDisabled(".reply-form button:has-text('Копировать')"), true);
    await h.page.fill(".reply-text", "Спасибо,\nпосмотрю.");
    await h.page.click(".reply-form button:has-text('Копировать')");
    await h.until(async () => (await h.calls("copy_text")).length === 1, "copied");
    assert.deepEqual((await h.calls("copy_text"))[0].args, { text: "Спасибо,\nпосмотрю." });
    await h.page.click("button:has-text('Открыть в почте')");
    await h.until(async () => (await h.page.$(".reply-form .form-error")) !== null, "refusal");
    assert.deepEqual((await h.calls("mail_compose"))[0].args, {
      to: "help@example.com",
      subject: "Re: Отчёт за март",
      body: "Спасибо,\nпосмотрю.",
    });
    assert.equal(await text(".reply-form .form-error"), "Неверный адрес получателя");
    assert.equal((await h.page.$(".reader-text")) !== null, true);
    await h.page.click(".reply-form button:has-text('Отмена')");
    await h.until(async () => (await h.page.$(".reply-form")) === null, "form closed");
  });

  test("check now waits for mail-changed; a message becomes a task note", async () => {
    await openMail({ mail_refresh: null });
    await h.page.click("button:has-text('Проверить сейчас')");
    await h.until(async () => (await text(".mail-status")) === "проверяю…", "checking");
    assert.equal(await h.page.isDisabled("button:has-text('Проверить сейчас')"), true);
    assert.equal((await h.calls("mail_refresh")).length, 1);
    await h.answer("mail_inbox", [{ ...INBOX[0], checkedAt: START_TIME }]);
    await h.clearCalls();
    await h.emit("mail-changed", null);
    await h.until(async () => (await text(".mail-status")) === "проверено только что", "checked");
    assert.equal((await h.calls("mail_accounts")).length, 1);
    assert.equal((await h.calls("mail_inbox")).length, 1);
    await h.page.hover(".mail-row");
    await h.page.click(".mail-row button:has-text('Сделать задачей')");
    await h.until(async () => (await h.page.$("[data-task-entry]")) !== null, "tasks tab");
    assert.equal(await h.page.inputValue("[data-task-entry]"), "Отчёт #Work ");
  });

  test("without mailboxes the tab points to the settings; new mail pops up a notice", async () => {
    h = await s.open({ answers: { ...STILL, get_config: {}, list_editors: [] } });
    await expand();
    await h.page.keyboard.press("Alt+5");
    await h.until(async () => (await h.page.$(".mail-empty")) !== null, "empty");
    assert.equal(await text(".mail-empty .empty-title"), "Почтовых ящиков пока нет.");
    await h.emit("mail-new", {
      accountId: "m1",
      items: [item({ from: "Vera", subject: "Срочно" }), item({ uid: 12 })],
      label: "Work",
    });
    await h.until(async () => (await text(".content .note-title")) === "Vera", "notice");
    await h.page.click(".mail-empty .btn");
    await h.until(async () => (await h.page.$(".set-foot")) !== null, "settings");
  });
});
