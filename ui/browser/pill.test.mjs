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

describe("at rest", () => {
  const layerStyle = (sel) =>
    h.page.evaluate((q) => {
      const el = document.querySelector(q);
      const cs = getComputedStyle(el);
      return { visibility: cs.visibility, filter: cs.filter };
    }, sel);

  test("an inactive layer is hidden without a filter; the blur exists only while the layers change", async () => {
    h = await s.open();
    await h.settleUi();
    await h.runFor(1000);
    await h.settleUi();
    assert.deepEqual(await layerStyle(".layer.peek"), { visibility: "hidden", filter: "none" });
    assert.deepEqual(await layerStyle(".layer.compact"), { visibility: "visible", filter: "none" });

    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) === "expanded", "expanded");
    await h.settleUi();
    // The compact layer blurs away, still drawn.
    const leaving = await layerStyle(".layer.compact");
    assert.equal(leaving.visibility, "visible");
    assert.match(leaving.filter, /blur/);
    assert.match(await h.page.getAttribute(".pill", "class"), /layers-moving/);

    await h.runFor(400);
    await h.settleUi();
    assert.doesNotMatch(await h.page.getAttribute(".pill", "class"), /layers-moving/);
    assert.deepEqual(await layerStyle(".layer.compact"), { visibility: "hidden", filter: "none" });
    assert.deepEqual(await layerStyle(".layer.peek"), { visibility: "hidden", filter: "none" });
    assert.equal((await layerStyle(".layer.expanded")).visibility, "visible");
  });

  test("a change back within the motion keeps the leaving layer drawn until both have moved", async () => {
    h = await s.open();
    await h.settleUi();
    await h.runFor(1000);
    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) === "expanded", "expanded");
    await h.runFor(200);
    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) === "compact", "compact again");
    await h.runFor(300);
    await h.settleUi();
    // 500 ms after the first change, 300 after the second: still moving.
    assert.match(await h.page.getAttribute(".pill", "class"), /layers-moving/);
    assert.equal((await layerStyle(".layer.expanded")).visibility, "visible");
    await h.runFor(200);
    await h.settleUi();
    assert.equal((await layerStyle(".layer.expanded")).visibility, "hidden");
  });

  test("the drift holds positions a small step apart, each within half a step of the smooth curve", async () => {
    h = await s.open();
    await h.settleUi();
    const samples = await h.page.evaluate(() => {
      const m = document.querySelector(".layer.compact .mascot");
      const a = m.getAnimations()[0];
      a.pause();
      const out = [];
      for (let t = 0; t < 3800; t += 5) {
        a.currentTime = t;
        const x = new DOMMatrix(getComputedStyle(m).transform);
        out.push({ t, y: x.m42, deg: (Math.atan2(x.b, x.a) * 180) / Math.PI });
      }
      return out;
    });
    // The smooth drift: ease-in-out up to -1.5 px and -5° at half the cycle and back.
    const bez = (p1, p2, u) => 3 * p1 * u * (1 - u) ** 2 + 3 * p2 * u * u * (1 - u) + u ** 3;
    const ease = (x) => {
      let lo = 0;
      let hi = 1;
      for (let i = 0; i < 50; i++) {
        const mid = (lo + hi) / 2;
        if (bez(0.42, 0.58, mid) < x) lo = mid;
        else hi = mid;
      }
      return bez(0, 1, (lo + hi) / 2);
    };
    const smooth = (t) => (t < 1900 ? ease(t / 1900) : 1 - ease((t - 1900) / 1900));
    let changes = 0;
    let worstY = 0;
    let worstDeg = 0;
    samples.forEach((p, i) => {
      if (i && (p.y !== samples[i - 1].y || p.deg !== samples[i - 1].deg)) changes++;
      worstY = Math.max(worstY, Math.abs(p.y + 1.5 * smooth(p.t)));
      worstDeg = Math.max(worstDeg, Math.abs(p.deg + 5 * smooth(p.t)));
    });
    // A few held positions per cycle instead of a new one every frame...
    assert.ok(changes >= 8 && changes <= 32, `${changes} changes per cycle`);
    // ...never further from the smooth drift than an eighth of a pixel and under half a degree.
    assert.ok(worstY <= 0.126, `${worstY} px off`);
    assert.ok(worstDeg <= 0.42, `${worstDeg}° off`);
    // The whole movement is still there.
    assert.ok(Math.min(...samples.map((p) => p.y)) <= -1.49);
  });

  test("while nobody can see the bar its animations wait, and go on when it is seen again", async () => {
    h = await s.open();
    await h.settleUi();
    const drift = () =>
      h.page.evaluate(() => document.querySelector(".layer.compact .mascot").getAnimations()[0]?.playState);
    assert.equal(await drift(), "running");
    await h.emit("vantle-seen", false);
    await h.until(async () => (await drift()) === "paused", "paused while unseen");
    await h.emit("vantle-seen", true);
    await h.until(async () => (await drift()) === "running", "running again");
  });
});
