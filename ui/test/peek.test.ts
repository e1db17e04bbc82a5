import { afterEach, describe, expect, it } from "vitest";
import { setLangForTests } from "../src/i18n/i18n";
import type { Task } from "../src/ipc/types";
import { AMBER, hasNewReminder, mailNewPeek, reminderPeek, tomorrowNine, VIOLET } from "../src/notify/peek";

afterEach(() => setLangForTests("ru"));
const noop = { done: () => {}, later: () => {}, tomorrow: () => {} };
const NOW = new Date(2026, 2, 10, 10, 0, 0).getTime();

describe("reminder notification", () => {
  it.each([
    ["meeting in 90 s", { kind: "meeting", due: NOW + 90000 }, "In 2 min: Standup"],
    ["meeting in 20 s", { kind: "meeting", due: NOW + 20000 }, "Standup"],
    ["meeting already started", { kind: "meeting", due: NOW - 120000 }, "Standup"],
    ["plain task due in an hour", { due: NOW + 3600000 }, "Standup"],
  ] as const)("%s", (_, extra, title) => {
    setLangForTests("en");
    const p = reminderPeek({ id: "t1", text: "Standup", ...extra } as Task, 0, NOW, noop);
    expect(p.title).toBe(title);
  });

  it("meetings are violet calendars, tasks amber bells; three actions; sticky", () => {
    const m = reminderPeek({ id: "a", text: "x", kind: "meeting", due: NOW } as Task, 0, NOW, noop);
    const tk = reminderPeek({ id: "b", text: "x", due: NOW } as Task, 0, NOW, noop);
    expect([m.icon, m.rgb]).toEqual(["calendar", VIOLET]);
    expect([tk.icon, tk.rgb]).toEqual(["bell", AMBER]);
    expect(m.actions!.map((a) => a.icon)).toEqual(["check", "clock", "calendar"]);
    expect(m.ok).toBe(false);
    expect(m.goTab).toBe("tasks");
  });

  it.each([
    [{ project: "ops" }, 2, "#ops · и ещё 2"],
    [{ project: "ops" }, 0, "#ops"],
    [{}, 1, "и ещё 1"],
    [{}, 0, "Напоминание"],
  ])("second line %o with %i more", (extra, more, sub) => {
    expect(reminderPeek({ id: "a", text: "x", ...extra } as Task, more, NOW, noop).sub).toBe(sub);
  });

  it("actions call their handler with the task", () => {
    const seen: string[] = [];
    const task = { id: "t9", text: "x" } as Task;
    const p = reminderPeek(task, 0, NOW, {
      done: (t) => seen.push("done " + t.id),
      later: (t) => seen.push("later " + t.id),
      tomorrow: (t) => seen.push("tomorrow " + t.id),
    });
    p.actions!.forEach((a) => a.run());
    expect(seen).toEqual(["done t9", "later t9", "tomorrow t9"]);
  });
});

describe("reminder novelty", () => {
  const a = { id: "a", text: "", due: 100, remindBefore: 5 } as Task;
  it.each([
    ["same list", [a], [a], false],
    ["moved due", [a], [{ ...a, due: 100 + 3600000 }], true],
    ["changed remindBefore", [a], [{ ...a, remindBefore: 10 }], true],
    ["new id", [a], [a, { ...a, id: "b" }], true],
    ["emptied", [a], [], false],
    ["other fields changed", [a], [{ ...a, text: "new", updated: 5 }], false],
  ])("%s", (_, prev, next, want) => {
    expect(hasNewReminder(prev, next)).toBe(want);
  });
});

describe("dates and mail", () => {
  it("Tomorrow at 23:30 is 09:00 of the next calendar day", () => {
    const late = new Date(2026, 11, 31, 23, 30).getTime();
    expect(new Date(tomorrowNine(late))).toEqual(new Date(2027, 0, 1, 9, 0, 0, 0));
  });

  it.each([
    [{ items: [{ from: "Ann", subject: "Hi" }] }, "Ann", "Hi"],
    [{ items: [{ from: "Ann", subject: "" }, {}, {}] }, "Ann", "(no subject) · 2 more"],
  ])("new mail %#", (payload, title, sub) => {
    setLangForTests("en");
    const p = mailNewPeek(payload)!;
    expect([p.title, p.sub, p.dur, p.goTab]).toEqual([title, sub, 5000, "mail"]);
  });

  it("new mail without items shows nothing", () => {
    expect(mailNewPeek({ items: [] })).toBeNull();
    expect(mailNewPeek(null)).toBeNull();
  });
});
