// The production bundle in chromium under the program's policy, with a fake
// bridge and the page clock under the test's control.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { distDir, launch, openPage, serve, START_TIME } from "./harness.mjs";

let server, base, browser, h;

before(async () => {
  server = await serve(distDir());
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});

after(async () => {
  await browser?.close();
  server?.close();
});

// No page may ever trip the policy or throw.
afterEach(async () => {
  if (!h) return;
  assert.deepEqual(await h.violations(), [], "securitypolicyviolation events");
  assert.deepEqual(h.errors, [], "page errors");
  await h.page.context().close();
  h = null;
});

const text = (sel) => h.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const cmds = async (name) => (await h.calls(name)).length;

async function expand() {
  await h.emit("vantle-toggle");
  await h.until(async () => (await h.pillState()) === "expanded", "expanded");
}

describe("start-up", () => {
  test("first hit rectangle is the compact pill and every event is followed", async () => {
    h = await openPage(browser, base);
    await h.until(async () => (await cmds("get_due_tasks")) === 2, "reminders loaded twice");
    const all = await h.calls();
    const first = all.find((c) => c.cmd === "set_hit_rect");
    assert.deepEqual(first.args, { x: 318, y: 0, w: 64, h: 28 });
    assert.ok(all.every((c) => c.key === "launch-key"), "every call carries the launch key");
    for (const cmd of ["get_status", "list_shots", "get_projects", "get_snippets", "get_tasks", "mail_accounts", "mail_inbox", "get_hosts"])
      assert.equal(await cmds(cmd), 1, cmd);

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
    await h.until(async () => (await cmds("get_hosts")) === 1 && (await cmds("get_status")) === 1, "sync-changed reloads");

    await h.emit("vantle-offset", 100);
    await h.until(async () => (await h.lastRect())?.x === 418, "offset moves the hit rectangle");
    await h.emit("vantle-error", "Disk full");
    await h.until(async () => (await text(".peek .note-sub")) === "Disk full", "vantle-error shows");
    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) === "expanded", "vantle-toggle expands");
  });

  test("a start-up status with errors shows them once, joined", async () => {
    h = await openPage(browser, base, { answers: { get_status: { lang: "ru", errors: ["A", "B"] } } });
    await h.until(async () => (await text(".peek .note-sub")) === "A · B", "status errors");
  });

  test("lists whose command is not built show an empty state, not an error", async () => {
    h = await openPage(browser, base, { answers: { get_hosts: undefined, list_shots: { __error: "Access denied" } } });
    await h.until(async () => (await text(".peek .note-sub")) === "Access denied", "real failure is shown");
    await expand();
    await h.page.keyboard.press("Alt+6");
    await h.until(async () => (await text(".content .empty-title")) === "В этой сборке нет", "hosts empty state");
  });
});

describe("language", () => {
  test("follows the native language with exactly one reload", async () => {
    h = await openPage(browser, base, { locale: "en-US" });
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
    h = await openPage(browser, base, {
      locale: "ru-RU",
      storage: { "vantle.lang": "en" },
      answers: { get_status: { lang: "en", errors: [] } },
    });
    await h.settleUi();
    await h.until(async () => (await h.page.getAttribute(".compact", "aria-label")) === "Open Vantle", "English label");
    assert.equal(await h.page.evaluate(() => window.__fake.loads), 1);
  });
});

