import { afterAll, describe, expect, it } from "vitest";
import { portValue } from "../src/tabs/hosts/HostsTab";
import { calendarTitle, dayCells, gridDays, stepCursor } from "../src/tabs/tasks/calendar/grid";
import type { Task } from "../src/ipc/types";
import {
  addRoot,
  choicesWith,
  editorChoices,
  isCustomEditor,
  removeRoot,
  savePayload,
} from "../src/tabs/settings/model";
import { captureKey, displayShortcut } from "../src/tabs/settings/shortcut";
import {
  currentProjectName,
  dateText,
  expandSnippet,
  inputNames,
  textParts,
  timeText,
} from "../src/tabs/snippets/vars";
import { useTimeZone } from "./support/tz";

afterAll(useTimeZone("Europe/Moscow"));

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const ctx = { date: "11.06.2025", time: "14:05", project: "vantle", clipboard: null as string | null };

describe("snippet variables", () => {
  it("one field per name, trimmed, in order, whichever word asks", () => {
    expect(inputNames("{{input:Имя}} {{ввод: Имя }} {{input:Имя}} {{input:Host}} {{ввод:}}")).toEqual(["Имя", "Host"]);
    expect(expandSnippet("{{input:Имя}}-{{ввод:Имя }}-{{input: Имя}}", { Имя: "Оля" }, ctx)).toBe("Оля-Оля-Оля");
  });
  it.each([
    ["ssh {{input:host}} # {{date}} {{time}}", { host: "db1" }, ctx, "ssh db1 # 11.06.2025 14:05"],
    ["{{ date }} {{weather}} {{Date}}", {}, ctx, "{{ date }} {{weather}} {{Date}}"],
    ["{{input:x}}", { x: "{{time}}" }, ctx, "14:05"],
    ["{{input:x}}", { x: "{{clipboard}}" }, ctx, ""],
    ["cd {{project}}", {}, { ...ctx, project: "" }, "cd "],
    ["paste: {{clipboard}}", {}, { ...ctx, clipboard: "copied" }, "paste: copied"],
    ["{{input:missing}}!", {}, ctx, "!"],
  ] as const)("%s", (text, values, c, want) =>
    expect(expandSnippet(text, values as Record<string, string>, c)).toBe(want),
  );

  it("the current project is the one opened last, lower-cased; the first one on a tie", () => {
    const p = (name: string, lastOpened: number) => ({ name, path: "/" + name, lastOpened });
    expect(currentProjectName([])).toBe("");
    expect(currentProjectName([p("Alpha", 0), p("Beta", 0)])).toBe("alpha");
    expect(currentProjectName([p("Alpha", 5), p("Beta", 9), p("Gamma", 9)])).toBe("beta");
  });
  it("date and time in the page locale", () => {
    const now = at(2025, 6, 11, 14, 5);
    expect([dateText(now, "ru-RU"), timeText(now, "ru-RU")]).toEqual(["11.06.2025", "14:05"]);
    expect([dateText(now, "en-US"), timeText(now, "en-US")]).toEqual(["6/11/2025", "02:05 PM"]);
  });
  it("variables show as chips without braces", () => {
    expect(textParts("a {{date}} b {{input:x}}")).toEqual([
      { text: "a ", chip: false },
      { text: "date", chip: true },
      { text: " b ", chip: false },
      { text: "input:x", chip: true },
    ]);
  });
});

describe("calendar grid", () => {
  const day = (ms: number) => {
    const d = new Date(ms);
    return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
  };
  it("a month starting on a Monday begins with the 1st; always six weeks", () => {
    const sept = gridDays("month", at(2025, 9, 17)); // 1 September 2025 is a Monday
    expect(sept).toHaveLength(42);
    expect(day(sept[0])).toBe("2025-9-1");
    const june = gridDays("month", at(2025, 6, 11)); // 1 June 2025 is a Sunday
    expect(day(june[0])).toBe("2025-5-26");
    expect(day(june[41])).toBe("2025-7-6");
  });
  it("the week runs Monday to Sunday around the cursor", () => {
    expect(gridDays("week", at(2025, 6, 15)).map(day)).toEqual([
      "2025-6-9",
      "2025-6-10",
      "2025-6-11",
      "2025-6-12",
      "2025-6-13",
      "2025-6-14",
      "2025-6-15",
    ]);
    expect(day(stepCursor("week", at(2025, 6, 11), -1))).toBe("2025-6-4");
    expect(day(stepCursor("month", at(2025, 1, 31), 1))).toBe("2025-2-1");
    expect(day(stepCursor("month", at(2025, 1, 31), -1))).toBe("2024-12-1");
  });
  it("dots: open tasks with a due time, overdue before meeting before important", () => {
    const now = at(2025, 6, 11, 12);
    const tk = (over: Partial<Task>): Task => ({ id: "x", text: "x", ...over });
    const tasks = [
      ...Array.from({ length: 5 }, () => tk({ due: at(2025, 6, 12, 10) })),
      tk({ due: at(2025, 6, 11, 9) }), // earlier today: overdue
      tk({ due: at(2025, 6, 11, 15), kind: "meeting", important: true }),
      tk({ due: at(2025, 6, 11, 16), important: true }),
      tk({ due: at(2025, 6, 11, 17), done: true }),
      tk({}),
    ];
    const cells = dayCells("week", now, at(2025, 6, 12), tasks, now);
    const wed = cells.find((c) => c.today)!;
    expect(wed.dots).toEqual(["overdue", "meeting", "important"]);
    const thu = cells.find((c) => c.selected)!;
    expect(thu.dots).toHaveLength(5);
    expect(cells.filter((c) => c.past).map((c) => c.date)).toEqual([9, 10]);
    expect(cells.some((c) => c.outside)).toBe(false);
  });
  it("the title shows the year only away from the current year", () => {
    const now = at(2025, 6, 11);
    expect(calendarTitle(at(2025, 1, 5), now, "ru")).toBe("январь");
    expect(calendarTitle(at(2026, 1, 5), now, "ru")).toBe("январь 2026");
    expect(calendarTitle(at(2024, 12, 5), now, "en")).toBe("December 2024");
  });
});

