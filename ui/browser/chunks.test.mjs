// The page in pieces: the pill draws from the entry script alone, the panel's
// code arrives afterwards, and a piece that cannot be fetched is reported
// and fetched again when next needed instead of leaving the panel blank.
import assert from "node:assert/strict";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { distDir, launch, openPage, serve } from "./harness.mjs";

// A copy of the bundle whose server lacks the files `drop` picks.
function without(drop) {
  const dir = mkdtempSync(join(tmpdir(), "vantle-chunks-"));
  cpSync(distDir(), dir, { recursive: true });
  const files = JSON.parse(readFileSync(join(dir, "files.json"), "utf8"));
  writeFileSync(join(dir, "files.json"), JSON.stringify(files.filter((f) => !drop(f))));
  return dir;
}

let browser;
const servers = [];
const dirs = [];
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
  for (const s of servers) s.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

async function open(dir, delay) {
  const server = await serve(dir, { delay });
  servers.push(server);
  return openPage(browser, `http://127.0.0.1:${server.address().port}`, { clock: false });
}

describe("chunks", () => {
  test("the pill's first hit rectangle needs only the entry script and what it imports", async () => {
    const dist = distDir();
    const first = new Set(JSON.parse(readFileSync(join(dist, "first.json"), "utf8")));
    const files = JSON.parse(readFileSync(join(dist, "files.json"), "utf8"));
    assert.ok(files.length > first.size + 2, "the panel's code is split off");
    // Serve nothing but the page, the style sheet and the first scripts.
    const dir = without((f) => f.endsWith(".js") && !first.has(f));
    dirs.push(dir);
    const h = await open(dir);
    await h.until(async () => (await h.calls("set_hit_rect")).length > 0, "first hit rectangle");
    assert.deepEqual((await h.calls("set_hit_rect"))[0].args, { x: 318, y: 0, w: 64, h: 28 });
    // The panel's code is missing: that is said, not swallowed.
    await h.until(
      () => h.page.evaluate(() => !!document.querySelector(".note-title")?.textContent),
      "error notification",
    );
    await h.page.context().close();
  });

  test("the panel's code that failed to arrive is fetched again when the pill opens", async () => {
    // The file with the panel and the tabs fails once.
    const asked = [];
    const isPanel = (path) => /\/later-[^/]*\.js$/.test(path);
    const server = await serve(distDir(), {
      refuse: (path) => isPanel(path) && asked.push(path) === 1,
    });
    servers.push(server);
    const h = await openPage(browser, `http://127.0.0.1:${server.address().port}`, { clock: false });
    await h.until(
      () => h.page.evaluate(() => !!document.querySelector(".note-title")?.textContent),
      "error notification",
    );
    assert.equal(await h.page.evaluate(() => document.querySelectorAll('[role="tab"]').length), 0);
    await h.emit("vantle-toggle");
    await h.until(
      async () => (await h.page.evaluate(() => document.querySelectorAll('[role="tab"]').length)) === 6,
      "the tab strip after the second fetch",
    );
    assert.equal(asked.length, 2);
    // The tab's own view is drawn, not a failure.
    await h.until(
      () =>
        h.page.evaluate(() => !!document.querySelector(".content") && !document.querySelector(".content [role=alert]")),
      "the tab's view",
    );
    await h.page.context().close();
  });

  test("quick capture before the panel's code has arrived still focuses the task field", async () => {
    // The panel and the tabs come 400 ms late.
    const h = await open(distDir(), (path) => (/\/later-[^/]*\.js$/.test(path) ? 400 : 0));
    await h.until(async () => (await h.calls("set_hit_rect")).length > 0, "first hit rectangle");
    await h.emit("task-quick-add");
    await h.until(
      () => h.page.evaluate(() => document.activeElement?.hasAttribute("data-task-entry") ?? false),
      "field focused",
      8000,
    );
    await h.page.context().close();
  });

  test("Escape on a pending capture before the panel's code has arrived cancels it", async () => {
    const h = await open(distDir(), (path) => (/\/later-[^/]*\.js$/.test(path) ? 1500 : 0));
    await h.answer("cancel_screenshot", null);
    await h.until(async () => (await h.calls("set_hit_rect")).length > 0, "first hit rectangle");
    await h.emit("shot-pending");
    await h.until(() => h.page.evaluate(() => !!document.querySelector(".peek .note-title")), "pending notice");
    assert.equal(await h.page.evaluate(() => !!document.querySelector("#tab-tasks")), false, "panel not here yet");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.calls("cancel_screenshot")).length === 1, "cancel sent", 8000);
    await h.page.context().close();
  });
});
