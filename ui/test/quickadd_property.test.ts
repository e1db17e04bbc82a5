import { describe, expect, it } from "vitest";
import { parseQuickAdd } from "../src/tabs/tasks/quickadd";

// Random notes built from the words the parser reacts to, plus noise: the
// parser never throws, answers the same for the same note, and keeps its
// fields in range. Seeded, so a failure prints a note that reproduces it.
const WORDS = [
  "завтра",
  "сегодня",
  "послезавтра",
  "в",
  "пт",
  "пн",
  "через",
  "час",
  "мин",
  "на",
  "за",
  "неделю",
  "tomorrow",
  "today",
  "at",
  "fri",
  "mon",
  "in",
  "hours",
  "min",
  "for",
  "before",
  "week",
  "next",
  "созвон",
  "встреча",
  "meeting",
  "call",
  "#CRM",
  "#site",
  "#",
  "!",
  "!!",
  "11:30",
  "9:00",
  "25:00",
  "14.30",
  "31.04",
  "1.1.1970",
  "99999999999",
  "-5",
  "0",
  "12/31",
  "\u{1F600}",
  "\uD800",
  "\n",
  "\t",
  "  ",
  "ё",
  "Ё",
  ":",
  ".",
  "-",
  "—",
  "(",
  ")",
  "$(rm -rf /)",
  "<b>",
];

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const NOW = new Date(2025, 5, 11, 10, 0).getTime();
const NAMES = ["crm-app", "Site"];

describe("quick-add on random notes", () => {
  it("never throws and keeps every field in range", () => {
    const next = rng(20261217);
    for (let round = 0; round < 3000; round++) {
      const n = Math.floor(next() * 12);
      const parts: string[] = [];
      for (let i = 0; i < n; i++) parts.push(WORDS[Math.floor(next() * WORDS.length)]);
      const note = parts.join(next() < 0.8 ? " " : "");
      const context = next() < 0.2 ? NOW + Math.floor(next() * 10) * 86_400_000 : null;
      let r;
      try {
        r = parseQuickAdd(note, NAMES, NOW, context);
      } catch (e) {
        throw new Error(`threw on ${JSON.stringify(note)}: ${e}`);
      }
      const where = JSON.stringify(note);
      expect(typeof r.text, where).toBe("string");
      expect(typeof r.important, where).toBe("boolean");
      if (r.due !== undefined) expect(Number.isFinite(r.due), where).toBe(true);
      // A tag names a known project, or stays as written after its "#".
      if (r.project !== undefined)
        expect(NAMES.includes(r.project) || note.includes(`#${r.project}`), where).toBe(true);
      if (r.meeting) {
        expect(Number.isFinite(r.meeting.duration) && r.meeting.duration > 0, where).toBe(true);
        expect(Number.isFinite(r.meeting.remindBefore) && r.meeting.remindBefore >= 0, where).toBe(true);
      }
      expect(parseQuickAdd(note, NAMES, NOW, context), where).toEqual(r);
    }
  });
});
