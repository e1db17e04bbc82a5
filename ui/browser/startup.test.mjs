import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, cmds, expand } = readers(s);
let h;

describe("start-up", () => {
  test("first hit rectangle is the compact pill and every event is followed", async () => {
    h = await s.open();
    await h.until(async () => (await cmds("get_due_tasks")) === 2, "reminders loaded twice");
    const all = await h.calls();
    const first = all.find((c) => c.cmd === "set_hit_rect");
    assert.deepEqual(first.args, { x: 318, y: 0, w: 64, h: 28 });
    assert.ok(
      all.every((c) => c.key === "launch-key"),
      "every call carries the launch key",
    );
    for (const cmd of [
      "get_status",
      "list_shots",
      "get_projects",
      "get_snippets",
      "get_tasks",
      "mail_accounts",
      "mail_inbox",
      "get_hosts",
    ]) {
      // The tabs' first loads come with the panel's code, after the first frame.
      await h.until(async () => (await cmds(cmd)) >= 1, cmd);
      assert.equal(await cmds(cmd), 1, cmd);
    }

    // Each event reaches its handler: the reloads it causes show it.
    const reloads = [
      ["shots-changed", null, "list_shots"],
      ["projects-changed", null, "get_projects"],
      ["config-changed", null, "get_status"],
      ["tasks-due", [], "get_due_tasks"],
      ["mail-changed", null, "mail_inbox"],
    ];
    for (const [event, payload, cmd] of reloads) {
      const before = await cmds(cmd);
      await h.emit(event, payload);
      await h.until(async () => (await cmds(cmd)) === before + 1, `${event} → ${cmd}`);
    }
    await h.clearCalls();
    await h.emit("sync-changed");
    await h.until(
      async () => (await cmds("get_hosts")) === 1 && (await cmds("get_status")) === 1,
      "sync-changed reloads",
    );

    await h.emit("vantle-offset", 100);
    await h.until(async () => (await h.lastRect())?.x === 418, "offset moves the hit rectangle");
    await h.emit("vantle-error", "Disk full");
    await h.until(async () => (await text(".peek .note-sub")) === "Disk full", "vantle-error shows");
    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) === "expanded", "vantle-toggle expands");
  });

  test("an event sent before the page started is delivered once it subscribes", async () => {
    h = await s.open({ early: [["vantle-error", "Early bird"]] });
    await h.until(async () => (await text(".peek .note-sub")) === "Early bird", "early event shown");
  });

  test("a start-up status with errors shows them once, joined", async () => {
    h = await s.open({ answers: { get_status: { lang: "ru", errors: ["A", "B"] } } });
    await h.until(async () => (await text(".peek .note-sub")) === "A · B", "status errors");
  });

  test("lists whose command is not built show an empty state, not an error", async () => {
    h = await s.open({ answers: { get_hosts: undefined, list_shots: { __error: "Access denied" } } });
    await h.until(async () => (await text(".peek .note-sub")) === "Access denied", "real failure is shown");
    await expand();
    await h.page.keyboard.press("Alt+6");
    await h.until(async () => (await text(".content .empty-title")) === "В этой сборке нет", "hosts empty state");
  });
});

describe("language", () => {
  test("follows the native language with exactly one reload", async () => {
    h = await s.open({ locale: "en-US" });
    await h.until(async () => (await h.page.evaluate(() => window.__fake?.loads)) === 2, "reloaded once");
    await h.until(async () => (await cmds("get_status")) > 0, "status after reload");
    await h.settleUi();
    await h.page.clock.runFor(1000);
    await h.settleUi();
    assert.equal(await h.page.evaluate(() => window.__fake.loads), 2);
    assert.equal(await h.page.evaluate(() => localStorage.getItem("vantle.lang")), "ru");
    assert.equal(await h.page.evaluate(() => document.documentElement.lang), "ru");
  });

  test("an English page stays English when the native side is English", async () => {
    h = await s.open({
      locale: "ru-RU",
      storage: { "vantle.lang": "en" },
      answers: { get_status: { lang: "en", errors: [] } },
    });
    await h.settleUi();
    await h.until(async () => (await h.page.getAttribute(".compact", "aria-label")) === "Open Vantle", "English label");
    assert.equal(await h.page.evaluate(() => window.__fake.loads), 1);
  });
});
