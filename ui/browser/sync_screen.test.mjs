import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS, START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const CONFIG = {
  hotkeyToggle: "Alt+Backquote",
  hotkeyScreenshot: "Alt+S",
  hotkeyTask: "Alt+N",
  projectRoots: [],
  scanDepth: 2,
  editor: "auto",
  retentionHours: 24,
  captureAllClipboardImages: false,
  autostart: true,
  reduceMotion: false,
  monitor: "cursor",
  updateSource: "",
  updateFeed: "",
  reminderSound: true,
  reminderVolume: 0.6,
  mailIntervalMin: 3,
  mailNotify: true,
  mailPush: true,
  aiConnections: [],
  aiActive: "",
  voiceEnabled: false,
  voiceHotkey: "Alt+Q",
  voiceEngine: "local",
  voiceModel: "base",
  voiceLang: "",
  voiceCloudPreset: "groq",
  voiceCloudBase: "",
  voiceCloudModel: "",
  uiLang: "auto",
  syncServer: "",
};

const OUT = {
  loggedIn: false,
  localProfile: true,
  hasConflicts: false,
  email: "",
  available: true,
  state: "idle",
  lastSync: null,
  error: null,
};
const IN = { ...OUT, loggedIn: true, localProfile: false, email: "user@example.com" };
const DEVICES = [
  { id: "d1", name: "WORK-PC", created: 1, last_seen: START_TIME - 5 * 60_000, current: true },
  { id: "d2", name: "HOME-PC", created: 1, last_seen: START_TIME - 3 * 3_600_000, current: false },
];
const ACCOUNT = {
  email: "user@example.com",
  devices: 2,
  maxDevices: 5,
  bytesUsed: 5 * 1024 * 1024,
  maxBytes: 1024 ** 3,
};

async function openSettings(answers = {}) {
  h = await s.open({
    answers: {
      get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true },
      get_config: CONFIG,
      list_editors: [],
      suspend_hotkeys: null,
      ...answers,
    },
  });
  await expand();
  await h.page.keyboard.press("Control+Comma");
  await h.until(async () => (await h.page.$(".set-foot")) !== null, "settings loaded");
}

const block = () => h.page.$(".sync-block");
const blockText = () => text(".sync-block");
const argsOf = async (cmd) => (await h.calls(cmd)).map((c) => c.args);
const click = (sel) => h.page.click(`.sync-block ${sel}`);
const fill = (name, v) => h.page.fill(`.sync-block input[name="sync-${name}"]`, v);

