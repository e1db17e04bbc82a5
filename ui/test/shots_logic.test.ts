import { describe, expect, it } from "vitest";
import { headerText, ocrOutcome, pastDragThreshold, remainingLabel, shownShots } from "../src/tabs/shots/logic";

const HOUR = 3_600_000;

describe("shots tab rules", () => {
  it("time left: none without retention, hours rounded down, minutes rounded and at least one", () => {
    const now = 1_000 * HOUR;
    const cases: [number | undefined, number, string][] = [
      [now, 0, ""],
      [now - 24 * HOUR, 24, "скоро удалится"],
      [now - 30 * HOUR, 24, "скоро удалится"],
      [now - HOUR, 24, "ещё 23 ч"],
      [now - 22 * HOUR - 1, 24, "ещё 1 ч"],
      [now - 23 * HOUR, 24, "ещё 1 ч"],
      [now - 23 * HOUR - 1000, 24, "ещё 60 мин"],
      [now - 23 * HOUR - 59 * 60_000 - 50_000, 24, "ещё 1 мин"],
      [now - 23 * HOUR - 30 * 60_000 - 29_000, 24, "ещё 30 мин"],
    ];
    for (const [created, hours, want] of cases) expect(remainingLabel(created, hours, now)).toBe(want);
  });

  it("shown shots leave out pending deletions and match 'HH:MM name'", () => {
    const at = new Date(2026, 2, 10, 9, 5).getTime();
    const list = [
      { path: "/s/a.png", name: "a.png", created: at },
      { path: "/s/b.png", name: "b.png", created: at },
    ];
    expect(shownShots(list, ["/s/a.png"], "").map((x) => x.name)).toEqual(["b.png"]);
    expect(shownShots(list, [], "09:05 a").map((x) => x.name)).toEqual(["a.png"]);
    expect(shownShots(list, [], "zz")).toEqual([]);
  });

  it("the drag threshold is a straight-line distance of more than 6 px", () => {
    const p = { x: 10, y: 10 };
    expect(pastDragThreshold(p, 16, 10)).toBe(false);
    expect(pastDragThreshold(p, 14, 14)).toBe(false);
    expect(pastDragThreshold(p, 15, 14)).toBe(true);
  });

  it("recognised text: trimmed, counted by lines, first line as subtitle", () => {
    expect(ocrOutcome(" \n\t")).toEqual({ found: false });
    expect(ocrOutcome("\nA b\nВ г\n")).toEqual({ found: true, lines: 2, first: "A b" });
    expect(headerText(0)).toBe("Тяни в любое приложение");
    expect(headerText(24)).toBe("Хранятся 24 ч · тяни в любое приложение");
  });
});
