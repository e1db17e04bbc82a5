import { afterAll, afterEach, describe, expect, it } from "vitest";
import { setLangForTests } from "../src/i18n/i18n";
import type { Task } from "../src/ipc/types";
import { useTimeZone } from "./support/tz";
import { buildMeetingIcs, icsFold } from "../src/tabs/tasks/ics";
import {
  type TaskView,
  formatDueLabel,
  pickedText,
  projectColor,
  projectNames,
  shownTasks,
  tomorrowAtNine,
} from "../src/tabs/tasks/model";

// Berlin has daylight-saving days: 30 March 2025 has 23 hours, 26 October 25.
afterAll(useTimeZone("Europe/Berlin"));
afterEach(() => setLangForTests("ru"));

const at = (y: number, mo: number, d: number, h = 9, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe("formatDueLabel", () => {
  const now = () => at(2025, 6, 11, 10, 0); // a Wednesday
  it.each([
    ["ru", at(2025, 6, 11, 14, 5), "сегодня 14:05"],
    ["en", at(2025, 6, 11, 14, 5), "today 02:05 PM"],
    ["ru", at(2025, 6, 12, 9, 0), "завтра 09:00"],
    ["en", at(2025, 6, 12, 9, 0), "tomorrow 09:00 AM"],
    ["ru", at(2025, 6, 10, 23, 59), "вчера 23:59"],
    ["en", at(2025, 6, 10, 23, 59), "yesterday 11:59 PM"],
    ["ru", at(2025, 6, 13, 18, 30), "пт 18:30"],
    ["en", at(2025, 6, 17, 18, 30), "Tue 06:30 PM"],
    ["ru", at(2025, 6, 18, 8, 0), "18.06 08:00"],
    ["en", at(2025, 6, 18, 8, 0), "06/18 08:00 AM"],
    ["ru", at(2025, 6, 1, 8, 0), "01.06 08:00"],
    ["ru", at(2026, 1, 2, 8, 0), "02.01.2026 08:00"],
    ["en", at(2026, 1, 2, 8, 0), "01/02/2026 08:00 AM"],
  ] as const)("%s %#", (lang, due, want) => {
    setLangForTests(lang);
    expect(formatDueLabel(due, now())).toBe(want);
  });

  it.each([
    // the evening before the 23-hour day, due on that day
    [at(2025, 3, 29, 23, 30), at(2025, 3, 30, 23, 0), "завтра 23:00"],
    [at(2025, 3, 29, 0, 10), at(2025, 3, 30, 0, 5), "завтра 00:05"],
    // across the 25-hour day
    [at(2025, 10, 25, 23, 50), at(2025, 10, 26, 23, 55), "завтра 23:55"],
    [at(2025, 10, 26, 0, 0), at(2025, 10, 27, 0, 0), "завтра 00:00"],
    [at(2025, 10, 27, 0, 30), at(2025, 10, 26, 23, 0), "вчера 23:00"],
  ])("daylight-saving day %#", (now, due, want) => {
    expect(formatDueLabel(due, now)).toBe(want);
  });

  it("tomorrow 09:00 is the next calendar day also across the clock change", () => {
    expect(tomorrowAtNine(at(2025, 3, 29, 23, 30))).toBe(at(2025, 3, 30, 9, 0));
    expect(tomorrowAtNine(at(2025, 10, 26, 23, 30))).toBe(at(2025, 10, 27, 9, 0));
  });
});

const task = (over: Partial<Task>): Task => ({ id: over.id ?? "t", text: "x", created: 0, ...over });

describe("picked tasks as text", () => {
  const picked = [
    task({ id: "a", text: "Обычная [ссылка]", project: "web_app" }),
    task({ id: "b", text: "Срочно *сейчас*\nвторая строка\r\nтретья", important: true }),
    task({ id: "c", text: "Потом", lowPriority: true, project: "x" }),
    task({ id: "d", text: "Тоже срочно", important: true, project: "ops" }),
  ];
  it("Markdown: high first in list order, numbered from 1, escaped titles and projects, indented meta", () => {
    expect(pickedText(picked, true)).toBe(
      [
        "1. **Срочно \\*сейчас\\***\n   Приоритет: Высокий\n   вторая строка\n   третья",
        "2. **Тоже срочно**\n   Проект: ops · Приоритет: Высокий",
        "3. **Обычная \\[ссылка\\]**\n   Проект: web\\_app · Приоритет: Обычный",
        "4. **Потом**\n   Проект: x · Приоритет: Низкий",
      ].join("\n\n"),
    );
  });
  it("plain text in English, indent follows the number's width", () => {
    setLangForTests("en");
    const many = Array.from({ length: 10 }, (_, i) => task({ id: String(i), text: `n${i}` }));
    const text = pickedText(many, false);
    expect(text.split("\n\n")[0]).toBe("1. n0\n   Priority: Normal");
    expect(text.split("\n\n")[9]).toBe("10. n9\n    Priority: Normal");
    expect(pickedText([picked[0]], false)).toBe("1. Обычная [ссылка]\n   Project: web_app · Priority: Normal");
  });
});

describe("shown tasks", () => {
  const list = [
    task({ id: "1", text: "old", created: 1, project: "a" }),
    task({ id: "2", text: "new", created: 3 }),
    task({ id: "3", text: "top", created: 2, important: true, due: at(2025, 6, 12, 10) }),
    task({ id: "4", text: "done late", done: true, doneAt: 9, due: at(2025, 6, 12, 8) }),
    task({ id: "5", text: "done early", done: true, doneAt: 5, project: "a" }),
    task({ id: "6", text: "low", created: 4, lowPriority: true }),
  ];
  const view: TaskView = {
    projectFilter: "all",
    day: null,
    showCompleted: false,
    priorityFirst: false,
    quick: false,
    search: "",
  };
  const ids = (v: Partial<TaskView>) => shownTasks(list, { ...view, ...v }).map((x) => x.task.id);
  it.each([
    [{}, ["6", "2", "3", "1"]],
    [{ showCompleted: true }, ["6", "2", "3", "1", "4", "5"]],
    [{ priorityFirst: true }, ["3", "2", "1", "6"]],
    [{ projectFilter: "a", showCompleted: true }, ["1", "5"]],
    [{ day: at(2025, 6, 12, 0) }, ["3", "4"]],
    [{ quick: true, showCompleted: true }, ["6", "2", "3"]],
    [{ quick: true, priorityFirst: true }, ["3", "2", "6"]],
    [{ search: "ne" }, ["2"]],
    [{ search: "a" }, ["1"]],
  ] as const)("%o", (v, want) => expect(ids(v)).toEqual(want));
});

describe("project names and colours", () => {
  const projects = [
    { name: "vantle", path: "/v", lang: "Rust" },
    { name: "site", path: "/s", lang: "git" },
  ];
  it("local projects first, then task projects once each", () => {
    expect(
      projectNames(projects, [
        task({ project: "ops" }),
        task({ project: "vantle" }),
        task({ project: "ops" }),
        task({ project: "" }),
      ]),
    ).toEqual(["vantle", "site", "ops"]);
  });
  it.each([
    ["vantle", "#fb923c"], // a local Rust project
    ["docker", "#3b82f6"],
    ["text", "#a78bfa"],
    ["site", ["#22c55e", "#06b6d4", "#eab308", "#ec4899", "#14b8a6", "#8b5cf6"][(115 + 105 + 116 + 101) % 6]],
  ])("%s", (name, want) => expect(projectColor(name, projects)).toBe(want));
  it("a kind that is no table entry falls through to the name rules", () =>
    expect(projectColor("docker", [{ name: "docker", path: "/d", lang: "toString" }])).toBe("#3b82f6"));
  it("the name cycle", () =>
    expect(projectColor("ab")).toBe(["#22c55e", "#06b6d4", "#eab308", "#ec4899", "#14b8a6", "#8b5cf6"][(97 + 98) % 6]));
});

describe("meeting invitation", () => {
  it("the documented meeting in Moscow time", () => {
    const back = useTimeZone("Europe/Moscow");
    try {
      const due = new Date(2025, 5, 12, 10, 15).getTime();
      const ics = buildMeetingIcs(
        task({
          id: "t0123",
          text: "Демо, итоги; план",
          project: "crm",
          due,
          duration: 45,
          remindBefore: 5,
          kind: "meeting",
        }),
        Date.UTC(2025, 5, 11, 7, 0, 0),
      );
      expect(ics).toBe(
        [
          "BEGIN:VCALENDAR",
          "VERSION:2.0",
          "PRODID:-//Vantle//Meetings//RU",
          "METHOD:PUBLISH",
          "BEGIN:VEVENT",
          "UID:t0123@vantle",
          "DTSTAMP:20250611T070000Z",
          "DTSTART:20250612T071500Z",
          "DTEND:20250612T080000Z",
          "SUMMARY:Демо\\, итоги\\; план",
          "CATEGORIES:crm",
          "BEGIN:VALARM",
          "TRIGGER:-PT5M",
          "ACTION:DISPLAY",
          "DESCRIPTION:Демо\\, итоги\\; план",
          "END:VALARM",
          "END:VEVENT",
          "END:VCALENDAR",
          "",
        ].join("\r\n"),
      );
    } finally {
      back();
    }
  });

  it("defaults, no project line, two lines as \\n, backslashes doubled", () => {
    const ics = buildMeetingIcs(task({ id: "t1", text: "a\\b\nсекунда", due: Date.UTC(2025, 0, 1, 12, 0) }), 0);
    expect(ics).toContain("DTSTART:20250101T120000Z\r\nDTEND:20250101T123000Z\r\n");
    expect(ics).toContain("TRIGGER:-PT10M\r\n");
    expect(ics).toContain("SUMMARY:a\\\\b\\nсекунда\r\n");
    expect(ics).not.toContain("CATEGORIES");
    expect(ics.endsWith("END:VCALENDAR\r\n")).toBe(true);
  });

  it("carriage returns cannot start a property of their own", () => {
    const ics = buildMeetingIcs(task({ id: "t2", text: "hi\rATTENDEE:mailto:x@y\r\nEND:VEVENT", due: 0 }), 0);
    const lines = ics.split("\r\n");
    expect(lines.filter((l) => l.startsWith("ATTENDEE") || l === "END:VEVENT")).toEqual(["END:VEVENT"]);
    expect(lines).toContain("SUMMARY:hi\\nATTENDEE:mailto:x@y\\nEND:VEVENT");
    expect(ics.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
  });

  it("folds lines over 75 octets without splitting a character", () => {
    const long = "Ж".repeat(60); // 120 octets
    const ics = buildMeetingIcs(task({ id: "t3", text: long, due: 0 }), 0);
    const lines = ics.split("\r\n");
    const i = lines.findIndex((l) => l.startsWith("SUMMARY:"));
    const enc = (s: string) => new TextEncoder().encode(s).length;
    expect(enc(lines[i])).toBeLessThanOrEqual(75);
    expect(lines[i + 1].startsWith(" ")).toBe(true);
    for (const l of lines) expect(enc(l)).toBeLessThanOrEqual(75);
    expect(lines[i] + lines[i + 1].slice(1) + (lines[i + 2].startsWith(" ") ? lines[i + 2].slice(1) : "")).toBe(
      "SUMMARY:" + long,
    );
    expect(icsFold("x".repeat(75))).toBe("x".repeat(75));
    expect(icsFold("x".repeat(76))).toBe("x".repeat(75) + "\r\n x");
  });
});
