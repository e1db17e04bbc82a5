import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Controller } from "../src/app/controller";
import type { Api } from "../src/ipc/client";
import { setTransport } from "../src/ipc/transport";
import { PAGE } from "../src/tabs/registry";
import { deferShotDeletion, shotsUi } from "../src/tabs/shots/ops";

// The native side answers every command with an empty list; calls are recorded.
function make() {
  const calls: [string, Record<string, unknown>][] = [];
  setTransport({
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve([]);
    },
    listen: () => Promise.resolve(() => {}),
  });
  const api = new Proxy({} as Api, { get: () => () => Promise.resolve(null) });
  const c = new Controller(api, PAGE);
  c.dom = {
    pageHasFocus: () => false,
    focusInPill: () => false,
    focusInPeek: () => false,
    compactHasFocus: () => false,
  };
  return { c, calls };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("window", { innerWidth: 700 });
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("deferred screenshot deletion", () => {
  it("a second deletion commits the first at once; undo restores only the second", async () => {
    const { c, calls } = make();
    deferShotDeletion(c, ["/a.png"]);
    expect(shotsUi(c).get().deleting).toEqual(["/a.png"]);
    vi.advanceTimersByTime(2000);
    deferShotDeletion(c, ["/b.png", "/c.png"]);
    expect(calls.filter(([n]) => n === "delete_shots").map(([, a]) => a.paths)).toEqual([["/a.png"]]);
    expect(c.state.undo?.text).toBe("В Корзину: 2");
    await c.state.undo!.run();
    await flush();
    expect(shotsUi(c).get().deleting).toEqual([]);
    vi.advanceTimersByTime(10000);
    expect(calls.filter(([n]) => n === "delete_shots")).toHaveLength(1);
  });

  it("commits after 5,000 ms and reloads the list", async () => {
    const { c, calls } = make();
    deferShotDeletion(c, []);
    expect(c.state.undo).toBeNull();
    deferShotDeletion(c, ["/a.png"]);
    expect(c.state.undo?.text).toBe("Скрин перемещён в Корзину");
    vi.advanceTimersByTime(4999);
    expect(calls.some(([n]) => n === "delete_shots")).toBe(false);
    vi.advanceTimersByTime(1);
    await flush();
    expect(calls.map(([n]) => n)).toEqual(["delete_shots", "list_shots"]);
    expect(c.state.undo).toBeNull();
  });

  it("the badge leaves out the shots waiting for deletion", () => {
    const { c } = make();
    c.replaceList("shots", [{ path: "/a.png" }, { path: "/b.png" }]);
    deferShotDeletion(c, ["/a.png"]);
    expect(c.badges().shots).toBe(1);
  });
});
