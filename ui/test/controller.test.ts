import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const chimes: number[] = [];
vi.mock("../src/notify/chime", () => ({ chime: async (v: number) => void chimes.push(v) }));

import { Controller, type ModuleHooks } from "../src/app/controller";
import type { Api } from "../src/ipc/client";
import type { Task } from "../src/ipc/types";
import { setTransport } from "../src/ipc/transport";
import { PAGE } from "../src/tabs/registry";

// An api whose every command answers null unless given; calls are recorded.
function fakeApi(answers: Record<string, (...a: unknown[]) => unknown> = {}) {
  const calls: [string, unknown[]][] = [];
  const api = new Proxy({} as Api, {
    get:
      (_, name: string) =>
      (...args: unknown[]) => {
        calls.push([name, args]);
        const a = answers[name];
        return a ? Promise.resolve().then(() => a(...args)) : Promise.resolve(null);
      },
  });
  return { api, calls };
}

function make(answers?: Record<string, (...a: unknown[]) => unknown>) {
  const { api, calls } = fakeApi(answers);
  const c = new Controller(api, PAGE);
  c.dom = {
    pageHasFocus: () => false,
    focusInPill: () => false,
    focusInPeek: () => false,
    compactHasFocus: () => false,
  };
  return { c, calls };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("window", { innerWidth: 700 });
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => {});
  chimes.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("reminders", () => {
  const task = { id: "t1", text: "x", due: 1000, remindBefore: 5 } as Task;

  // The chime comes with the panel's code, whose first import can take
  // seconds on a loaded machine: it is loaded once, outside the timed cases.
  beforeAll(async () => {
    vi.stubGlobal("window", { innerWidth: 700 });
    await import("../src/later");
    vi.unstubAllGlobals();
  }, 60_000);

  it.each([
    ["a new reminder chimes at the status volume", { reminderVolume: 0.3 }, [[task]], [0.3]],
    ["absent settings chime at 0.6", {}, [[task]], [0.6]],
    ["sound off stays silent", { reminderSound: false }, [[task]], []],
    ["the same list again is not new", {}, [[task], [task]], [0.6]],
    ["a moved due is new again", {}, [[task], [{ ...task, due: 3601000 }]], [0.6, 0.6]],
  ])("%s", async (_, status, lists, want) => {
    const { c } = make();
    c.state = { ...c.state, status };
    for (const l of lists as Task[][]) c.receiveReminders(l);
    // The chime's code is fetched when a reminder first sounds.
    await vi.dynamicImportSettled();
    await vi.advanceTimersByTimeAsync(0);
    expect(chimes).toEqual(want);
  });

  it("a reminder turns compact into peek and an emptied list lets it go", () => {
    const { c } = make();
    c.receiveReminders([task]);
    expect(c.state.pill).toBe("peek");
    c.receiveReminders([]);
    expect(c.state.pill).toBe("compact");
  });
});

describe("undo", () => {
  it("the bar goes after 5,000 ms; a failing undo keeps it", async () => {
    const { c } = make();
    c.offerUndo("tasks", "x", () => Promise.reject("conflict"));
    expect(await c.state.undo!.run()).toBe(false);
    expect(c.state.undo).not.toBeNull();
    expect(c.state.note?.sub).toBe("conflict");
    vi.advanceTimersByTime(5000);
    expect(c.state.undo).toBeNull();
  });
});

describe("hold and collapse", () => {
  it.each([
    ["pin", (c: Controller) => c.setPin(true), (c: Controller) => c.setPin(false)],
    [
      "open mail message",
      (c: Controller) => c.setHold("mailOpen", true),
      (c: Controller) => c.setHold("mailOpen", false),
    ],
    [
      "snippet editor",
      (c: Controller) => c.setHold("snippetEditor", true),
      (c: Controller) => c.setHold("snippetEditor", false),
    ],
    ["settings screen", (c: Controller) => c.selectTab("settings"), (c: Controller) => c.selectTab("shots")],
  ])("%s holds the panel after the pointer left; releasing collapses", (_, hold, release) => {
    const { c } = make();
    c.open("hover");
    hold(c);
    c.hover(false);
    c.blur();
    expect(c.state.pill).toBe("expanded");
    release(c);
    expect(c.state.pill).toBe("compact");
  });

  it.each([
    ["the page has the keyboard: it is handed back", true, 1],
    ["another window has it: nothing to hand back", false, 0],
  ])("closing the panel while %s", (_, focused, times) => {
    const { c, calls } = make();
    c.dom.pageHasFocus = () => focused;
    c.open("key");
    c.toggle();
    expect(c.state.pill).toBe("compact");
    expect(calls.filter(([name]) => name === "returnFocus")).toHaveLength(times);
  });

  it("collapsing with a notification left goes to peek and clears the search", () => {
    const { c } = make();
    c.open("key");
    c.setSearch("abc");
    c.show({ title: "x" });
    c.toggle();
    expect(c.state.pill).toBe("peek");
    expect(c.state.search).toBe("");
  });

  it("a voice peek is not opened by the pointer", () => {
    const { c } = make();
    c.show({ title: "Слушаю…", voicePhase: "listening", ok: false, dur: 125000 });
    c.hover(true);
    vi.advanceTimersByTime(1000);
    expect(c.state.pill).toBe("peek");
  });
});

describe("tabs arriving after the pill", () => {
  // A transport that records subscriptions and lets the test send events.
  function eventTransport() {
    const subs: string[] = [];
    const handlers = new Map<string, ((p: unknown) => void)[]>();
    setTransport({
      invoke: () => Promise.resolve(null),
      listen(event, handler) {
        subs.push(event);
        handlers.set(event, [...(handlers.get(event) ?? []), handler]);
        return Promise.resolve(() => {});
      },
    });
    const emit = (name: string, p?: unknown) => (handlers.get(name) ?? []).forEach((h) => h(p));
    return { subs, emit };
  }

  function start(c: Controller) {
    c.dom = {
      pageHasFocus: () => false,
      focusInPill: () => false,
      focusInPeek: () => false,
      compactHasFocus: () => false,
    };
    return c.start(
      () => () => {},
      () => {},
    );
  }

  it("an event before them reaches them once, in order; the frame's own events run at once and once", () => {
    const t = eventTransport();
    const { api } = fakeApi();
    const c = new Controller(api);
    const stop = start(c);
    const seen: string[] = [];
    const loads: string[] = [];
    const voice: ModuleHooks = {
      id: "voice",
      kind: "section",
      events: { "voice-text": (_c, p) => seen.push(String(p)), "own-event": (_c, p) => seen.push(`own ${p}`) },
    };
    const tab: ModuleHooks = { id: "one", kind: "tab", load: () => void loads.push("one") };

    t.emit("voice-text", "a");
    t.emit("vantle-toggle");
    expect(c.state.pill).toBe("expanded");
    t.emit("voice-text", "b");
    c.attachModules([tab, voice]);
    expect(seen).toEqual(["a", "b"]);
    expect(loads).toEqual(["one"]);
    expect(c.state.tab).toBe("one");

    // Every event is followed exactly once: toggling again collapses.
    expect(t.subs.length).toBe(new Set(t.subs).size);
    expect(t.subs).toContain("own-event");
    t.emit("own-event", 1);
    t.emit("voice-text", "c");
    expect(seen).toEqual(["a", "b", "own 1", "c"]);
    t.emit("vantle-toggle");
    expect(c.state.pill).not.toBe("expanded");
    stop();
  });
});
