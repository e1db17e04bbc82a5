import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS, START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { expand } = readers(s);
let h;

const status = (reduceMotion) => ({ get_status: { ...BASE_ANSWERS.get_status, reduceMotion } });
const snippet = (i, over = {}) => ({
  id: `s${i}`,
  group: "ops",
  title: `Snippet ${i}`,
  text: `echo ${i}`,
  order: i,
  updated: 5,
  hash: "5555555555555555",
  ...over,
});
// More rows than the panel shows: the last ones are below the fold.
const SNIPPETS = [
  snippet(0, { title: "Deploy", text: "deploy now" }),
  ...Array.from({ length: 29 }, (_, i) => snippet(i + 1)),
];
const shot = (name) => ({
  path: `/data/screens/${name}`,
  name,
  created: START_TIME - 60_000,
  width: 640,
  height: 400,
  bytes: 1000,
  pinned: false,
});
const ANSWERS = { get_snippets: SNIPPETS, list_shots: [shot("a.png")], paste_text: null };

async function show(key, ready) {
  await h.page.keyboard.press(key);
  await h.until(async () => (await h.page.$(`.pane:not([hidden]) ${ready}`)) !== null, ready);
}

// What the rows of the shown pane are doing: in view or not (the panel down
// to the window's edge; rows the rise's 10 px leave in doubt are left out),
// animated or not.
const rowMotion = () =>
  h.page.$$eval(".pane:not([hidden]) .snippet-row", (rows) => {
    const panel = document.querySelector(".panel").getBoundingClientRect();
    return rows.map((r) => {
      const b = r.getBoundingClientRect();
      if (Math.abs(b.top - innerHeight) < 12) return null;
      return {
        inView: b.bottom > panel.top && b.top < innerHeight,
        animated: r.dataset.rose === "1",
        opacity: getComputedStyle(r).opacity,
        filter: getComputedStyle(r).filter,
      };
    });
  });

