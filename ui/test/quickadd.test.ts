import { afterAll, describe, expect, it } from "vitest";
import { useTimeZone } from "./support/tz";
import { parseQuickAdd } from "../src/tabs/tasks/quickadd";

// Fixed zone and clock: Wednesday 11 June 2025, 10:00 in Moscow.
afterAll(useTimeZone("Europe/Moscow"));

const at = (y: number, mo: number, d: number, h = 9, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const NOW = () => at(2025, 6, 11, 10, 0);
const NAMES = ["crm-app", "Site"];

type Want = {
  text?: string;
  due?: [number, number, number, number, number] | null;
  project?: string;
  important?: boolean;
  meeting?: [number, number] | null;
  invalid?: boolean;
};

const cases: [string, Want, number?][] = [
  [
    "созвон с командой в пт 11:30 на 45 мин за 5 мин",
    { text: "созвон с командой", due: [2025, 6, 13, 11, 30], meeting: [45, 5] },
  ],
  [
    "Позвонить Ивану завтра в 15:00 #CRM !",
    { text: "Позвонить Ивану", due: [2025, 6, 12, 15, 0], project: "crm-app", important: true, meeting: null },
  ],
  ["9:00 stand-up", { text: "stand-up", due: [2025, 6, 12, 9, 0], meeting: [30, 10] }],
  ["сегодня отчёт", { text: "отчёт", due: [2025, 6, 11, 11, 0] }],
  ["отчёт 14.30", { invalid: true, text: "отчёт 14.30" }],
  ["завтра 14.30 отчёт", { text: "отчёт", due: [2025, 6, 12, 14, 30] }],
  ["отчёт 31.04", { invalid: true }],
  ["отчёт 30.02", { invalid: true }],
  ["отчёт 25:00", { invalid: true }],
  ["в 5 позвонить", { text: "в 5 позвонить", due: null }],
  ["завтра в 5 позвонить", { text: "позвонить", due: [2025, 6, 12, 5, 0] }],
  ["завтра в 5 вечера", { text: "", due: [2025, 6, 12, 17, 0] }],
  ["через полчаса проверить", { text: "проверить", due: [2025, 6, 11, 10, 30] }],
  ["через 2 дня в 18:00 отчёт", { text: "отчёт", due: [2025, 6, 13, 10, 0] }],
  ["через неделю ревью", { text: "ревью", due: [2025, 6, 18, 10, 0] }],
  ["через 5мин чай", { text: "чай", due: [2025, 6, 11, 10, 5] }],
  ["5.06 завтра", { text: "", due: [2025, 6, 12, 9, 0] }],
  ["5.06 отчёт", { text: "отчёт", due: [2026, 6, 5, 9, 0] }],
  ["12.05.2025 отчёт", { text: "отчёт", due: [2025, 5, 12, 9, 0] }],
  ["12.05.25 14:20 отчёт", { text: "отчёт", due: [2025, 5, 12, 14, 20] }],
  ["отчёт 29.02", { text: "отчёт", due: [2028, 2, 29, 9, 0] }],
  ["next wednesday", { text: "", due: [2025, 6, 18, 9, 0] }],
  ["в среду", { text: "", due: [2025, 6, 18, 9, 0] }],
  ["во вторник планёрка", { text: "планёрка", due: [2025, 6, 17, 9, 0], meeting: [30, 10] }],
  ["report tomorrow morning at 10:00", { text: "report morning", due: [2025, 6, 12, 10, 0] }],
  ["#new-proj idea", { text: "idea", project: "new-proj", due: null }],
  ["#Site", { text: "", project: "Site" }],
  ["#crm-app fix", { text: "fix", project: "crm-app" }],
  ["на 1,5 часа встреча", { text: "встреча", meeting: [90, 10], due: null }],
  ["обед за 15 мин", { text: "обед", meeting: null }],
  ["!!", { text: "", important: true }],
  [
    "call with Bob at 3pm for an hour 10m before",
    { text: "call with Bob", due: [2025, 6, 11, 15, 0], meeting: [60, 10] },
  ],
  ["lunch at 12am", { text: "lunch", due: [2025, 6, 12, 0, 0] }],
  ["demo at 13pm", { invalid: true }],
  ["interview on jun 20th", { text: "interview", due: [2025, 6, 20, 9, 0], meeting: [30, 10] }],
  ["pay rent 3 july", { text: "pay rent", due: [2025, 7, 3, 9, 0] }],
  ["deploy feb 30", { invalid: true }],
  ["standup in 2 hours", { text: "standup", due: [2025, 6, 11, 12, 0], meeting: [30, 10] }],
  ["ship it in half an hour", { text: "ship it", due: [2025, 6, 11, 10, 30] }],
  ["party tonight", { text: "party", due: [2025, 6, 11, 20, 0] }],
  ["вечером погулять", { text: "погулять", due: [2025, 6, 11, 19, 0] }],
  ["day after tomorrow noon", { text: "", due: [2025, 6, 13, 12, 0] }],
  ["послезавтра в 8 утра", { text: "", due: [2025, 6, 13, 8, 0] }],
  ["завтра, позвонить", { text: "завтра, позвонить", due: null }],
  ["sync for 15m", { text: "sync", meeting: [15, 10] }],
  ["встреча на 2ч", { text: "встреча", meeting: [120, 10] }],
];

describe("parseQuickAdd", () => {
  it("runs in Moscow time", () => expect(new Date(NOW()).getTimezoneOffset()).toBe(-180));

  it.each(cases)("%s", (note, want) => {
    const r = parseQuickAdd(note, NAMES, NOW());
    if (want.invalid) {
      expect(r.invalidDate).toBe(true);
      expect(r.due).toBeUndefined();
      expect(r.meeting).toBeUndefined();
      if (want.text !== undefined) expect(r.text).toBe(want.text);
      return;
    }
    expect(r.invalidDate).toBeUndefined();
    if (want.text !== undefined) expect(r.text).toBe(want.text);
    if (want.due === null) expect(r.due).toBeUndefined();
    else if (want.due) expect(r.due).toBe(at(...want.due));
    if (want.project !== undefined) expect(r.project).toBe(want.project);
    expect(r.important).toBe(want.important ?? false);
    if (want.meeting === null) expect(r.meeting).toBeUndefined();
    else if (want.meeting) expect(r.meeting).toEqual({ duration: want.meeting[0], remindBefore: want.meeting[1] });
  });

  it("a selected day is the day context: no date gives that day at 09:00, even in the past", () => {
    const r = parseQuickAdd("обзор", NAMES, NOW(), at(2025, 6, 9, 0, 0));
    expect(r.due).toBe(at(2025, 6, 9, 9, 0));
    // With a day context a bare H.MM is a time.
    expect(parseQuickAdd("обзор 16.45", NAMES, NOW(), at(2025, 6, 20, 0, 0)).due).toBe(at(2025, 6, 20, 16, 45));
    expect(parseQuickAdd("обзор в 7", NAMES, NOW(), at(2025, 6, 20, 0, 0)).due).toBe(at(2025, 6, 20, 7, 0));
  });

  it("details after the first line are kept and not parsed", () => {
    const r = parseQuickAdd("купить молоко завтра\r\nне забыть: завтра в 18:00 #x !", NAMES, NOW());
    expect(r.text).toBe("купить молоко\nне забыть: завтра в 18:00 #x !");
    expect(r.due).toBe(at(2025, 6, 12, 9, 0));
    expect(r.project).toBeUndefined();
    expect(r.important).toBe(false);
  });

  it("an invalid note keeps the whole input and what importance and project said", () => {
    const r = parseQuickAdd("  отчёт 31.04 #site !  ", NAMES, NOW());
    expect(r).toEqual({ text: "отчёт 31.04 #site !", important: true, project: "Site", invalidDate: true });
  });

  it("an offset beyond the date range is invalid, not a broken due", () => {
    expect(parseQuickAdd("через 99999999999999 недель", NAMES, NOW()).invalidDate).toBe(true);
  });

  it("never throws on odd input", () => {
    for (const s of [
      "",
      "   ",
      "\n\n",
      "#",
      "!",
      "в",
      "at",
      "{{",
      "1.",
      "..",
      "через",
      "на",
      "за 0 мин",
      "0.0.0000",
      "99:99",
    ])
      expect(() => parseQuickAdd(s, [], NOW())).not.toThrow();
  });
});
