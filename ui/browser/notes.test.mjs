import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, cmds, expand } = readers(s);
let h;

describe("notifications", () => {
  test("an error stays 4,500 ms; a plain notification 2,200 ms", async () => {
    h = await s.open({
      answers: { list_shots: [{ path: "/home/u/screens/shot-1.png", modified: START_TIME }], copy_shot: null },
    });
    await h.settleUi();
    await h.emit("vantle-error", "Boom");
    await h.until(async () => (await h.pillState()) === "peek", "peek");
    await h.runFor(4499);
    await h.settleUi();
    assert.equal(await h.pillState(), "peek");
    await h.runFor(1);
    await h.until(async () => (await h.pillState()) === "compact", "error ends at 4,500 ms");

    await expand();
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await text(".content .note-title")) === "Скрин скопирован", "copied note");
    await h.runFor(2199);
    await h.settleUi();
    assert.equal(await text(".content .note-title"), "Скрин скопирован");
    await h.runFor(1);
    await h.until(async () => (await text(".content .note-title")) === null, "note ends at 2,200 ms");
  });

  test("a second notification replaces the first and keeps its full time", async () => {
    h = await s.open();
    await h.emit("vantle-error", "First");
    await h.runFor(1000);
    await h.emit("vantle-error", "Second");
    await h.until(async () => (await text(".peek .note-sub")) === "Second", "second shown");
    await h.runFor(4000);
    await h.settleUi();
    assert.equal(await text(".peek .note-sub"), "Second");
    await h.runFor(500);
    await h.until(async () => (await h.pillState()) === "compact", "ends after its own 4,500 ms");
  });

  test("a due meeting peeks with three actions; Done sends a checked update and reloads", async () => {
    const task = {
      id: "t1",
      text: "Standup",
      kind: "meeting",
      due: START_TIME + 90000,
      updated: 77,
      hash: "00ff00ff00ff00ff",
      project: "team",
    };
    h = await s.open({
      answers: { get_due_tasks: [task], mutate_task: [{ ...task, done: true }] },
    });
    await h.until(async () => (await h.pillState()) === "peek", "reminder peek");
    assert.equal(await text(".peek .note-title"), "Через 2 мин: Standup");
    assert.equal(await text(".peek .note-sub"), "#team");
    assert.ok((await h.page.getAttribute(".pill", "class")).includes("reminder-peek"));
    const labels = await h.page.$$eval(".peek .note-action", (b) => b.map((x) => x.getAttribute("aria-label")));
    assert.deepEqual(labels, [
      "Готово · Через 2 мин: Standup",
      "Напомнить через час · Через 2 мин: Standup",
      "Завтра · Через 2 мин: Standup",
    ]);

    // Pointer entry does not open a reminder peek.
    await h.emit("vantle-hover", true);
    await h.runFor(500);
    await h.settleUi();
    assert.equal(await h.pillState(), "peek");

    await h.answer("get_due_tasks", []);
    const dueBefore = await cmds("get_due_tasks");
    await h.page.click(".peek .note-action.primary");
    await h.until(async () => (await cmds("get_due_tasks")) === dueBefore + 1, "reminders reloaded");
    const [m] = await h.calls("mutate_task");
    assert.equal(m.args.change.kind, "update");
    assert.equal(m.args.change.id, "t1");
    assert.equal(m.args.change.expectedUpdated, 77);
    assert.equal(m.args.change.expectedHash, "00ff00ff00ff00ff");
    assert.equal(m.args.change.patch.done, true);
    assert.equal(typeof m.args.change.patch.doneAt, "number");
    await h.until(async () => (await h.pillState()) === "compact", "emptied list ends the peek");
  });

  test("a pending capture peeks, Escape cancels it", async () => {
    h = await s.open({ answers: { cancel_screenshot: null } });
    await h.emit("shot-pending");
    await h.until(async () => (await text(".peek .note-title")) === "Выбери область для скрина", "pending notice");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await cmds("cancel_screenshot")) === 1, "cancel sent");
    await h.emit("shot-cancelled");
    await h.until(async () => (await h.pillState()) === "compact", "peek ends");
  });
});

describe("panel", () => {
  test("typing searches with highlights; Escape clears, closes, collapses", async () => {
    h = await s.open({
      answers: {
        get_projects: [
          { name: "vantle", path: "/src/vantle" },
          { name: "beta", path: "/src/apps/beta" },
        ],
      },
    });
    await expand();
    await h.page.keyboard.press("Alt+2");
    await h.until(async () => (await h.page.$$(".content .pane:not([hidden]) .row")).length === 2, "projects listed");
    await h.page.keyboard.press("b");
    await h.until(
      async () => (await h.page.inputValue(".search-input").catch(() => null)) === "b",
      "search opened with b",
    );
    await h.until(async () => (await h.page.$$(".content .pane:not([hidden]) .row")).length === 1, "filtered");
    assert.equal(await text(".content .row mark"), "b");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.inputValue(".search-input").catch(() => null)) === "", "cleared");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".search-input")) === null, "closed");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.pillState()) === "compact", "collapsed");
  });

  test("tab strip arrows wrap and Ctrl+N opens the quick capture", async () => {
    h = await s.open();
    await expand();
    await h.runFor(50);
    await h.page.focus('[role="tab"][aria-selected="true"]');
    await h.page.keyboard.press("ArrowLeft");
    await h.until(
      async () => (await h.page.getAttribute('[role="tab"][aria-selected="true"]', "id")) === "tab-hosts",
      "wrapped to hosts",
    );
    await h.page.keyboard.press("Control+n");
    await h.until(async () => (await text(".head-title")) === "Быстрая запись", "quick capture");
    await h.until(async () => (await h.lastRect())?.w === 420, "quick capture width");
  });

  test("Alt+3 works from the search field, not on the settings screen; ? opens the AI screen", async () => {
    h = await s.open();
    await expand();
    await h.page.keyboard.press("x");
    await h.until(async () => (await h.page.inputValue(".search-input").catch(() => null)) === "x", "search open");
    await h.page.keyboard.press("Alt+3");
    await h.until(
      async () => (await h.page.getAttribute('[role="tab"][aria-selected="true"]', "id")) === "tab-snippets",
      "snippets",
    );
    await h.page.keyboard.press("Control+Comma");
    await h.until(async () => (await text(".head-title")) === "Настройки", "settings screen");
    await h.page.keyboard.press("Alt+3");
    await h.settleUi();
    assert.equal(await text(".head-title"), "Настройки");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".back-btn")) === null, "back from settings");
    await h.page.keyboard.press("?");
    await h.until(
      async () => (await h.page.inputValue(".search-input").catch(() => null)) === "?",
      "question mark typed",
    );
    await h.runFor(50);
    await h.page.keyboard.type(" hello");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await text(".head-title")) === "Спросить ИИ", "AI screen");
  });
});