describe("hover and collapse", () => {
  test("hover opens after 150 ms, not at 149; a short visit opens nothing", async () => {
    h = await openPage(browser, base);
    await h.emit("vantle-hover", true);
    await h.runFor(100);
    await h.emit("vantle-hover", false);
    await h.runFor(200);
    await h.settleUi();
    assert.equal(await h.pillState(), "compact");

    await h.emit("vantle-hover", true);
    await h.runFor(149);
    await h.settleUi();
    assert.equal(await h.pillState(), "compact");
    await h.runFor(1);
    await h.until(async () => (await h.pillState()) === "expanded", "open at 150 ms");
  });

  test("hover-opened survives blur and closes on leave; key-opened closes on blur", async () => {
    h = await openPage(browser, base);
    await h.emit("vantle-hover", true);
    await h.runFor(150);
    await h.until(async () => (await h.pillState()) === "expanded", "open");
    await h.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await h.settleUi();
    assert.equal(await h.pillState(), "expanded");
    await h.emit("vantle-hover", false);
    await h.until(async () => (await h.pillState()) === "compact", "leave collapses");

    await expand();
    await h.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await h.until(async () => (await h.pillState()) === "compact", "blur collapses a key-opened panel");
  });

  test("the pin holds the panel; unpinning after the pointer left collapses at once", async () => {
    h = await openPage(browser, base);
    await expand();
    await h.page.click('button[aria-label="Закрепить (не сворачивать)"]');
    await h.emit("vantle-hover", true);
    await h.emit("vantle-hover", false);
    await h.page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await h.settleUi();
    assert.equal(await h.pillState(), "expanded");
    await h.page.click('button[aria-label="Закрепить (не сворачивать)"]');
    await h.until(async () => (await h.pillState()) === "compact", "unpin collapses");
  });

  test("toggle collapses an open panel and Escape at the top level too", async () => {
    h = await openPage(browser, base);
    await expand();
    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) === "compact", "toggle collapses");
    await expand();
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.pillState()) === "compact", "Escape collapses");
  });
});

describe("motion and hit rectangles", () => {
  test("the target is reported when growing, the larger size while shrinking", async () => {
    h = await openPage(browser, base);
    await h.settleUi();
    await h.clearCalls();
    await expand();
    await h.until(async () => (await h.lastRect())?.w === 640, "growing reports the target");
    const grow = await h.lastRect();
    assert.equal(grow.x, 30);
    await h.runFor(2000);
    await h.settleUi();
    const settled = await h.lastRect();
    assert.equal(settled.w, 640);
    assert.ok(settled.h >= 150 && settled.h <= 520);
    const reports = (await h.calls("set_hit_rect")).length;
    assert.ok(reports <= 4, `reports only on changes, got ${reports}`);

    await h.clearCalls();
    await h.emit("vantle-toggle");
    await h.until(async () => (await cmds("set_hit_rect")) >= 1, "shrink report");
    assert.equal((await h.lastRect()).w, 640);
    await h.runFor(300);
    await h.settleUi();
    assert.equal((await h.lastRect()).w, 640, "still covering the shrinking pill");
    await h.runFor(2000);
    await h.until(async () => (await h.lastRect())?.w === 64, "settled compact");
    assert.deepEqual(await h.lastRect(), { x: 318, y: 0, w: 64, h: 28 });
  });

  test("reduced motion from the status snaps every change", async () => {
    h = await openPage(browser, base, { answers: { get_status: { lang: "ru", errors: [], reduceMotion: true } } });
    await h.until(async () => (await h.page.getAttribute(".pill", "class")).includes("reduce-motion"), "class");
    await expand();
    await h.settleUi();
    const w = await h.page.evaluate(() => document.querySelector(".pill").style.width);
    assert.equal(w, "640px");
  });
});

describe("moving the pill", () => {
  test("a 4-px move is a click; 5 px starts the drag and the release does not open", async () => {
    h = await openPage(browser, base, { answers: { drag_vantle: { __hold: true } } });
    await h.settleUi();
    await h.page.mouse.move(350, 14);
    await h.page.mouse.down();
    await h.page.mouse.move(354, 14);
    await h.settleUi();
    assert.equal(await cmds("drag_vantle"), 0);
    await h.page.mouse.move(355, 14);
    await h.until(async () => (await cmds("drag_vantle")) === 1, "drag starts");
    assert.deepEqual((await h.calls("drag_vantle"))[0].args, { pressX: 350 });
    assert.ok(await h.page.evaluate(() => document.body.classList.contains("moving-vantle")));
    await h.page.mouse.up();
    await h.settle("drag_vantle", null);
    await h.settleUi();
    assert.equal(await h.pillState(), "compact", "the click that ends a drag does not open");
    assert.ok(!(await h.page.evaluate(() => document.body.classList.contains("moving-vantle"))));
    await h.runFor(50);
    await h.page.mouse.click(350, 14);
    await h.until(async () => (await h.pillState()) === "expanded", "a plain click opens");
  });

  test("4 px without a drag opens on release; double-click on the handle centres", async () => {
    h = await openPage(browser, base, { answers: { center_vantle: null } });
    await h.settleUi();
    await h.page.mouse.move(350, 14);
    await h.page.mouse.down();
    await h.page.mouse.move(354, 14);
    await h.page.mouse.up();
    await h.until(async () => (await h.pillState()) === "expanded", "click opens");
    await h.runFor(2000);
    await h.settleUi();
    const box = await h.page.locator(".grab").boundingBox();
    await h.page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
    await h.until(async () => (await cmds("center_vantle")) === 1, "center_vantle");
  });
});