describe("shortcut capture", () => {
  const k = (
    key: string,
    code: string,
    mods: Partial<{ ctrl: boolean; alt: boolean; shift: boolean; meta: boolean }> = {},
  ) => captureKey({ key, code, ctrl: false, alt: false, shift: false, meta: false, ...mods });
  it.each([
    [k("A", "KeyA", { shift: true }), { kind: "set", value: "Shift+A" }],
    [k("Shift", "ShiftLeft", { shift: true }), { kind: "wait" }],
    [k("F5", "F5"), { kind: "set", value: "F5" }],
    [k("k", "KeyK"), { kind: "wait" }],
    [k("Escape", "Escape", { ctrl: true }), { kind: "cancel" }],
    [k("ё", "Backquote", { alt: true }), { kind: "set", value: "Alt+Backquote" }],
    [k("л", "KeyK", { ctrl: true }), { kind: "set", value: "Ctrl+K" }],
    [k("s", "KeyS", { meta: true }), { kind: "set", value: "Super+S" }],
    [
      k("!", "Digit1", { alt: true, shift: true, ctrl: true, meta: true }),
      { kind: "set", value: "Ctrl+Alt+Shift+Super+1" },
    ],
    [k(" ", "Space", { ctrl: true }), { kind: "set", value: "Ctrl+Space" }],
  ])("%o", (got, want) => expect(got).toEqual(want));
  it("display form", () => {
    const ru = (s: string) => s;
    const en = (s: string) => ({ "` (Ё)": "` (tilde)", Пробел: "Space" })[s] ?? s;
    expect(displayShortcut("Alt+Backquote", ru)).toBe("Alt + ` (Ё)");
    expect(displayShortcut("Alt+Backquote", en)).toBe("Alt + ` (tilde)");
    expect(displayShortcut("Super+S", ru)).toBe("Win + S");
    expect(displayShortcut("Control+Space", ru)).toBe("Ctrl + Пробел");
  });
});

describe("settings choices", () => {
  const pairs = [6, 12, 24, 72, 168, 0].map((v) => ({ value: v, label: String(v) }));
  it("a hand-typed value shows first, disabled; a number never matches its text", () => {
    expect(choicesWith(48, pairs)[0]).toEqual({ value: 48, label: "48", disabled: true });
    expect(choicesWith(24, pairs)).toHaveLength(6);
    expect(choicesWith("24", pairs)[0].disabled).toBe(true);
  });
  const editors = [
    { name: "Notepad++", path: "C:/npp.exe", light: true },
    { name: "VS Code", path: "C:/code.exe", light: false },
  ];
  it("editor picker", () => {
    expect(editorChoices([], "Авто", "Другой…").map((c) => c.label)).toEqual(["Авто", "Другой…"]);
    expect(editorChoices(editors, "Auto", "Other…").map((c) => [c.value, c.label])).toEqual([
      ["auto", "Auto (VS Code)"],
      ["C:/npp.exe", "Notepad++"],
      ["C:/code.exe", "VS Code"],
      ["custom", "Other…"],
    ]);
    expect(editorChoices(editors.slice(0, 1), "Auto", "x")[0].label).toBe("Auto (Notepad++)");
    expect([
      isCustomEditor("code", editors),
      isCustomEditor("auto", editors),
      isCustomEditor("C:/code.exe", editors),
    ]).toEqual([true, false, false]);
  });
  it("save trims the editor and stores auto for an empty one; other keys travel unchanged", () => {
    expect(savePayload({ editor: "  ", syncServer: "https://x", retentionHours: 48 })).toEqual({
      editor: "auto",
      syncServer: "https://x",
      retentionHours: 48,
    });
    expect(savePayload({ editor: " code " }).editor).toBe("code");
  });
  it("project folders", () => {
    expect(addRoot(["/a"], "/a")).toEqual(["/a"]);
    expect(addRoot(["/a"], null)).toEqual(["/a"]);
    expect(addRoot(["/a"], "/b")).toEqual(["/a", "/b"]);
    expect(removeRoot(["/a", "/b", "/a"], "/a")).toEqual(["/b"]);
  });
});

describe("host port field", () => {
  it.each([
    ["", null],
    ["abc", null],
    ["0", null],
    [" 22 ", 22],
    ["3389", 3389],
  ])("%j", (text, want) => expect(portValue(text)).toBe(want));
});
