// The page in pieces: the pill draws from the entry script alone, the panel's
// code arrives afterwards, and a piece that cannot be fetched is reported
// where it would have been drawn instead of leaving the panel blank.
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

  test("a tab whose code cannot be fetched says so in the panel", async () => {
    // Each tab's view is its own file, named after the module that loads it.
    const dir = without((f) => /\/view-[^/]*\.js$/.test(f));
    dirs.push(dir);
    const h = await open(dir);
    await h.emit("vantle-toggle");
    await h.until(
      () => h.page.evaluate(() => document.querySelector(".content [role=alert]")?.textContent ?? ""),
      "the failure in place of the tab",
    );
    const shown = await h.page.evaluate(() => document.querySelector(".content [role=alert]").textContent);
    assert.match(shown, /Не удалось загрузить эту часть Vantle/);
    // The rest of the panel is there: the tab strip still switches.
    assert.equal(await h.page.evaluate(() => document.querySelectorAll('[role="tab"]').length), 6);
    await h.page.context().close();
  });

  test("quick capture before the tasks tab's code has arrived still focuses its field", async () => {
    // Each tab's view comes 400 ms late.
    const h = await open(distDir(), (path) => (/\/view-[^/]*\.js$/.test(path) ? 400 : 0));
    await h.until(() => h.page.evaluate(() => !!document.querySelector(".layer.expanded")), "panel drawn");
    await h.emit("task-quick-add");
    await h.until(
      () => h.page.evaluate(() => document.activeElement?.hasAttribute("data-task-entry") ?? false),
      "field focused",
      8000,
    );
    await h.page.context().close();
  });
});
