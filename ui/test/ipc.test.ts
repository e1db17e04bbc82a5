import { beforeEach, describe, expect, it } from "vitest";
import { api, call } from "../src/ipc/client";
import { EditQueue } from "../src/ipc/queue";
import type { Transport } from "../src/ipc/transport";
import { errorText, setTransport } from "../src/ipc/transport";
import { mailApi } from "../src/tabs/mail/api";
import { shotsApi } from "../src/tabs/shots/api";
import { snippetsApi } from "../src/tabs/snippets/api";
import { tasksApi } from "../src/tabs/tasks/api";

// A transport whose answers the test releases by hand, in any order.
class ManualTransport implements Transport {
  sent: { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  invoke(cmd: string, args: Record<string, unknown>) {
    return new Promise((resolve, reject) => this.sent.push({ cmd, args, resolve, reject }));
  }
  listen() {
    return Promise.resolve(() => {});
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

let fake: ManualTransport;
beforeEach(() => {
  fake = new ManualTransport();
  setTransport(fake);
});

describe("client arguments", () => {
  it.each([
    [
      "nested arguments travel as given",
      () => call("ai_ask", { req: { prompt: "hi", system: "s", tools: true } }),
      "ai_ask",
      { req: { prompt: "hi", system: "s", tools: true } },
    ],
    ["setHitRect", () => api.setHitRect(318, 0, 64, 28), "set_hit_rect", { x: 318, y: 0, w: 64, h: 28 }],
    ["no arguments", () => api.status(), "get_status", {}],
    [
      "an argument left out is absent",
      () => call("ai_set_key", { id: "c1", key: "", baseUrl: undefined }),
      "ai_set_key",
      { id: "c1", key: "" },
    ],
    [
      "falsy values are kept",
      () => call("x", { a: 0, b: false, c: null, d: "" }),
      "x",
      { a: 0, b: false, c: null, d: "" },
    ],
    ["mail read", () => mailApi.read("m1", 7, 99), "mail_read", { accountId: "m1", uid: 7, uidValidity: 99 }],
    ["dragVantle", () => api.dragVantle(351.5), "drag_vantle", { pressX: 351.5 }],
    ["pinShot", () => shotsApi.pinShot("/a.png", true), "pin_shot", { path: "/a.png", pinned: true }],
  ])("%s", async (_, callIt, cmd, args) => {
    void callIt();
    await tick();
    expect(fake.sent).toHaveLength(1);
    expect(fake.sent[0].cmd).toBe(cmd);
    expect(fake.sent[0].args).toStrictEqual(args);
  });
});

describe("edit queues", () => {
  it("answers replace the list in request order even when the native side answers out of order", async () => {
    const applied: string[] = [];
    const first = api.mutateTask({ kind: "update", id: "a", patch: { text: "1" } }).then(() => applied.push("first"));
    const second = api.mutateTask({ kind: "update", id: "a", patch: { text: "2" } }).then(() => applied.push("second"));
    await tick();
    // Only the first is on the wire; the second waits for it.
    expect(fake.sent.map((s) => s.cmd)).toEqual(["mutate_task"]);
    fake.sent[0].resolve([]);
    await tick();
    expect(fake.sent).toHaveLength(2);
    fake.sent[1].resolve([]);
    await Promise.all([first, second]);
    expect(applied).toEqual(["first", "second"]);
  });

  it("a failing edit rejects its own caller and does not block the next", async () => {
    const first = api.mutateTask({ kind: "delete", id: "x" });
    const second = tasksApi.getTasks();
    await tick();
    fake.sent[0].reject("The record changed on another device. Refresh the list and try again");
    await expect(first).rejects.toBe("The record changed on another device. Refresh the list and try again");
    await tick();
    expect(fake.sent[1].cmd).toBe("get_tasks");
    fake.sent[1].resolve([{ id: "t1", text: "x" }]);
    await expect(second).resolves.toEqual([{ id: "t1", text: "x" }]);
  });

  it("queues are independent of each other", async () => {
    void api.mutateTask({ kind: "delete", id: "x" });
    void snippetsApi.mutateSnippet({ kind: "delete", id: "y" });
    void api.getDueTasks();
    await tick();
    expect(fake.sent.map((s) => s.cmd).sort()).toEqual(["get_due_tasks", "mutate_snippet", "mutate_task"]);
  });

  it("an operation that throws synchronously still releases the queue", async () => {
    const q = new EditQueue();
    const a = q.run(() => {
      throw new Error("boom");
    });
    const b = q.run(async () => 2);
    await expect(a).rejects.toThrow("boom");
    await expect(b).resolves.toBe(2);
  });
});

describe("errorText", () => {
  it.each([
    ["plain", "plain"],
    [new Error("from error"), "from error"],
    [{ message: "from object" }, "from object"],
    [42, "42"],
  ])("%s", (e, want) => expect(errorText(e)).toBe(want));
});
