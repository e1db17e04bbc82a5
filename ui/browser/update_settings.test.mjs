import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS } from "./harness.mjs";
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
  updateSource: "D:\\builds",
  updateFeed: "https://updates.example/feed.json",
  reminderSound: false,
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
  voiceCloudBase: "https://api.groq.com/openai/v1",
  voiceCloudModel: "whisper-large-v3-turbo",
  uiLang: "auto",
  syncServer: "",
};
const INFO = {
  version: "1.4.2",
  kind: "installer",
  feed: "https://updates.example/feed.json",
  source: "D:\\builds",
  local: null,
  lastError: null,
};

async function openSettings({ info = INFO, answers = {}, lang = "en" } = {}) {
  h = await s.open({
    storage: { "vantle.lang": lang },
    answers: {
      get_status: { ...BASE_ANSWERS.get_status, lang, reduceMotion: true },
      get_config: CONFIG,
      list_editors: [],
      ...(info === null ? {} : { update_info: info }),
      ...answers,
    },
  });
  await expand();
  await h.page.keyboard.press("Control+Comma");
  await h.until(async () => (await h.page.$(".set-foot")) !== null, "settings loaded");
}

const section = () => h.page.$(".update-section");
const button = () =>
  h.page.$eval(".update-btn", (b) => ({
    text: b.textContent.trim(),
    disabled: b.disabled,
    primary: b.classList.contains("primary"),
    spin: b.querySelector(".icon.spin") !== null,
  }));
const status = () =>
  h.page
    .$eval(".update-status", (e) => ({ text: e.textContent, error: e.classList.contains("save-error") }))
    .catch(() => null);

describe("update settings", () => {
  test("shows the version and kind, checks, and says when the latest version is installed (as an error)", async () => {
    await openSettings({ answers: { check_update: { __hold: true } } });
    await h.until(async () => (await section()) !== null, "section shown");
    assert.equal(await text(".update-section .set-head"), "App");
    assert.equal(await text(".update-version"), "Vantle 1.4.2");
    assert.equal(await text(".update-kind"), "installed");
    assert.deepEqual(await button(), { text: "Check", disabled: false, primary: false, spin: false });
    // It is the last section of the screen.
    assert.equal(
      await h.page.evaluate(() => [...document.querySelectorAll(".settings .set-head")].pop().textContent),
      "App",
    );

    await h.page.click(".update-btn");
    await h.until(async () => (await button()).text === "Checking…", "checking");
    assert.deepEqual(await button(), { text: "Checking…", disabled: true, primary: false, spin: true });
    assert.deepEqual(await status(), { text: "Checking…", error: false });
    await h.settle("check_update", null);
    await h.until(async () => (await status())?.text === "The latest version is installed", "latest");
    assert.deepEqual(await status(), { text: "The latest version is installed", error: true });
    assert.deepEqual(await button(), { text: "Check", disabled: false, primary: false, spin: false });
    assert.equal((await h.calls("update_info")).length, 1, "a check does not re-read the information");
  });

  test("a feed update with notes installs through install_update and stays busy", async () => {
    await openSettings({
      answers: { check_update: { version: "2.0.0", notes: "Faster start" }, install_update: { __hold: true } },
    });
    await h.until(async () => (await section()) !== null, "section shown");
    await h.page.click(".update-btn");
    await h.until(async () => (await button()).text === "Update to 2.0.0", "offered");
    assert.equal(await text(".update-notes"), "What’s new: Faster start");
    assert.equal(await text(".update-kind"), "installed · Update to 2.0.0");
    assert.equal((await button()).primary, true);
    await h.page.click(".update-btn");
    await h.until(async () => (await button()).text === "Updating…", "updating");
    assert.deepEqual(await button(), { text: "Updating…", disabled: true, primary: true, spin: true });
    await h.settle("install_update", null);
    await h.until(async () => (await status())?.text === "Downloading and installing…", "success message");
    assert.deepEqual(await status(), { text: "Downloading and installing…", error: false });
    assert.deepEqual(await button(), { text: "Updating…", disabled: true, primary: true, spin: true });
    assert.equal((await h.calls("apply_local_update")).length, 0);
  });

  test("a newer local build is offered at once and installs through apply_local_update; a failure frees the button", async () => {
    await openSettings({
      info: { ...INFO, kind: "portable", local: "1.5.0" },
      answers: { apply_local_update: { __error: "The installer failed the signature check: нет файла .sig" } },
    });
    await h.until(async () => (await section()) !== null, "section shown");
    assert.equal(await text(".update-kind"), "running without installation · Update to 1.5.0");
    assert.deepEqual(await button(), { text: "Update to 1.5.0", disabled: false, primary: true, spin: false });
    await h.page.click(".update-btn");
    await h.until(async () => (await status())?.error === true, "failure shown");
    assert.equal((await status()).text, "The installer failed the signature check: нет файла .sig");
    assert.deepEqual(await button(), { text: "Update to 1.5.0", disabled: false, primary: true, spin: false });
    assert.equal((await h.calls("check_update")).length, 0);
    assert.equal((await h.calls("install_update")).length, 0);
    assert.equal((await h.calls("apply_local_update")).length, 1);

    await h.answer("apply_local_update", null);
    await h.page.click(".update-btn");
    await h.until(async () => (await status())?.text === "Installing the new version and restarting…", "installing");
    assert.deepEqual(await button(), { text: "Updating…", disabled: true, primary: true, spin: true });
  });

  test("managed installation: its label and a disabled Check", async () => {
    await openSettings({ info: { ...INFO, kind: "managed" } });
    await h.until(async () => (await section()) !== null, "section shown");
    assert.equal(await text(".update-kind"), "managed MSI installation");
    assert.deepEqual(await button(), { text: "Check", disabled: true, primary: false, spin: false });
  });

  test("the swap script's failure from an earlier run, in Russian", async () => {
    await openSettings({
      lang: "ru",
      info: { ...INFO, kind: "legacy", lastError: "Installer exit code: 2" },
      answers: { check_update: { __error: "Не удалось проверить обновления: timeout" } },
    });
    await h.until(async () => (await section()) !== null, "section shown");
    assert.equal(await text(".update-section .set-head"), "Приложение");
    assert.equal(await text(".update-kind"), "старая установка — «Обновить» переведёт на установщик");
    assert.equal(await text(".update-last-error"), "Не удалось установить обновление: Installer exit code: 2");
    assert.equal((await button()).text, "Проверить");
    await h.page.click(".update-btn");
    await h.until(async () => (await status())?.error === true, "check failed");
    assert.equal((await status()).text, "Не удалось проверить обновления: timeout");
  });

  test("update_info failing: an error notice and no section; a build without the command: neither", async () => {
    await openSettings({ answers: { update_info: { __error: "disk on fire" } } });
    await h.until(async () => (await text(".content .note-sub")) === "disk on fire", "error shown");
    assert.equal(await section(), null);
    await h.page.context().close();
    s.h = null;

    await openSettings({ info: null });
    await h.until(async () => (await h.calls("update_info")).length === 1, "asked");
    await h.settleUi();
    assert.equal(await section(), null);
    assert.equal(await text(".content .note-sub"), null);
  });
});
