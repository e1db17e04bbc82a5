// Serves the production bundle under the program's content security policy
// and drives it in Debian's chromium with a fake native bridge.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { dirname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "..");

// The policy exactly as the native side sends it.
export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' asset: http://asset.localhost data: blob:; " +
  "media-src 'self' asset: http://asset.localhost blob:; font-src 'self' data:; " +
  "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; frame-src 'none'; " +
  "base-uri 'none'; form-action 'none'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export function distDir() {
  // ctest hands over the bundle the build embedded; by hand, bundle afresh.
  if (process.env.VANTLE_UI_DIST && existsSync(join(process.env.VANTLE_UI_DIST, "files.json")))
    return process.env.VANTLE_UI_DIST;
  const dir = join(tmpdir(), `vantle-ui-${process.pid}`);
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  execFileSync(process.execPath, [join(ui, "build.mjs"), "--out", dir], { stdio: "inherit" });
  return dir;
}

// `delay(path)`: milliseconds to hold a file back (a slow chunk);
// `refuse(path)`: true to answer this request with 404 (a failed fetch).
export function serve(dir, { delay = () => 0, refuse = () => false } = {}) {
  const files = new Set(JSON.parse(readFileSync(join(dir, "files.json"), "utf8")).map((f) => "/" + f));
  const server = createServer(async (req, res) => {
    let path = new URL(req.url, "http://x").pathname;
    const hold = delay(path);
    if (hold) await sleep(hold);
    if (path === "/") path = "/index.html";
    if (!files.has(path) || refuse(path)) {
      res.writeHead(404).end("not found");
      return;
    }
    const body = readFileSync(join(dir, normalize(path)));
    res.writeHead(200, {
      "Content-Type": TYPES[path.slice(path.lastIndexOf("."))],
      "Content-Security-Policy": CSP,
    });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function launch() {
  return chromium.launch({
    executablePath: process.env.VANTLE_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// The bridge the native side provides: __VANTLE__ with its event queue and
// the script-message handler. `answers` maps a command to its answer;
// {__error: text} rejects, {__hold: true} waits until the test settles it,
// a missing command is refused as the dispatcher does.
function installFake(answers) {
  const queue = [];
  let emitFn = null;
  const native = { key: "launch-key" };
  Object.defineProperty(native, "emit", {
    get: () => emitFn,
    set(fn) {
      emitFn = fn;
      while (fn && queue.length) fn(...queue.shift());
    },
  });
  window.__VANTLE__ = native;
  const loads = Number(sessionStorage.getItem("fake-loads") || 0) + 1;
  sessionStorage.setItem("fake-loads", String(loads));
  const fake = (window.__fake = { calls: [], answers, held: [], violations: [], loads });
  fake.emit = (name, payload) => (emitFn ? emitFn(name, payload) : queue.push([name, payload]));
  fake.settle = (cmd, value, error) => {
    const i = fake.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) return false;
    const [h] = fake.held.splice(i, 1);
    if (error !== undefined) h.reject(error);
    else h.resolve(value);
    return true;
  };
  window.webkit = {
    messageHandlers: {
      vantle: {
        postMessage(msg) {
          fake.calls.push({ cmd: msg.cmd, args: msg.args, key: msg.key, at: Date.now() });
          const a = fake.answers[msg.cmd];
          if (a === undefined) return Promise.reject(`Command ${msg.cmd} not found`);
          if (a && a.__hold) return new Promise((resolve, reject) => fake.held.push({ cmd: msg.cmd, resolve, reject }));
          if (a && a.__error !== undefined) return Promise.reject(a.__error);
          return Promise.resolve(JSON.parse(JSON.stringify(a)));
        },
      },
    },
  };
  document.addEventListener("securitypolicyviolation", (e) =>
    fake.violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
}

export const BASE_ANSWERS = {
  get_status: { lang: "ru", errors: [], reminderSound: false, vantleOffset: null, reduceMotion: false },
  set_hit_rect: null,
  set_memory_saving: null,
  list_shots: [],
  get_projects: [],
  get_snippets: [],
  get_tasks: [],
  get_due_tasks: [],
  mail_accounts: [],
  mail_inbox: [],
  get_hosts: [],
};

export const START_TIME = new Date("2026-03-10T10:00:00").getTime();

// Opens the page with a controlled clock. Returns helpers bound to it.
export async function openPage(
  browser,
  base,
  { answers = {}, locale = "ru-RU", storage = {}, clock = true, early = [] } = {},
) {
  const context = await browser.newContext({ viewport: { width: 700, height: 560 }, locale });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (Object.keys(storage).length)
    await page.addInitScript((s) => {
      if (!sessionStorage.getItem("fake-loads")) for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
    }, storage);
  await page.addInitScript(installFake, { ...BASE_ANSWERS, ...answers });
  // Events the native side sends before the page's script has run.
  if (early.length) await page.addInitScript((evs) => evs.forEach(([n, p]) => window.__fake.emit(n, p)), early);
  if (clock) {
    // Paused: page time moves only when the test moves it.
    await page.clock.install({ time: START_TIME - 60_000 });
    await page.clock.pauseAt(START_TIME);
  }
  await page.goto(base + "/");
  const h = helpers(page, errors);
  await h.until(() => h.calls("get_status").then((c) => c.length > 0), "first status call");
  return h;
}

function helpers(page, errors) {
  const h = {
    page,
    errors,
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    clearCalls: () => page.evaluate(() => (window.__fake.calls.length = 0)),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]),
    answer: (cmd, value) => page.evaluate(([c, v]) => (window.__fake.answers[c] = v), [cmd, value]),
    settle: (cmd, value, error) => page.evaluate(([c, v, e]) => window.__fake.settle(c, v, e), [cmd, value, error]),
    pillState: () => page.evaluate(() => document.querySelector(".pill")?.getAttribute("data-state")),
    violations: () => page.evaluate(() => window.__fake.violations),
    runFor: (ms) => page.clock.runFor(ms),
    // Polls from node with real time, so the page's faked timers stay untouched.
    async until(pred, what, timeout = 5000) {
      const end = Date.now() + timeout;
      for (;;) {
        // A reload in between destroys the context: try again on the new page.
        if (await pred().catch(() => false)) return;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(20);
      }
    },
    // Lets React and promise callbacks run without moving the page clock.
    settleUi: () => sleep(60),
    async lastRect() {
      const rects = await h.calls("set_hit_rect");
      return rects.length ? rects[rects.length - 1].args : null;
    },
  };
  return h;
}
