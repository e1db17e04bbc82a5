import { afterEach, describe, expect, it } from "vitest";
import {
  addTexts,
  allTexts,
  formatMoney,
  formatNumber,
  ONE_DECIMAL,
  plural,
  ruPluralIndex,
  setLangForTests,
  t,
} from "../src/i18n/i18n";
import type { LangEnv } from "../src/i18n/lang";
import { chooseLang, followNativeLang } from "../src/i18n/lang";
import { sys } from "../src/i18n/system";
// The tabs' own texts join the dictionary when the registry loads.
import "../src/tabs/registry";

afterEach(() => setLangForTests("ru"));

describe("translate", () => {
  it.each([
    ["en", "проверено {n} мин назад", { n: 5 }, "checked 5 min ago"],
    ["ru", "проверено {n} мин назад", { n: 5 }, "проверено 5 мин назад"],
    ["en", "Текст без перевода", undefined, "Текст без перевода"],
    ["en", "ещё {n}", { n: 0 }, "0 more"],
    ["en", "{x} и {n}", { n: 3 }, "{x} и 3"],
    ["en", "Через {n} мин: {text}", { n: 2, text: "{n}" }, "In 2 min: {n}"],
    ["ru", "Ошибка", undefined, "Ошибка"],
    ["en", "Ошибка", undefined, "Error"],
    ["en", "toString", undefined, "toString"],
  ] as const)("%s: %s", (lang, text, values, want) => {
    setLangForTests(lang);
    expect(t(text, values as Record<string, number | string> | undefined)).toBe(want);
  });

  it("a tab's own texts translate; the shared dictionary keeps its word", () => {
    addTexts({ "Текст вкладки {n}": "Tab text {n}", Ошибка: "Oops" });
    setLangForTests("en");
    expect(t("Текст вкладки {n}", { n: 2 })).toBe("Tab text 2");
    expect(t("Ошибка")).toBe("Error");
    setLangForTests("ru");
    expect(t("Текст вкладки {n}", { n: 2 })).toBe("Текст вкладки 2");
  });

  it("every English text keeps the placeholders of its Russian key", () => {
    const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const [ru, en] of Object.entries(allTexts())) expect(names(en), ru).toEqual(names(ru));
  });

  it("English texts use typographic quotes where Russian ones use «»", () => {
    for (const [ru, en] of Object.entries(allTexts())) {
      if (ru.includes("«")) expect(en, ru).toMatch(/“.*”/);
      expect(en, ru).not.toMatch(/[«»]/);
    }
  });
});

describe("plural", () => {
  const ru = ["Вставлена {n} заметка", "Вставлено {n} заметки", "Вставлено {n} заметок"] as [string, string, string];
  const en = ["Pasted {n} note", "Pasted {n} notes"] as [string, string];
  it.each([
    [1, 0],
    [21, 0],
    [101, 0],
    [2, 1],
    [3, 1],
    [4, 1],
    [22, 1],
    [-2, 1],
    [5, 2],
    [11, 2],
    [12, 2],
    [14, 2],
    [111, 2],
    [0, 2],
    [112, 2],
  ])("Russian form of %i", (n, form) => {
    expect(ruPluralIndex(n)).toBe(form);
    expect(plural(n, ru, en)).toBe(ru[form]);
  });
  it.each([
    [1, 0],
    [0, 1],
    [2, 1],
    [21, 1],
    [11, 1],
  ])("English form of %i", (n, form) => {
    setLangForTests("en");
    expect(plural(n, ru, en)).toBe(en[form]);
  });
});

describe("numbers and money", () => {
  it.each([
    ["en", 0.004, "$", "$0.004"],
    ["en", 1234.5, "₽", "1,235 ₽"],
    ["en", 0.5, "", "0.5"],
    ["en", 12.345, "USD", "12.35 USD"],
    ["en", 99.999, "$", "$100"],
    ["en", 0.00012345, "$", "$0.0001"],
    ["en", 0, "$", "$0"],
    ["ru", 1234.5, "₽", "1\u00a0235 ₽"],
    ["ru", 0.5, "$", "$0,5"],
  ] as const)("%s formatMoney(%d, %s)", (lang, amount, cur, want) => {
    setLangForTests(lang);
    expect(formatMoney(amount, cur)).toBe(want);
  });

  it("groups by the page locale", () => {
    setLangForTests("en");
    expect(formatNumber(1234567.5)).toBe("1,234,567.5");
    setLangForTests("ru");
    expect(formatNumber(1234567.5)).toBe("1\u00a0234\u00a0567,5");
  });

  it.each([
    ["ru", 23.5, { maximumFractionDigits: 1 }, "23,5"],
    ["en", 23.5, { maximumFractionDigits: 1 }, "23.5"],
    ["ru", 1.4, ONE_DECIMAL, "1,4"],
    ["en", 2, ONE_DECIMAL, "2.0"],
    ["ru", 0.05, ONE_DECIMAL, "0,1"],
  ] as const)("%s formatNumber(%d, %j) = %s", (lang, n, options, want) => {
    setLangForTests(lang);
    expect(formatNumber(n, options)).toBe(want);
  });
});