describe("memory saving", () => {
  test("compact for 5,000 ms saves once; expanding restores once", async () => {
    h = await openPage(browser, base);
    await h.settleUi();
    await h.runFor(4900);
    await h.settleUi();
    assert.equal(await cmds("set_memory_saving"), 0);
    await h.runFor(100);
    await h.until(async () => (await cmds("set_memory_saving")) === 1, "saving on");
    await h.runFor(10000);
    await expand();
    await h.until(async () => (await cmds("set_memory_saving")) === 2, "saving off");
    assert.deepEqual((await h.calls("set_memory_saving")).map((c) => c.args.on), [true, false]);
  });
});

describe("notifications", () => {
  test("an error stays 4,500 ms; a plain notification 2,200 ms", async () => {
    h = await openPage(browser, base, {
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
    h = await openPage(browser, base);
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
    const task = { id: "t1", text: "Standup", kind: "meeting", due: START_TIME + 90000, updated: 77, hash: "00ff00ff00ff00ff", project: "team" };
    h = await openPage(browser, base, {
      answers: { get_due_tasks: [task], mutate_task: [{ ...task, done: true }] },
    });
    await h.until(async () => (await h.pillState()) === "peek", "reminder peek");
    assert.equal(await text(".peek .note-title"), "Через 2 мин: Standup");
    assert.equal(await text(".peek .note-sub"), "#team");
    assert.ok((await h.page.getAttribute(".pill", "class")).includes("reminder-peek"));
    const labels = await h.page.$$eval(".peek .note-action", (b) => b.map((x) => x.getAttribute("aria-label")));
    assert.deepEqual(labels, ["Готово · Через 2 мин: Standup", "Напомнить через час · Через 2 мин: Standup", "Завтра · Через 2 мин: Standup"]);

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
    h = await openPage(browser, base, { answers: { cancel_screenshot: null } });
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
    h = await openPage(browser, base, {
      answers: {
        get_projects: [
          { name: "vantle", path: "/src/vantle" },
          { name: "beta", path: "/src/apps/beta" },
        ],
      },
    });
    await expand();
    await h.page.keyboard.press("Alt+2");
    await h.until(async () => (await h.page.$$(".content .row")).length === 2, "projects listed");
    await h.page.keyboard.press("b");
    await h.until(async () => (await h.page.inputValue(".search-input").catch(() => null)) === "b", "search opened with b");
    await h.until(async () => (await h.page.$$(".content .row")).length === 1, "filtered");
    assert.equal(await text(".content .row mark"), "b");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.inputValue(".search-input").catch(() => null)) === "", "cleared");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".search-input")) === null, "closed");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.pillState()) === "compact", "collapsed");
  });

  test("tab strip arrows wrap and Ctrl+N opens the quick capture", async () => {
    h = await openPage(browser, base);
    await expand();
    await h.runFor(50);
    await h.page.focus('[role="tab"][aria-selected="true"]');
    await h.page.keyboard.press("ArrowLeft");
    await h.until(async () => (await h.page.getAttribute('[role="tab"][aria-selected="true"]', "id")) === "tab-hosts", "wrapped to hosts");
    await h.page.keyboard.press("Control+n");
    await h.until(async () => (await text(".head-title")) === "Быстрая запись", "quick capture");
    await h.until(async () => (await h.lastRect())?.w === 420, "quick capture width");
  });
});
