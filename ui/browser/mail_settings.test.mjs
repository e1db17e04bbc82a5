import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
const CONFIG = {
  mailIntervalMin: 3,
  mailNotify: true,
  mailPush: true,
  uiLang: "auto",
  projectRoots: [],
  scanDepth: 2,
  editor: "auto",
};
const acc = (over) => ({
  id: "m1",
  updated: 5,
  hash: "5555555555555555",
  label: "Work",
  email: "me@example.com",
  host: "imap.example.com",
  port: 0,
  username: "",
  webUrl: "",
  color: "#22d3ee",
  ...over,
});
const THREE = [
  acc(),
  acc({ id: "m2", label: "home@example.com", email: "home@example.com", username: "homer" }),
  acc({ id: "m3", label: "Old" }),
];

async function openSettings(answers = {}) {
  h = await s.open({ answers: { ...STILL, get_config: CONFIG, list_editors: [], mail_accounts: THREE, ...answers } });
  await expand();
  await h.page.keyboard.press("Control+Comma");
  await h.until(async () => (await h.page.$$(".mailbox-line")).length === 3, "mailboxes listed");
}

const lines = () => h.page.$$eval(".mailbox-line .grow", (els) => els.map((e) => e.textContent));

describe("mailbox settings", () => {
  test("the list, and adding a custom mailbox: the form's own check, the native refusal in place, then the list", async () => {
    await openSettings({ mail_save_account: { __error: "Sign-in failed: Authentication failed." } });
    assert.deepEqual(await lines(), ["Work · me@example.com", "home@example.com", "Old · me@example.com"]);
    await h.page.click("button:has-text('Добавить ящик')");
    await h.until(async () => (await h.page.$("[data-add-form]")) !== null, "add form");
    assert.match(await text("[data-add-form] .hint"), /пароль приложения/i);
    await h.page.selectOption("[data-add-form] select", { label: "Другой" });
    assert.equal(await text("[data-add-form] .hint"), "Свой почтовый сервер: IMAP по SSL, обычно порт 993.");
    await h.page.fill("[name=mail-email]", " box@corp.example ");
    await h.page.click("button:has-text('Проверить и добавить')");
    await h.until(
      async () => (await text("[data-add-form] .form-error")) === "Заполни почту, пароль и сервер",
      "own check",
    );
    assert.equal((await h.calls("mail_save_account")).length, 0);
    await h.page.fill("[name=mail-new-password]", "app pass");
    await h.page.fill("[name=mail-host]", " imap.corp.example ");
    await h.page.fill("[name=mail-port]", "abc");
    await h.page.fill("[name=mail-web]", "http://intranet.example/mail");
    await h.page.click("button:has-text('Проверить и добавить')");
    await h.until(
      async () => (await text("[data-add-form] .form-error")) === "Sign-in failed: Authentication failed.",
      "refusal",
    );
    const sent = (await h.calls("mail_save_account"))[0].args;
    assert.deepEqual(sent, {
      account: {
        id: "",
        email: "box@corp.example",
        label: "box@corp.example",
        host: "imap.corp.example",
        port: 993,
        username: "",
        webUrl: "http://intranet.example/mail",
        color: "#34d399",
      },
      password: "app pass",
    });
    assert.equal(await h.page.inputValue("[name=mail-host]"), " imap.corp.example "); // kept for a retry
    await h.answer("mail_save_account", { ...sent.account, id: "m4" });
    await h.answer("mail_accounts", [
      ...THREE,
      acc({ id: "m4", label: "box@corp.example", email: "box@corp.example", color: "#34d399" }),
    ]);
    await h.page.click("button:has-text('Проверить и добавить')");
    await h.until(async () => (await h.page.$$(".mailbox-line")).length === 4, "reloaded");
    assert.equal(await h.page.$("[data-add-form]"), null);
    assert.equal((await lines())[3], "box@corp.example");
  });

  test("a new password is proved with the mailbox as listed; Enter sends it", async () => {
    await openSettings({ mail_update_password: { __hold: true } });
    await h.page.click('[data-mailbox="m2"] [aria-label="Обновить пароль"]');
    await h.until(async () => (await h.page.$('[data-password-form="m2"]')) !== null, "password form");
    assert.equal(await text('[data-password-form="m2"] .hint'), "homer · imap.example.com:993");
    assert.equal(
      await h.page.getAttribute('[data-mailbox="m2"] [aria-label="Обновить пароль"]', "aria-expanded"),
      "true",
    );
    assert.equal(await h.page.isDisabled("button:has-text('Проверить и сохранить')"), true);
    assert.equal(await h.page.$("button:has-text('Добавить ящик')"), null);
    await h.page.fill("[name=mail-password]", "new pass");
    await h.page.press("[name=mail-password]", "Enter");
    await h.until(async () => (await h.calls("mail_update_password")).length === 1, "sent");
    assert.deepEqual((await h.calls("mail_update_password"))[0].args, { account: THREE[1], password: "new pass" });
    assert.equal(await text('[data-password-form="m2"] .actions .muted'), " Проверяю вход…");
    await h.settle("mail_update_password", undefined, "The mailbox settings changed. Reopen the mail settings");
    await h.until(async () => (await text('[data-password-form="m2"] .form-error')) !== null, "error");
    assert.equal(
      await text('[data-password-form="m2"] .form-error'),
      "The mailbox settings changed. Reopen the mail settings",
    );
    await h.answer("mail_update_password", null);
    await h.page.click("button:has-text('Проверить и сохранить')");
    await h.until(async () => (await h.page.$('[data-password-form="m2"]')) === null, "closed");
  });

  test("deleting takes two clicks; another mailbox's key disarms it; deleting closes that mailbox's password form", async () => {
    await openSettings({ mail_delete_account: null });
    await h.page.click('[data-mailbox="m3"] [aria-label="Удалить ящик"]');
    assert.equal(await text('[data-mailbox="m3"] .btn.danger'), "Нажми ещё раз — удалить");
    await h.page.click('[data-mailbox="m1"] [aria-label="Обновить пароль"]');
    await h.until(async () => (await h.page.$('[data-mailbox="m3"] .btn.danger')) === null, "disarmed");
    await h.page.click('[data-mailbox="m1"] [aria-label="Удалить ящик"]');
    await h.answer("mail_accounts", THREE.slice(1));
    await h.page.click('[data-mailbox="m1"] .btn.danger');
    await h.until(async () => (await h.page.$$(".mailbox-line")).length === 2, "reloaded");
    assert.deepEqual(
      (await h.calls("mail_delete_account")).map((c) => c.args),
      [{ id: "m1" }],
    );
    assert.equal(await h.page.$('[data-password-form="m1"]'), null);
  });

  test("the mail switches edit the working copy; the interval shows only without Instant", async () => {
    await openSettings({ save_config: null });
    assert.equal(await h.page.$("select[aria-label='Проверять почту']"), null);
    await h.page.click("[role=switch][aria-label='Мгновенно']");
    await h.until(async () => (await h.page.$("select[aria-label='Проверять почту']")) !== null, "interval row");
    await h.page.selectOption("select[aria-label='Проверять почту']", { label: "15 мин" });
    await h.page.click("[role=switch][aria-label='Показывать новые письма']");
    assert.equal((await h.calls("save_config")).length, 0);
    await h.page.click(".set-foot .btn.primary");
    await h.until(async () => (await h.calls("save_config")).length === 1, "saved");
    const cfg = (await h.calls("save_config"))[0].args.cfg;
    assert.deepEqual([cfg.mailPush, cfg.mailIntervalMin, cfg.mailNotify], [false, 15, false]);
  });
});
