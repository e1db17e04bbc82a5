import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS, START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

// Reduced motion: the pill takes its size at once under the paused clock.
const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };

const CONFLICT = "Запись изменилась на другом устройстве. Обнови список и попробуй снова";
const task = (over) => ({
  id: "t1",
  text: "Отчёт",
  project: null,
  due: null,
  important: false,
  done: false,
  doneAt: null,
  created: START_TIME - 1000,
  updated: 10,
  hash: "a1a1a1a1a1a1a1a1",
  ...over,
});
const local = (page, y, mo, d, hh, mm) =>
  page.evaluate(([a, b, c, e, f]) => new Date(a, b - 1, c, e, f).getTime(), [y, mo, d, hh, mm]);
const mutations = async () => (await h.calls("mutate_task")).map((c) => c.args.change);

async function openTasks() {
  await expand();
  await h.page.keyboard.press("Alt+4");
  await h.until(async () => (await h.page.$("[data-task-entry]")) !== null, "tasks tab");
}

describe("tasks tab", () => {
  test("a tasks.json that cannot be read shows its error in the tab, also over the last list", async () => {
    const broken = "Ошибка в tasks.json: invalid type: integer `1`, expected a string at line 1 column 11";
    h = await s.open({ answers: { ...STILL, get_tasks: { __error: broken } } });
    await openTasks();
    await h.until(async () => (await text(".tasks .inline-error")) === broken, "the file's error");
    assert.equal(await h.page.$(".tasks .empty"), null, "never the empty list's text");

    await h.answer("get_tasks", [task()]);
    await h.emit("sync-changed");
    await h.until(async () => (await h.page.$$(".task-row")).length === 1, "the list once readable");
    assert.equal(await h.page.$(".tasks .inline-error"), null);

    // Damaged again: the error stands above the last list instead of hiding behind it.
    await h.answer("get_tasks", { __error: broken });
    await h.emit("sync-changed");
    await h.until(async () => (await text(".tasks .inline-error")) === broken, "the error over the list");
    assert.equal((await h.page.$$(".task-row")).length, 1);
  });

  test("a typed note becomes one mutate_task create with the parsed fields; quick capture too", async () => {
    const known = task({ id: "t0", text: "старое", project: "crm-app" });
    h = await s.open({ answers: { ...STILL, get_tasks: [known], mutate_task: [known] } });
    await openTasks();
    await h.page.click("[data-task-entry]");
    await h.page.keyboard.type("Позвонить Ивану завтра в 15:00 #CRM !");
    await h.until(
      async () => (await h.page.$$eval(".capture .chip", (c) => c.map((x) => x.textContent))).length === 3,
      "preview chips",
    );
    const chips = await h.page.$$eval(".capture .chip", (c) => c.map((x) => x.textContent.trim()));
    assert.deepEqual(chips, ["★ важная", "завтра 15:00", "#crm-app"]);
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await mutations()).length === 1, "create sent");
    const [change] = await mutations();
    assert.deepEqual(change, {
      kind: "create",
      value: {
        id: "",
        text: "Позвонить Ивану",
        project: "crm-app",
        due: await local(h.page, 2026, 3, 11, 15, 0),
        important: true,
        done: false,
        created: START_TIME,
      },
    });
    await h.until(async () => (await h.page.inputValue("[data-task-entry]")) === "", "field cleared");
    await h.until(async () => (await text(".capture-hint .saved")) === " · Записано", "saved status");

    // An invalid note never leaves the page.
    await h.page.keyboard.type("отчёт 31.04");
    await h.until(
      async () => (await text(".capture-error")) === "Проверь дату или время задачи",
      "invalid note marked",
    );
    await h.page.keyboard.press("Enter");
    await h.settleUi();
    assert.equal((await mutations()).length, 1);
    await h.page.fill("[data-task-entry]", "");

    // The task hotkey opens quick capture with the field focused.
    await h.emit("vantle-toggle");
    await h.until(async () => (await h.pillState()) !== "expanded", "collapsed");
    await h.emit("task-quick-add");
    await h.until(async () => (await text(".head-title")) === "Быстрая запись", "quick capture");
    await h.runFor(50); // the focus lands on the next frame
    await h.until(
      async () => h.page.evaluate(() => document.activeElement?.hasAttribute("data-task-entry")),
      "field focused",
    );
    await h.page.keyboard.type("созвон в 11:30 на 45 мин");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await mutations()).length === 2, "meeting sent");
    const meeting = (await mutations())[1].value;
    assert.equal(meeting.kind, "meeting");
    assert.equal(meeting.duration, 45);
    assert.equal(meeting.remindBefore, 10);
    assert.equal(meeting.text, "созвон");
    assert.equal(meeting.due, await local(h.page, 2026, 3, 10, 11, 30));
  });

  test("edits go through one queue: a rejected edit shows its text and does not block the next", async () => {
    const a = task({ id: "ta", text: "A", created: START_TIME - 2 });
    const b = task({ id: "tb", text: "B", created: START_TIME - 1, updated: 20, hash: "b2b2b2b2b2b2b2b2" });
    h = await s.open({ answers: { ...STILL, get_tasks: [a, b], mutate_task: { __hold: true } } });
    await openTasks();
    await h.until(async () => (await h.page.$$(".task-row")).length === 2, "two rows");
    await h.page.click('[data-task-id="ta"] .check');
    await h.page.click('[data-task-id="tb"] .check');
    await h.until(async () => (await mutations()).length === 1, "first edit sent");
    await h.settleUi();
    assert.equal((await mutations()).length, 1, "the second edit waits for the first");
    assert.equal(await h.settle("mutate_task", undefined, CONFLICT), true);
    await h.until(async () => (await mutations()).length === 2, "second edit sent after the first failed");
    const [first, second] = await mutations();
    assert.deepEqual(
      [first.id, first.expectedUpdated, first.expectedHash, first.patch.done],
      ["ta", 10, "a1a1a1a1a1a1a1a1", true],
    );
    assert.deepEqual([second.id, second.expectedUpdated, second.expectedHash], ["tb", 20, "b2b2b2b2b2b2b2b2"]);
    await h.until(async () => (await text(".content .note-sub")) === CONFLICT, "conflict shown");
    assert.equal((await h.page.$$(".task-row")).length, 2, "the list stays as it was");
    await h.settle("mutate_task", [a, { ...b, done: true, doneAt: START_TIME }]);
    await h.until(async () => (await h.page.$$(".task-row")).length === 1, "answer replaced the list");
    assert.equal(await text(".task-row .task-text"), "A");
  });

  test("Delete removes the selected task; undo within 5,000 ms restores it, after that the bar is gone", async () => {
    const t1 = task({ text: "Очень длинная задача, которую точно нужно обрезать на сороковом символе" });
    h = await s.open({ answers: { ...STILL, get_tasks: [t1], mutate_task: [] } });
    await openTasks();
    await h.until(async () => (await h.page.$$(".task-row")).length === 1, "row");
    await h.page.evaluate(() => document.activeElement?.blur());
    await h.page.keyboard.press("Delete");
    await h.until(async () => (await text(".undo-text")) !== null, "undo bar");
    assert.equal(await text(".undo-text"), `Задача «${t1.text.slice(0, 40)}…» удалена`);
    const [del] = await mutations();
    assert.deepEqual(del, { kind: "delete", id: "t1", expectedUpdated: 10, expectedHash: "a1a1a1a1a1a1a1a1" });
    await h.answer("mutate_task", [t1]);
    await h.runFor(4900);
    await h.page.click(".undo-btn");
    await h.until(async () => (await mutations()).length === 2, "restore sent");
    assert.deepEqual((await mutations())[1], { kind: "restore", value: t1 });
    await h.until(async () => (await text(".undo-text")) === null, "bar hidden after the restore");
    await h.until(async () => (await h.page.$$(".task-row")).length === 1, "task back");

    await h.answer("mutate_task", []);
    await h.page.evaluate(() => document.activeElement?.blur());
    await h.page.keyboard.press("Delete");
    await h.until(async () => (await text(".undo-text")) !== null, "second undo bar");
    await h.runFor(5000);
    await h.until(async () => (await text(".undo-text")) === null, "bar gone after 5,000 ms");
    assert.deepEqual(
      (await mutations()).map((m) => m.kind),
      ["delete", "restore", "delete"],
    );
  });

  test("picked tasks are copied as Markdown, high priority first", async () => {
    const list = [
      task({ id: "a", text: "Обычная_задача", created: START_TIME - 1, project: "web" }),
      task({ id: "b", text: "Срочно", created: START_TIME - 2, important: true }),
    ];
    h = await s.open({ answers: { ...STILL, get_tasks: list, copy_text: null } });
    await openTasks();
    await h.page.click("text=Выбрать");
    await h.page.click('[aria-label="Выбрать задачу: Обычная_задача"]');
    await h.page.click('[aria-label="Выбрать задачу: Срочно"]');
    await h.until(async () => (await text(".pick-bar span")) === "Выбрано: 2", "two picked");
    await h.page.click(".pick-bar .btn:not(.primary)");
    await h.until(async () => (await h.calls("copy_text")).length === 1, "copied");
    const [call] = await h.calls("copy_text");
    assert.equal(
      call.args.text,
      "1. **Срочно**\n   Приоритет: Высокий\n\n2. **Обычная\\_задача**\n   Проект: web · Приоритет: Обычный",
    );
    await h.until(async () => (await text(".content .note-title")) === "Скопировано", "copied note");
  });

  test("the calendar marks days with open tasks, picks a day for the list and as the note's day", async () => {
    const day = (d, hh) => new Date(2026, 2, d, hh, 0).getTime();
    const list = [
      ...[1, 2, 3, 4, 5].map((n) =>
        task({ id: "f" + n, text: "Пятница " + n, due: day(13, 9 + n), created: START_TIME - n }),
      ),
      task({ id: "x", text: "Без срока", created: START_TIME - 10 }),
    ];
    h = await s.open({ answers: { ...STILL, get_tasks: list, mutate_task: list } });
    await openTasks();
    await h.page.click('[aria-label="Календарь"]');
    await h.until(async () => (await h.page.$$(".cal-day")).length === 7, "week view");
    assert.equal(await text(".cal-title"), "март");
    const friday = '.cal-day[title="Задач: 5"]';
    assert.equal((await h.page.$$(`${friday} .cal-dots i`)).length, 3, "three dots drawn");
    await h.page.click(friday);
    await h.until(async () => (await h.page.$$(".task-row")).length === 5, "only that day's tasks");
    assert.match(await h.page.getAttribute("[data-task-entry]", "placeholder"), /^Задача на пт, 13 марта…/);
    await h.page.click("[data-task-entry]");
    await h.page.keyboard.type("обзор");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await mutations()).length === 1, "created");
    assert.equal((await mutations())[0].value.due, await local(h.page, 2026, 3, 13, 9, 0));
    await h.page.click('[aria-label="Показать месяц"]');
    await h.until(async () => (await h.page.$$(".cal-day")).length === 42, "month view");
    await h.page.click('[aria-label="Следующий месяц"]');
    await h.until(async () => (await text(".cal-title")) === "апрель", "paged");
    await h.page.click('.chip-x[aria-label="Показать все даты"]');
    await h.until(async () => (await h.page.$$(".task-row")).length === 6, "all dates again");
  });

  test("a task's text is edited in place: the edit holds until saved, Escape ends it and nothing else", async () => {
    const t1 = task({ text: "Отчёт\nвторая строка" });
    h = await s.open({
      answers: { ...STILL, get_tasks: [t1], mutate_task: [{ ...t1, text: "Отчёт за март", updated: 11 }] },
    });
    await openTasks();
    await h.page.click('[aria-label="Детали задачи: Отчёт"]');
    await h.page.click("text=Изменить текст");
    await h.until(async () => (await h.page.$(".edit-area")) !== null, "edit open");
    await h.settleUi();
    assert.ok(await h.page.$(".edit-area"), "the edit stays open");
    await h.page.fill(".edit-area", "Отчёт за март");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await mutations()).length === 1, "update sent");
    assert.deepEqual((await mutations())[0], {
      kind: "update",
      id: "t1",
      patch: { text: "Отчёт за март" },
      expectedUpdated: 10,
      expectedHash: "a1a1a1a1a1a1a1a1",
    });
    await h.until(async () => (await h.page.$(".edit-area")) === null, "edit closed after the save");

    await h.page.click("text=Изменить текст");
    await h.until(async () => (await h.page.$(".edit-area")) !== null, "edit open again");
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".edit-area")) === null, "Escape ends the edit");
    assert.equal(await h.pillState(), "expanded");
    assert.equal((await mutations()).length, 1);
  });
});
