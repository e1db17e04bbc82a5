import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Controller } from "../src/app/controller";
import type { Api } from "../src/ipc/client";
import { setTransport } from "../src/ipc/transport";
import type { Task } from "../src/ipc/types";
import { PAGE } from "../src/tabs/registry";
import { pasteOrCopy } from "../src/tabs/paste";
import { addTaskFromText, deleteTask, tasksList, transferTasks } from "../src/tabs/tasks/ops";

// The native side: answers per command, every call recorded.
function fakeNative(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  setTransport({
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      return a ? Promise.resolve().then(() => a(args)) : Promise.reject(`Command ${cmd} not found`);
    },
    listen: () => Promise.resolve(() => {}),
  });
  return calls;
}

function controller() {
  const api = new Proxy({} as Api, { get: () => () => Promise.resolve([]) });
  const c = new Controller(api, PAGE);
  c.dom = {
    pageHasFocus: () => false,
    focusInPill: () => false,
    focusInPeek: () => false,
    compactHasFocus: () => false,
  };
  return c;
}

beforeEach(() => {
  vi.stubGlobal("window", { innerWidth: 700 });
  vi.stubGlobal("requestAnimationFrame", () => 0);
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => vi.unstubAllGlobals());

describe("adding a task from a note", () => {
  it("a note without # goes into the filtered project; meetings carry their fields", async () => {
    const calls = fakeNative({ mutate_task: () => [] });
    const c = controller();
    const made = await addTaskFromText(c, "созвон на 20 мин", null, "ops");
    expect(made).toMatchObject({
      id: "",
      text: "созвон",
      project: "ops",
      due: null,
      important: false,
      done: false,
      kind: "meeting",
      duration: 20,
      remindBefore: 10,
    });
    expect(calls.map(([cmd]) => cmd)).toEqual(["mutate_task"]);
    expect((calls[0][1].change as { kind: string }).kind).toBe("create");
    expect(await addTaskFromText(c, "#web fix", null, "ops")).toMatchObject({ project: "web" });
    expect(await addTaskFromText(c, "fix", null, "all")).toMatchObject({ project: null });
  });

  it("an invalid note is refused in the page; an empty one does nothing", async () => {
    const calls = fakeNative({ mutate_task: () => [] });
    const c = controller();
    expect(await addTaskFromText(c, "отчёт 31.04", null, "all")).toBeNull();
    expect(c.state.note?.sub).toBe("Проверь дату или время задачи");
    c.clear();
    expect(await addTaskFromText(c, "!!", null, "all")).toBeNull();
    expect(c.state.note).toBeNull();
    expect(calls).toHaveLength(0);
  });

  it("a refused create shows the native text and keeps the list", async () => {
    fakeNative({ mutate_task: () => Promise.reject("Error in tasks.json: bad") });
    const c = controller();
    const before = [{ id: "t1", text: "x" } as Task];
    c.replaceList("tasks", before);
    expect(await addTaskFromText(c, "новая", null, "all")).toBeNull();
    expect(c.state.note?.sub).toBe("Error in tasks.json: bad");
    expect(tasksList(c.state).items).toBe(before);
  });
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("undo of a task deletion", () => {
  it("deletes with the conflict check and restores the record as it was", async () => {
    const t = { id: "t1", text: "A".repeat(45), updated: 5, hash: "abcdabcdabcdabcd" } as Task;
    const calls = fakeNative({ mutate_task: () => [] });
    const c = controller();
    await deleteTask(c, t);
    await flush();
    expect(calls[0]).toEqual([
      "mutate_task",
      { change: { kind: "delete", id: "t1", expectedUpdated: 5, expectedHash: "abcdabcdabcdabcd" } },
    ]);
    expect(c.state.undo?.text).toBe(`Задача «${"A".repeat(40)}…» удалена`);
    expect(await c.state.undo!.run()).toBe(true);
    expect(calls.filter(([cmd]) => cmd === "mutate_task")[1]).toEqual([
      "mutate_task",
      { change: { kind: "restore", value: t } },
    ]);
    expect(c.state.undo).toBeNull();
  });
});

describe("handing text to another window", () => {
  it("without a paste command the text is copied and the user is told", async () => {
    const calls = fakeNative({ copy_text: () => null });
    const c = controller();
    expect(await pasteOrCopy(c, "hello")).toBe("copied");
    expect(calls.map(([cmd, a]) => [cmd, a.text])).toEqual([
      ["paste_text", "hello"],
      ["copy_text", "hello"],
    ]);
    expect(c.state.note?.title).toBe("Скопировано");
    expect(c.state.note?.sub).toBe("Вставка в другое окно пока недоступна — вставь сам: Ctrl+V");
  });

  it("a paste that fails for another reason is an error, not a silent copy", async () => {
    const calls = fakeNative({ paste_text: () => Promise.reject("No window to paste into") });
    await expect(pasteOrCopy(controller(), "x")).rejects.toBe("No window to paste into");
    expect(calls.map(([cmd]) => cmd)).toEqual(["paste_text"]);
  });

  it.each([
    [1, "Вставлена заметка"],
    [3, "Вставлено 3 заметки"],
    [5, "Вставлено 5 заметок"],
  ])("pasting %i notes", async (n, title) => {
    fakeNative({ paste_text: () => null });
    const c = controller();
    await transferTasks(c, "text", n, "paste");
    expect(c.state.note?.title).toBe(title);
  });

  it("a blank text does nothing", async () => {
    const calls = fakeNative({ copy_text: () => null });
    await transferTasks(controller(), "  \n", 1, "copy");
    expect(calls).toHaveLength(0);
  });
});
