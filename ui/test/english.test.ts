import { afterEach, describe, expect, it } from "vitest";
import { apply, plan, readSources } from "../tools/english.mjs";
import { allTexts, setLangForTests, t } from "../src/i18n/i18n";
// The tabs' own texts join the dictionary when the registry loads.
import "../src/tabs/registry";

afterEach(() => setLangForTests("ru"));

const pageSources = () => readSources(new URL("../src", import.meta.url).pathname);

// A small page: a shared dictionary, a tab's table and the calls.
const fixture = (view: string) => ({
  "i18n/dict.ts": `export const DICT = { Ошибка: "Error", "Общий текст": "Shared text" };`,
  "tabs/x/texts.ts": `export const X_TEXTS = {
  Сохранить: "Save",
  "Через {n} мин": "In {n} min",
  Папка: "Folder",
  Ошибка: "Oops",
  "Общий текст": "Shared text",
};`,
  "tabs/x/View.tsx": view,
});

const I18N = `import { t } from "../../i18n/i18n";\n`;

describe("English texts move to the calls that show them", () => {
  it.each([
    ["a plain call", `${I18N}t("Сохранить");`, `${I18N}t("Сохранить", "Save");`, ["Сохранить"]],
    [
      "a call with values",
      `${I18N}t("Через {n} мин", { n: 2 });`,
      `${I18N}t("Через {n} мин", "In {n} min", { n: 2 });`,
      ["Через {n} мин"],
    ],
    [
      "a text also kept in a constant",
      `${I18N}const k = "Папка"; t("Папка"); t(k);`,
      `${I18N}const k = "Папка"; t("Папка"); t(k);`,
      [],
    ],
    [
      "a text also compared",
      `${I18N}export const f = (s: string) => s === "Сохранить" && t("Сохранить");`,
      `${I18N}export const f = (s: string) => s === "Сохранить" && t("Сохранить");`,
      [],
    ],
    [
      "a text of the shared dictionary, which wins at run time",
      `${I18N}t("Ошибка"); t("Общий текст");`,
      `${I18N}t("Ошибка"); t("Общий текст");`,
      [],
    ],
    [
      "a call under another name",
      `import { t as tr } from "../../i18n/i18n";\ntr("Сохранить");`,
      `import { t as tr } from "../../i18n/i18n";\ntr("Сохранить", "Save");`,
      ["Сохранить"],
    ],
    ["some other function named t", `const t = (s: string) => s;\nt("Сохранить");`, null, []],
    ["a text passed through a variable only", `${I18N}const k = "Сохранить";\nt(k);`, null, []],
  ] as const)("%s", (_, view, want, moved) => {
    const sources = fixture(view);
    const p = plan(sources);
    expect(Object.keys(p.moved).sort()).toEqual([...moved].sort());
    expect(apply(view, p.edits.get("tabs/x/View.tsx"))).toBe(want ?? view);
    const table = apply(sources["tabs/x/texts.ts"], p.edits.get("tabs/x/texts.ts"));
    for (const key of ["Сохранить", "Через {n} мин", "Папка", "Ошибка"])
      expect(table.includes(`${key.includes(" ") ? `"${key}"` : key}:`), key).toBe(!moved.includes(key as never));
    // a copy of the shared dictionary's entry goes; one that differs stays
    expect(table).not.toContain("Общий текст");
    expect(p.shadowed).toEqual(["Общий текст"]);
    expect(p.edits.has("i18n/dict.ts")).toBe(false);
  });

  it("keeps a text two tables translate differently", () => {
    const two = {
      ...fixture(`${I18N}t("Сохранить");`),
      "tabs/y/index.ts": `export const y = { texts: { Сохранить: "Keep" } };`,
    };
    expect(plan(two).moved).toEqual({});
  });

  it("a table left without entries still parses as an object", () => {
    const sources = {
      "tabs/x/texts.ts": `export const X_TEXTS = {\n  Сохранить: "Save",\n};\n`,
      "tabs/x/View.tsx": `${I18N}t("Сохранить");`,
    };
    const p = plan(sources);
    expect(apply(sources["tabs/x/texts.ts"], p.edits.get("tabs/x/texts.ts"))).toBe(
      "export const X_TEXTS = {\n  \n};\n",
    );
  });

  // The page itself: the build reads the same tables the page registers, and
  // every text it moves reads on an English page exactly as before.
  it("on the page's own sources, a moved text reads as the tables say", () => {
    const p = plan(pageSources());
    const texts = allTexts();
    // Entries under computed keys stay out of sight, and stay in their tables;
    // but nothing else may pass for a table.
    for (const ru of p.found) expect(texts, ru).toHaveProperty([ru]);
    expect(Object.keys(p.moved).length).toBeGreaterThan(0);
    setLangForTests("en");
    for (const [ru, en] of Object.entries(p.moved)) {
      expect(en, ru).toBe(texts[ru]);
      expect(t(ru, en), ru).toBe(t(ru));
    }
  });
});

describe("translate with the English text at the call", () => {
  it.each([
    ["en", "Сохранить запись", "Save the record", undefined, "Save the record"],
    ["ru", "Сохранить запись", "Save the record", undefined, "Сохранить запись"],
    ["en", "Через {n} мин", "In {n} min", { n: 3 }, "In 3 min"],
    ["ru", "Через {n} мин", "In {n} min", { n: 3 }, "Через 3 мин"],
    // the shared dictionary keeps its word
    ["en", "Ошибка", "Oops", undefined, "Error"],
    ["en", "Пусто", "", undefined, ""],
  ] as const)("%s: %s", (lang, text, en, values, want) => {
    setLangForTests(lang);
    expect(t(text, en, values)).toBe(want);
  });
});
