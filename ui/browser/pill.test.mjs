import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, cmds, expand } = readers(s);
let h;

describe("hover and collapse", () => {
  test("hover opens after 150 ms, not at 149; a short visit opens nothing", async () => {
    h = await s.open();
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
    h = await s.open();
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
    h = await s.open();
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
    h = await s.open();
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
    h = await s.open();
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
    h = await s.open({ answers: { get_status: { lang: "ru", errors: [], reduceMotion: true } } });
    await h.until(async () => (await h.page.getAttribute(".pill", "class")).includes("reduce-motion"), "class");
    await expand();
    await h.settleUi();
    const w = await h.page.evaluate(() => document.querySelector(".pill").style.width);
    assert.equal(w, "640px");
  });
});

describe("moving the pill", () => {
  test("a 4-px move is a click; 5 px starts the drag and the release does not open", async () => {
    h = await s.open({ answers: { drag_vantle: { __hold: true } } });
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
    h = await s.open({ answers: { center_vantle: null } });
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
    h = await s.open();
    await h.settleUi();
    await h.runFor(4900);
    await h.settleUi();
    assert.equal(await cmds("set_memory_saving"), 0);
    await h.runFor(100);
    await h.until(async () => (await cmds("set_memory_saving")) === 1, "saving on");
    await h.runFor(10000);
    await expand();
    await h.until(async () => (await cmds("set_memory_saving")) === 2, "saving off");
    assert.deepEqual(
      (await h.calls("set_memory_saving")).map((c) => c.args.on),
      [true, false],
    );
  });
});