describe("sync screen, signed out", () => {
  test("without a sync service there is no sync heading at all", async () => {
    await openSettings({ sync_status: { ...OUT, available: false } });
    await h.until(async () => (await h.calls("sync_status")).length === 1, "status asked");
    await h.settleUi();
    assert.equal(await block(), null);
    assert.ok(!(await text(".settings")).includes("Синхронизация"));
  });

  test("sign-up: the invite field until the mode is known, mismatches sent nowhere, success shows the account", async () => {
    await openSettings({
      sync_status: OUT,
      sync_registration: { __hold: true },
      sync_devices: DEVICES,
      sync_account: ACCOUNT,
    });
    await h.until(async () => (await blockText())?.startsWith("Синхронизация"), "block shown");
    assert.equal(await h.page.$(".sync-block .sync-return"), null, "already in the local profile");
    assert.ok(await h.page.isDisabled(".sync-submit"), "nothing typed: no submit");

    await h.page.selectOption('.sync-block select[aria-label="Действие с аккаунтом"]', { label: "Создать аккаунт" });
    await h.until(async () => (await h.calls("sync_registration")).length === 1, "registration asked");
    assert.notEqual(await h.page.$('.sync-block input[name="sync-invite"]'), null, "invite field before the answer");
    const placeholder = await h.page.getAttribute('.sync-block input[name="sync-invite"]', "placeholder");
    assert.match(placeholder, /^Код приглашения, например [A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    await h.settle("sync_registration", "open");
    await h.until(async () => (await h.page.$('.sync-block input[name="sync-invite"]')) === null, "invite field gone");

    await fill("email", " User@Example.com ");
    await fill("password", "correct horse 1");
    await fill("password2", "correct horse 2");
    await fill("recovery", "a long recovery phrase");
    await fill("recovery2", "a long recovery phrase");
    await click(".sync-submit");
    await h.until(async () => (await text(".sync-block .sync-error")) === "Пароли не совпадают", "mismatch");
    await fill("password2", "correct horse 1");
    await fill("recovery2", "another phrase");
    await click(".sync-submit");
    await h.until(
      async () => (await text(".sync-block .sync-error")) === "Ключи восстановления не совпадают",
      "key mismatch",
    );
    assert.equal((await h.calls("sync_register")).length, 0);

    await fill("recovery2", "a long recovery phrase");
    await h.answer("sync_register", { __hold: true });
    await click(".sync-submit");
    await h.until(async () => (await text(".sync-block .sync-submit"))?.includes("Создаю аккаунт…"), "busy text");
    assert.ok(await h.page.isDisabled(".sync-submit"));
    await h.settle("sync_register", IN);
    await h.until(async () => (await blockText())?.includes("user@example.com"), "signed in");
    assert.deepEqual(await argsOf("sync_register"), [
      { email: " User@Example.com ", password: "correct horse 1", recovery: "a long recovery phrase", invite: "" },
    ]);
    await h.until(async () => (await h.page.$$(".sync-block .sync-device")).length === 2, "devices listed");
  });

  test("a refused sign-in shows the native text and keeps what was typed; recovery sends the new password", async () => {
    await openSettings({
      sync_status: { ...OUT, localProfile: false },
      sync_login: { __error: "Wrong email or password" },
    });
    await h.until(async () => (await block()) !== null, "block shown");
    await fill("email", "user@example.com");
    await fill("password", "nope");
    await click(".sync-submit");
    await h.until(async () => (await text(".sync-block .sync-error")) === "Wrong email or password", "refusal shown");
    assert.equal(await h.page.inputValue('.sync-block input[name="sync-password"]'), "nope");
    assert.deepEqual(await argsOf("sync_login"), [{ email: "user@example.com", password: "nope" }]);

    await h.page.selectOption('.sync-block select[aria-label="Действие с аккаунтом"]', { label: "Забыл пароль" });
    assert.equal(await text(".sync-block .sync-error"), null, "changing the mode clears the error");
    assert.equal(await h.page.getAttribute('.sync-block input[name="sync-password"]', "placeholder"), "Новый пароль");
    await fill("recovery", "a long recovery phrase");
    await fill("password", "brand new password");
    await fill("password2", "brand new passwort");
    await click(".sync-submit");
    await h.until(async () => (await text(".sync-block .sync-error")) === "Новые пароли не совпадают", "mismatch");
    await fill("password2", "brand new password");
    await h.answer("sync_recover", IN);
    await h.answer("sync_devices", []);
    await h.answer("sync_account", { __error: "Not signed in" });
    await click(".sync-submit");
    await h.until(async () => (await h.calls("sync_recover")).length === 1, "recover sent");
    assert.deepEqual(await argsOf("sync_recover"), [
      { email: "user@example.com", recovery: "a long recovery phrase", password: "brand new password" },
    ]);
    await h.until(async () => (await h.page.$(".sync-block .sync-state")) !== null, "signed-in view");
    assert.equal(await h.page.$(".sync-block .sync-account"), null, "no account box when it fails");
  });

  test("in an account folder while signed out, returning to local data signs out on the second click", async () => {
    await openSettings({ sync_status: { ...OUT, localProfile: false }, sync_logout: null });
    await h.until(async () => (await block()) !== null, "block shown");
    await click(".sync-return");
    assert.equal(await text(".sync-block .sync-return"), "Точно выйти?");
    assert.equal((await h.calls("sync_logout")).length, 0);
    await click(".sync-return");
    await h.until(async () => (await h.calls("sync_logout")).length === 1, "signed out");
  });
});

describe("sync screen, signed in", () => {
  const signedIn = (extra = {}) =>
    openSettings({
      sync_status: { ...IN, lastSync: START_TIME - 2 * 60_000 },
      sync_devices: DEVICES,
      sync_account: ACCOUNT,
      sync_now: null,
      sync_revoke: null,
      sync_logout: null,
      ...extra,
    });

  test("state line, account box and devices; the state follows sync-status events", async () => {
    await signedIn();
    await h.until(async () => (await text(".sync-block .sync-state-text")) === "Синхронизировано 2 мин назад", "state");
    await h.until(async () => (await text(".sync-block .sync-account-line")) !== null, "account box");
    assert.equal(await text(".sync-block .sync-account-line"), "ПК: 2 из 5 · место: 5 МБ из 1 ГБ");
    await h.until(async () => (await h.page.$$(".sync-block .sync-device")).length === 2, "devices");
    const lines = await h.page.$$eval(".sync-block .sync-device", (ds) => ds.map((d) => d.textContent));
    assert.deepEqual(lines, ["WORK-PC · это устройство", "HOME-PC · 3 ч назад"]);
    assert.equal(await h.page.$$eval(".sync-block .sync-device .icon-btn", (b) => b.length), 1, "no trash for this PC");

    await h.emit("sync-status", { ...IN, state: "offline", error: "Нет связи с сервером: timeout" });
    await h.until(
      async () =>
        (await text(".sync-block .sync-state-text")) === "Нет связи с сервером — изменения уйдут, когда она появится",
      "offline sentence",
    );
    assert.notEqual(await h.page.$(".sync-block .sync-state.offline"), null);
    await h.until(async () => (await h.calls("sync_account")).length >= 2, "account reloaded on a state change");
    await h.emit("sync-status", { ...IN, state: "error", error: "Место в облаке закончилось" });
    await h.until(
      async () => (await text(".sync-block .sync-state-text")) === "Ошибка: Место в облаке закончилось",
      "error",
    );

    await click('[aria-label="Синхронизировать сейчас"]');
    await h.until(async () => (await h.calls("sync_now")).length === 1, "sync now");
  });

  test("disconnecting a device and signing out take two clicks", async () => {
    await signedIn();
    await h.until(async () => (await h.page.$$(".sync-block .sync-device")).length === 2, "devices");
    await click('[aria-label="Отключить устройство"]');
    await h.until(
      async () => (await h.page.$('.sync-block [aria-label="Нажми ещё раз — отключить"]')) !== null,
      "armed",
    );
    assert.ok((await blockText()).includes("Нажми ещё раз — отключить"));
    assert.equal((await h.calls("sync_revoke")).length, 0);
    await h.answer("sync_devices", [DEVICES[0]]);
    await click('[aria-label="Нажми ещё раз — отключить"]');
    await h.until(async () => (await h.page.$$(".sync-block .sync-device")).length === 1, "reloaded");
    assert.deepEqual(await argsOf("sync_revoke"), [{ id: "d2" }]);

    const signOut = '.sync-state .btn:has-text("Выйти")';
    await h.page.click(`.sync-block ${signOut}`);
    await h.until(async () => (await text(".sync-block .sync-armed")) === "Точно выйти?", "armed sign-out");
    await h.page.click('.sync-block .sync-state .btn:has-text("Точно выйти?")');
    await h.until(async () => (await h.calls("sync_logout")).length === 1, "signed out");
    await h.until(async () => (await h.page.$$(".sync-block .sync-device")).length === 0, "device list emptied");
  });

  test("copying local records: armed first, then busy, then the note; a failure goes to the notification", async () => {
    await signedIn({
      sync_import_local: { __hold: true },
      sync_status: { ...IN, hasConflicts: true },
      sync_open_conflicts: null,
    });
    await h.until(async () => (await h.page.$(".sync-block .sync-import")) !== null, "shown");
    await click(".sync-import");
    assert.equal((await text(".sync-block .sync-import")).trim(), "Подтвердить копирование в этот аккаунт");
    assert.equal((await h.calls("sync_import_local")).length, 0);
    await click(".sync-import");
    await h.until(async () => (await text(".sync-block .sync-busy")) === "Копирую задачи и шаблоны…", "busy");
    assert.ok(await h.page.isDisabled(".sync-block .sync-import"));
    await h.settle("sync_import_local", null);
    await h.until(
      async () =>
        (await text(".sync-block .sync-note")) === "Локальные задачи и шаблоны добавлены. Дождись синхронизации.",
      "note",
    );
    assert.equal(await text(".sync-block .sync-busy"), null);

    await h.answer("sync_import_local", { __error: "Войди в облачный аккаунт" });
    await click(".sync-import");
    await click(".sync-import");
    await h.until(async () => (await text(".content .note-sub")) === "Войди в облачный аккаунт", "error notification");

    await click(".sync-conflicts");
    await h.until(async () => (await h.calls("sync_open_conflicts")).length === 1, "conflicts opened");
  });

  test("password change: mismatch stays local, a refusal keeps the form, success closes it", async () => {
    await signedIn({ sync_password: { __error: "Wrong password" } });
    await h.until(async () => (await h.page.$(".sync-block .sync-password-open")) !== null, "shown");
    await click(".sync-password-open");
    const change = ".sync-password .btn.primary";
    assert.ok(await h.page.isDisabled(`.sync-block ${change}`), "empty: disabled");
    await fill("old", "old password!");
    await fill("next", "new password 1");
    await fill("next2", "new password 2");
    await click(change);
    await h.until(async () => (await text(".sync-block .sync-note")) === "Новые пароли не совпадают", "mismatch");
    assert.equal((await h.calls("sync_password")).length, 0);
    await fill("next2", "new password 1");
    await click(change);
    await h.until(async () => (await text(".sync-block .sync-note")) === "Wrong password", "refusal");
    assert.notEqual(await h.page.$(".sync-block .sync-password"), null, "form stays open");
    await h.answer("sync_password", null);
    await click(change);
    await h.until(
      async () =>
        (await text(".sync-block .sync-note")) === "Пароль изменён. На других ПК войди заново с новым паролем.",
      "changed",
    );
    assert.equal(await h.page.$(".sync-block .sync-password"), null, "form closed");
    assert.deepEqual((await argsOf("sync_password")).at(-1), { old: "old password!", new: "new password 1" });
  });
});
