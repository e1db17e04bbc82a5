import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
// A configuration as get_config answers it: all 30 keys.
const CONFIG = {
  hotkeyToggle: "Alt+Backquote",
  hotkeyScreenshot: "Alt+S",
  hotkeyTask: "Alt+N",
  projectRoots: ["C:\\src"],
  scanDepth: 2,
  editor: "code",
  retentionHours: 48,
  captureAllClipboardImages: false,
  autostart: true,
  reduceMotion: false,
  monitor: "cursor",
  updateSource: "D:\\builds",
  updateFeed: "https://updates.example/feed.json",
  reminderSound: true,
  reminderVolume: 0.6,
  mailIntervalMin: 3,
  mailNotify: true,
  mailPush: true,
  aiConnections: [
    { id: "c1", name: "x", kind: "openai", baseUrl: "https://a", model: "m", priceIn: 0, priceOut: 0, currency: "$" },
  ],
  aiActive: "c1",
  voiceEnabled: false,
  voiceHotkey: "Alt+Q",
  voiceEngine: "local",
  voiceModel: "base",
  voiceLang: "",
  voiceCloudPreset: "groq",
  voiceCloudBase: "https://api.groq.com/openai/v1",
  voiceCloudModel: "whisper-large-v3-turbo",
  uiLang: "auto",
  syncServer: "https://sync.example",
};
const EDITORS = [{ name: "Visual Studio Code", path: "C:\\Code\\Code.exe", light: false }];

async function openSettings(answers = {}) {
  h = await s.open({
    answers: { ...STILL, get_config: CONFIG, list_editors: EDITORS, suspend_hotkeys: null, ...answers },
  });
  await expand();
  await h.page.keyboard.press("Control+Comma");
  await h.until(async () => (await h.page.$(".set-foot")) !== null, "settings loaded");
}

const suspends = async () => (await h.calls("suspend_hotkeys")).map((c) => c.args.on);
const toggleLabel = "Изменить сочетание: Показать / скрыть Vantle";

describe("shortcut capture", () => {
  test("records by key code, ignores plain keys, pairs suspend_hotkeys true/false, Escape keeps the screen", async () => {
    await openSettings();
    assert.equal(await text(".shortcut-text"), "Alt + ` (Ё)");
    await h.page.click(`[aria-label="${toggleLabel}"]`);
    await h.until(async () => (await suspends()).length === 1, "suspended");
    assert.equal(await text(".shortcut.capturing .shortcut-text"), "Нажми сочетание… (Esc — отмена)");
    await h.page.keyboard.press("Shift");
    await h.page.keyboard.press("k");
    await h.settleUi();
    assert.deepEqual(await suspends(), [true], "still capturing");
    await h.page.keyboard.press("Control+Shift+KeyK");
    await h.until(async () => (await suspends()).length === 2, "resumed");
    assert.deepEqual(await suspends(), [true, false]);
    assert.equal(await text(".shortcut-text"), "Ctrl + Shift + K");

    await h.page.click(`[aria-label="${toggleLabel}"]`);
    await h.until(async () => (await suspends()).length === 3, "suspended again");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await suspends()).length === 4, "Escape ends the capture");
    assert.notEqual(await h.page.$(".set-foot"), null, "Escape did not leave the settings screen");
    assert.equal(await text(".shortcut-text"), "Ctrl + Shift + K");

    // F-keys need no modifier.
    await h.page.click(`[aria-label="${toggleLabel}"]`);
    await h.page.keyboard.press("F9");
    await h.until(async () => (await text(".shortcut-text")) === "F9", "F9 recorded");
    assert.deepEqual(await suspends(), [true, false, true, false, true, false]);
  });

  test("leaving the screen in the middle of a capture turns the shortcuts back on", async () => {
    await openSettings();
    await h.page.click(`[aria-label="${toggleLabel}"]`);
    await h.until(async () => (await suspends()).length === 1, "suspended");
    await h.page.click(".back-btn");
    await h.until(async () => (await h.page.$(".set-foot")) === null, "left the screen");
    await h.until(async () => (await suspends()).length === 2, "resumed on leaving");
    assert.deepEqual(await suspends(), [true, false]);
  });
});

