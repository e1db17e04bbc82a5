// Shared set-up of the browser suites: one server and one chromium per file,
// a fresh page per test, and the checks every test ends with.
import assert from "node:assert/strict";
import { after, afterEach, before } from "node:test";
import { distDir, launch, openPage, serve } from "./harness.mjs";

export function suite() {
  const s = { base: "", browser: null, h: null, server: null };
  before(async () => {
    s.server = await serve(distDir());
    s.base = `http://127.0.0.1:${s.server.address().port}`;
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    s.server?.close();
  });
  // No page may ever trip the policy or throw.
  afterEach(async () => {
    const h = s.h;
    if (!h) return;
    s.h = null;
    assert.deepEqual(await h.violations(), [], "securitypolicyviolation events");
    assert.deepEqual(h.errors, [], "page errors");
    await h.page.context().close();
  });
  s.open = async (opts) => (s.h = await openPage(s.browser, s.base, opts));
  return s;
}

// Small readers over the current page.
export function readers(s) {
  return {
    text: (sel) => s.h.page.evaluate((q) => document.querySelector(q)?.textContent ?? null, sel),
    cmds: async (name) => (await s.h.calls(name)).length,
    async expand() {
      await s.h.emit("vantle-toggle");
      await s.h.until(async () => (await s.h.pillState()) === "expanded", "expanded");
      // The panel's code arrives after the pill's: wait until it is drawn.
      await s.h.until(async () => (await s.h.page.$(".layer.expanded.on")) !== null, "panel drawn");
    },
  };
}