function env(stored: string | null | Error, browser = "en-US", writeFails = false) {
  const log: string[] = [];
  const e: LangEnv = {
    readStored: () => {
      if (stored instanceof Error) throw stored;
      return stored;
    },
    writeStored: (l) => {
      if (writeFails) throw new Error("quota");
      log.push("store " + l);
    },
    browserLang: () => browser,
    reload: () => log.push("reload"),
  };
  return { e, log };
}

describe("language", () => {
  it.each([
    ["ru", "en-US", "ru"],
    ["en", "ru-RU", "en"],
    ["de", "ru-RU", "ru"],
    ["de", "de-DE", "en"],
    [null, "RU", "ru"],
    [null, "ru-UA", "ru"],
    [null, "", "en"],
    [new Error("denied"), "ru", "ru"],
  ] as const)("stored %s, browser %s gives %s", (stored, browser, want) => {
    expect(chooseLang(env(stored, browser).e)).toBe(want);
  });

  it("follows a different native language with one store and one reload", () => {
    const { e, log } = env(null);
    expect(followNativeLang("en", "ru", e)).toBe(true);
    expect(log).toEqual(["store ru", "reload"]);
  });

  it.each([
    ["same language", "ru", "ru", false],
    ["no language in the status", "ru", undefined, false],
    ["an unknown language", "ru", "de", false],
  ] as const)("%s changes nothing", (_, page, native, _want) => {
    const { e, log } = env(null);
    expect(followNativeLang(page, native, e)).toBe(false);
    expect(log).toEqual([]);
  });

  it("does not reload when the storage cannot be written", () => {
    const { e, log } = env(null, "en", true);
    expect(followNativeLang("en", "ru", e)).toBe(false);
    expect(log).toEqual([]);
  });
});

describe("the system's own words", () => {
  const g = globalThis as { window?: unknown };
  afterEach(() => delete g.window);
  const linux = {
    keySaved: {
      ru: "Ключ сохранён в связке ключей рабочего стола (Secret Service)",
      en: "The key is saved in the desktop keyring (Secret Service)",
    },
    trashedMany: { ru: "В корзину: {n}", en: "Moved to the trash: {n}" },
    langAuto: { ru: "Как в системе" }, // no English: not a word
  };

  it.each([
    // The native side's words, in the page language, with values filled in.
    [
      "ru",
      linux,
      "keySaved",
      "Ключ сохранён в Диспетчере учётных данных Windows",
      undefined,
      "Ключ сохранён в связке ключей рабочего стола (Secret Service)",
    ],
    [
      "en",
      linux,
      "keySaved",
      "Ключ сохранён в Диспетчере учётных данных Windows",
      undefined,
      "The key is saved in the desktop keyring (Secret Service)",
    ],
    ["en", linux, "trashedMany", "В Корзину: {n}", { n: 3 }, "Moved to the trash: 3"],
    // Without a whole pair, or without words at all, the Windows text stands.
    ["en", linux, "langAuto", "Как в Windows", undefined, "Same as Windows"],
    ["en", linux, "autostart", "Запускать вместе с Windows", undefined, "Start with Windows"],
    [
      "ru",
      undefined,
      "keySaved",
      "Ключ сохранён в Диспетчере учётных данных Windows",
      undefined,
      "Ключ сохранён в Диспетчере учётных данных Windows",
    ],
    [
      "en",
      "not an object",
      "keySaved",
      "Ключ сохранён в Диспетчере учётных данных Windows",
      undefined,
      "The key is saved in Windows Credential Manager",
    ],
  ] as const)("%s, %s: %s", (lang, words, id, windowsRu, values, want) => {
    g.window = { __VANTLE__: { words } };
    setLangForTests(lang);
    expect(sys(id, windowsRu, values)).toBe(want);
  });
});