describe("settings screen", () => {
  test("the footer is opaque, never covers a focused control and ends flush with the panel", async () => {
    await openSettings();
    const panel = ".pill .layer.on .panel";
    assert.equal(
      await h.page.$eval(".set-foot", (f) => getComputedStyle(f).backgroundColor),
      "rgb(17, 23, 34)",
      "no content shows through",
    );
    // Every control the footer hides, focused, scrolls clear of it.
    await h.page.$eval(panel, (p) => (p.scrollTop = 0));
    const covered = await h.page.evaluate((sel) => {
      const p = document.querySelector(sel);
      const foot = document.querySelector(".set-foot");
      const out = [];
      const controls = [...p.querySelectorAll("button, input, select")].filter(
        (el) => !foot.contains(el) && el.getClientRects().length,
      );
      for (const el of controls) {
        p.scrollTop = 0;
        const top = foot.getBoundingClientRect().top;
        const r = el.getBoundingClientRect();
        if (r.bottom <= top || r.top >= p.getBoundingClientRect().bottom) continue; // not behind it
        el.focus(); // scrolls at once; the page's frames are held by the test clock
        if (el.getBoundingClientRect().bottom > foot.getBoundingClientRect().top + 0.5)
          out.push(el.getAttribute("aria-label") || el.textContent.trim() || el.tagName);
      }
      return { checked: controls.length, out };
    }, panel);
    assert.ok(covered.checked > 0);
    assert.deepEqual(covered.out, []);
    // At the end no strip stays under the footer.
    const gap = await h.page.$eval(panel, (p) => {
      p.scrollTop = p.scrollHeight;
      return p.getBoundingClientRect().bottom - document.querySelector(".set-foot").getBoundingClientRect().bottom;
    });
    assert.ok(Math.abs(gap) <= 1, `a ${gap}px strip under the footer`);
  });

  test("Save sends all 30 keys: edits, a hand-typed value kept, keys without controls unchanged, empty editor as auto", async () => {
    await openSettings({ save_config: null });
    // The custom editor "code" shows in its text field.
    assert.equal(await h.page.inputValue('input[name="editor"]'), "code");
    // 48 h is not among the choices: shown first, disabled.
    const first = await h.page.$eval('select[aria-label="Хранить незакреплённые"] option', (o) => [
      o.textContent,
      o.disabled,
    ]);
    assert.deepEqual(first, ["48", true]);
    await h.page.selectOption('select[aria-label="Язык интерфейса"]', { label: "English" });
    await h.page.click('[role="switch"][aria-label="Запускать вместе с Windows"]');
    await h.page.click('[aria-label="Отключить глобальную клавиша"]').catch(() => {});
    await h.page.click('[aria-label="Отключить глобальную клавишу"]');
    await h.page.fill('input[name="editor"]', "  ");
    await h.page.click('[role="switch"][aria-label="Звук напоминаний"]');
    assert.equal(await h.page.$('input[aria-label="Громкость"]'), null, "volume hidden with the sound off");
    await h.page.click(".set-foot .btn.primary");
    await h.until(async () => (await h.calls("save_config")).length === 1, "saved");
    const cfg = (await h.calls("save_config"))[0].args.cfg;
    assert.deepEqual(Object.keys(cfg).sort(), Object.keys(CONFIG).sort());
    assert.equal(Object.keys(cfg).length, 30);
    assert.deepEqual(cfg, {
      ...CONFIG,
      uiLang: "en",
      autostart: false,
      hotkeyTask: "",
      editor: "auto",
      reminderSound: false,
    });
    await h.until(async () => (await text(".content .note-title")) === "Настройки сохранены", "saved note");
    assert.equal(await h.page.$(".set-foot"), null, "back on the shots tab");
    assert.ok((await h.calls("get_status")).length >= 2, "status reloaded");
  });

  test("a refused save shows the native text above the footer and keeps the working copy", async () => {
    const refusal = "Два действия назначены на одно сочетание клавиш";
    await openSettings({ save_config: { __error: refusal } });
    await h.page.selectOption('select[aria-label="Глубина поиска"]', { label: "4" });
    await h.page.click(".set-foot .btn.primary");
    await h.until(async () => (await text(".save-error")) === refusal, "refusal shown");
    assert.equal((await h.calls("save_config"))[0].args.cfg.scanDepth, 4, "numbers stay numbers");
    assert.notEqual(await h.page.$(".set-foot"), null);
    await h.answer("save_config", null);
    await h.page.click(".set-foot .btn.primary");
    await h.until(async () => (await h.calls("save_config")).length === 2, "saved again");
    assert.equal((await h.calls("save_config"))[1].args.cfg.scanDepth, 4);
  });

  test("Add folder without a folder picker in this build says so; a picked folder is added once", async () => {
    await openSettings();
    await h.page.click('.roots .btn:has-text("Добавить папку")');
    await h.until(
      async () => (await text(".content .note-title"))?.startsWith("Выбор папки пока недоступен"),
      "notice",
    );
    await h.answer("pick_folder", "C:\\src");
    await h.page.click('.roots .btn:has-text("Добавить папку")');
    await h.answer("pick_folder", "D:\\work");
    await h.page.click('.roots .btn:has-text("Добавить папку")');
    await h.until(async () => (await h.page.$$(".root")).length === 2, "one folder added");
    assert.deepEqual(await h.page.$$eval(".root .mono", (x) => x.map((e) => e.textContent)), ["C:\\src", "D:\\work"]);
  });
});