describe("tabs kept built once opened", () => {
  test("a switch back shows the same built tab; hidden tabs take neither focus nor keys", async () => {
    h = await s.open({ answers: { ...status(true), ...ANSWERS } });
    await expand();
    await show("Alt+3", ".snippet-row");
    await h.page.evaluate(() => (window.__kept = document.querySelector(".snippet-row")));
    await show("Alt+1", ".shot-tile");
    const panes = await h.page.$$eval(".content > .pane", (ps) =>
      ps.map((p) => ({ hidden: p.hidden, inert: p.inert, snippets: p.querySelector(".snippet-row") !== null })),
    );
    assert.equal(panes.length, 2);
    assert.deepEqual(
      panes.find((p) => p.snippets),
      { hidden: true, inert: true, snippets: true },
    );
    assert.deepEqual(
      panes.find((p) => !p.snippets),
      { hidden: false, inert: false, snippets: false },
    );
    // Enter acts on the shown tab: the shot is copied, no snippet is pasted.
    await h.answer("copy_shot", null);
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await h.calls("copy_shot")).length === 1, "shot copied");
    assert.equal((await h.calls("paste_text")).length, 0);

    // Walking the focus order never lands in the hidden tab.
    for (let i = 0; i < 20; i++) {
      await h.page.keyboard.press("Tab");
      assert.equal(await h.page.evaluate(() => !!document.activeElement?.closest(".pane[hidden]")), false);
    }
    await expand();
    await show("Alt+3", ".snippet-row");
    assert.equal(await h.page.evaluate(() => document.querySelector(".snippet-row") === window.__kept), true);
  });

  test("a focus request that lands late leaves the focus where the user has moved it", async () => {
    h = await s.open({ answers: { ...status(true), ...ANSWERS } });
    await expand();
    await show("Alt+3", ".snippet-row");
    await h.runFor(100);
    // The switch asks for the tab's focus on the next frame; the page's time
    // stands still, so the user gets there first.
    await h.page.keyboard.press("Alt+1");
    const moved = await h.page.evaluate(() => {
      const b = [...document.querySelectorAll(".head button")].find((e) => e.getAttribute("role") !== "tab");
      b.focus();
      return b.outerHTML;
    });
    await h.runFor(100);
    assert.equal(await h.page.evaluate(() => document.activeElement?.outerHTML), moved);
  });

  test("a hidden tab reloads on its events and shows the new list when it comes back", async () => {
    h = await s.open({ answers: { ...status(true), ...ANSWERS } });
    await expand();
    await h.until(async () => (await h.page.$(".shot-tile")) !== null, "shots");
    await show("Alt+3", ".snippet-row");
    await h.answer("list_shots", [shot("b.png"), shot("a.png")]);
    await h.emit("shots-changed", null);
    await h.until(async () => (await h.calls("list_shots")).length >= 2, "shots reloaded");
    await show("Alt+1", ".shot-tile");
    await h.until(async () => (await h.page.$$(".pane:not([hidden]) .shot-tile")).length === 2, "the new shot shown");
  });

  test("the search filters the shown tab, keys act on its rows, a switch clears it", async () => {
    h = await s.open({ answers: { ...status(true), ...ANSWERS } });
    await expand();
    await show("Alt+3", ".snippet-row");
    await show("Alt+1", ".shot-tile");
    await show("Alt+3", ".snippet-row");
    await h.page.keyboard.type("depl");
    await h.until(async () => (await h.page.$$(".pane:not([hidden]) .snippet-row")).length === 1, "filtered");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await h.calls("paste_text")).length === 1, "pasted");
    assert.equal((await h.calls("paste_text"))[0].args.text, "deploy now");
    await expand();
    await show("Alt+1", ".shot-tile");
    await show("Alt+3", ".snippet-row");
    assert.equal(await h.page.$eval(".search-input", (e) => e.value).catch(() => ""), "");
    assert.equal((await h.page.$$(".pane:not([hidden]) .snippet-row")).length, SNIPPETS.length);
  });

  test("rows in view rise in, drawn from the first frame; rows below the fold stay still; none under reduced motion", async () => {
    h = await s.open({ answers: { ...status(false), ...ANSWERS }, clock: false });
    // Marks each element as its entrance starts (a finished animation leaves no trace).
    await h.page.evaluate(() => {
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (...args) {
        this.dataset.rose = "1";
        return animate.apply(this, args);
      };
    });
    await expand();
    for (const round of [1, 2]) {
      await h.page.evaluate(() => document.querySelectorAll("[data-rose]").forEach((e) => delete e.dataset.rose));
      await show("Alt+3", ".snippet-row");
      const rows = (await rowMotion()).filter(Boolean);
      const seen = rows.filter((r) => r.inView);
      assert.ok(
        seen.length > 3 && seen.length < rows.length,
        `round ${round}: ${seen.length} of ${rows.length} in view`,
      );
      assert.deepEqual(
        rows.map((r) => r.animated),
        rows.map((r) => r.inView),
        `round ${round}: only the rows in view move`,
      );
      // Drawn from the first frame: never faded, blurred by the entrance's 3 px at most.
      const blur = (f) => (f === "none" ? 0 : Number(/^blur\(([\d.e+-]+)px\)$/.exec(f)?.[1] ?? Infinity));
      assert.deepEqual(
        rows.filter((r) => r.opacity !== "1" || !(blur(r.filter) <= 3)),
        [],
        `round ${round}: drawn from the first frame`,
      );
      await show("Alt+1", ".shot-tile");
    }
    await h.answer("get_status", { ...BASE_ANSWERS.get_status, reduceMotion: true });
    await h.emit("config-changed", null);
    await h.until(
      async () => (await h.page.$(".pill.reduce-motion, .reduce-motion .pill, .reduce-motion")) !== null,
      "reduced motion",
    );
    await h.page.evaluate(() => document.querySelectorAll("[data-rose]").forEach((e) => delete e.dataset.rose));
    await show("Alt+3", ".snippet-row");
    assert.deepEqual(
      (await rowMotion()).filter((r) => r?.animated),
      [],
    );
  });
});

describe("the AI screen", () => {
  test("its question field has the focus however it opens", async () => {
    const config = {
      aiConnections: [
        { id: "x", name: "Ollama", kind: "openai", baseUrl: "http://localhost:11434/v1", model: "qwen3" },
      ],
      aiActive: "x",
    };
    h = await s.open({
      answers: { ...status(true), get_config: config, ai_ask: { __hold: true }, ai_usage: [] },
      clock: false,
    });
    await expand();
    const focused = () => h.page.evaluate(() => document.activeElement?.classList.contains("ai-prompt") ?? false);
    const back = () => h.page.click(".back-btn");
    const ways = {
      "the header's AI button": () => h.page.click('[aria-label="Спросить ИИ (или начни поиск с ?)"]'),
      "Enter on the button": async () => {
        await h.page.focus('[aria-label="Спросить ИИ (или начни поиск с ?)"]');
        await h.page.keyboard.press("Enter");
      },
      "a ? search": async () => {
        await h.page.keyboard.type("?");
        await h.page.keyboard.press("Enter");
      },
    };
    for (const [way, open] of Object.entries(ways)) {
      await open();
      await h.until(async () => (await h.page.$(".ai-prompt")) !== null, `${way}: the screen`);
      // Past the screen switch's next-frame focus.
      await h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await h.until(focused, `${way}: the question field focused`);
      await h.page.keyboard.type("why not");
      assert.equal(await h.page.$eval(".ai-prompt", (e) => e.value), "why not", way);
      assert.notEqual(await h.page.$(".back-btn"), null, `${way}: still on the screen`);
      await h.page.fill(".ai-prompt", "");
      await back();
      await h.until(async () => (await h.page.$("#tab-shots")) !== null, "back");
    }
  });
});
