import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS, START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const HOUR = 3_600_000;
const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true, retentionHours: 24 } };
const shot = (name, over = {}) => ({
  path: `/data/screens/${name}`,
  name,
  created: START_TIME - HOUR,
  width: 640,
  height: 400,
  bytes: 1000,
  pinned: false,
  ...over,
});
const tile = (name) => `.shot-tile[data-path="/data/screens/${name}"]`;
const tiles = () => h.page.$$eval(".shot-tile", (x) => x.map((e) => e.getAttribute("data-path").split("/").pop()));

async function openShots(answers) {
  h = await s.open({ answers: { ...STILL, ...answers } });
  await expand();
  await h.until(async () => (await h.page.$(".shots-grid")) !== null, "the grid");
}

async function press(sel, name) {
  await h.page.hover(tile(name));
  await h.page.click(`${tile(name)} ${sel}`);
}

describe("shots tab", () => {
  test("a deletion waits 5 s for the undo; undo sends nothing; the next deletion commits the first", async () => {
    await openShots({ list_shots: [shot("a.png"), shot("b.png"), shot("c.png")], delete_shots: null });
    await press('button[title="Удалить"]', "a.png");
    assert.deepEqual(await tiles(), ["b.png", "c.png"]);
    assert.equal(await text(".undo-text"), "Скрин перемещён в Корзину");
    await h.page.click(".undo-btn");
    await h.settleUi();
    assert.deepEqual(await tiles(), ["a.png", "b.png", "c.png"]);
    await h.runFor(6000);
    await h.settleUi();
    assert.equal((await h.calls("delete_shots")).length, 0);

    await press('button[title="Удалить"]', "a.png");
    await h.runFor(2000);
    await press('button[title="Удалить"]', "b.png");
    await h.until(async () => (await h.calls("delete_shots")).length === 1, "first committed");
    assert.deepEqual((await h.calls("delete_shots"))[0].args.paths, ["/data/screens/a.png"]);
    await h.runFor(5000);
    await h.until(async () => (await h.calls("delete_shots")).length === 2, "second committed");
    assert.deepEqual((await h.calls("delete_shots"))[1].args.paths, ["/data/screens/b.png"]);
  });

  test("pins: the toggle sends the opposite and reloads; Clear all leaves pinned shots alone", async () => {
    await openShots({
      list_shots: [shot("a.png", { pinned: true }), shot("b.png"), shot("c.png")],
      pin_shot: null,
      delete_shots: null,
    });
    assert.equal(await text(`${tile("a.png")} .shot-left`), "закреплён");
    assert.equal(await text(`${tile("b.png")} .shot-left`), "ещё 23 ч");
    await h.clearCalls();
    await press('button[title="Закрепить — не удалять"]', "b.png");
    await h.until(async () => (await h.calls("list_shots")).length === 1, "reloaded");
    assert.deepEqual((await h.calls("pin_shot"))[0].args, { path: "/data/screens/b.png", pinned: true });
    await press('button[title="Открепить"]', "a.png");
    await h.until(async () => (await h.calls("pin_shot")).length === 2, "unpinned");
    assert.equal((await h.calls("pin_shot"))[1].args.pinned, false);

    await h.page.click('.shots-head button:has-text("Очистить всё")');
    assert.deepEqual(await tiles(), ["a.png"]); // still pinned in the reloaded list
    assert.equal(await text(".undo-text"), "В Корзину: 2");
    await h.runFor(5000);
    await h.until(async () => (await h.calls("delete_shots")).length === 1, "committed");
    assert.deepEqual((await h.calls("delete_shots"))[0].args.paths, ["/data/screens/b.png", "/data/screens/c.png"]);
  });

  test("a drag starts only past 6 px, a drop is announced and the release does not copy", async () => {
    await openShots({ list_shots: [shot("a.png")], drag_shot: { __hold: true }, copy_shot: null });
    const box = await (await h.page.$(`${tile("a.png")} .thumb`)).boundingBox();
    const x = box.x + 20,
      y = box.y + 20;
    await h.page.mouse.move(x, y);
    await h.page.mouse.down();
    await h.page.mouse.move(x + 4, y + 4); // 5.7 px: not yet
    await h.settleUi();
    assert.equal((await h.calls("drag_shot")).length, 0);
    await h.page.mouse.move(x + 6, y + 3); // 6.7 px
    await h.until(async () => (await h.calls("drag_shot")).length === 1, "drag started");
    assert.deepEqual((await h.calls("drag_shot"))[0].args, { path: "/data/screens/a.png" });
    assert.notEqual(await h.page.$(".shot-tile.dragging"), null);
    await h.page.mouse.move(x + 60, y + 60);
    await h.settle("drag_shot", true);
    await h.page.mouse.up();
    await h.until(async () => (await text(".content .note-title")) === "Скрин отправлен", "sent notice");
    assert.equal(await text(".content .note-sub"), "Перетащен в приложение");
    await h.runFor(100);
    await h.settleUi();
    assert.equal((await h.calls("copy_shot")).length, 0, "the click that ends a drag does not copy");
    assert.equal(await h.page.$(".shot-tile.dragging"), null);
    assert.equal((await h.calls("drag_shot")).length, 1);

    // Dropped nowhere: nothing is said. A later plain click copies.
    await h.answer("drag_shot", false);
    const again = await (await h.page.$(`${tile("a.png")} .thumb`)).boundingBox(); // the notice moved the grid
    await h.page.mouse.move(again.x + 20, again.y + 20);
    await h.page.mouse.down();
    await h.page.mouse.move(again.x + 40, again.y + 20);
    await h.page.mouse.up();
    await h.until(async () => (await h.calls("drag_shot")).length === 2, "second drag");
    await h.runFor(100);
    await h.settleUi();
    assert.equal((await h.calls("copy_shot")).length, 0);
    await h.page.click(`${tile("a.png")} .thumb`);
    await h.until(async () => (await h.calls("copy_shot")).length === 1, "copied");
    await h.until(async () => (await text(".content .note-title")) === "Скрин скопирован", "copied notice");
  });

  test("text recognition: nothing found warns, lines found are counted with the first as subtitle", async () => {
    await openShots({ list_shots: [shot("a.png")], ocr_shot: "  \n " });
    await press('button[title="Распознать текст и скопировать"]', "a.png");
    await h.until(async () => (await text(".content .note-title")) === "Текст не найден", "warning");
    assert.equal(await text(".content .note-sub"), "На этом скрине нечего распознать");
    await h.answer("ocr_shot", "\nHello OCR 123\nПривет мир\n");
    await press('button[title="Распознать текст и скопировать"]', "a.png");
    await h.until(async () => (await text(".content .note-title")) === "Текст скопирован · 2 стр.", "copied");
    assert.equal(await text(".content .note-sub"), "Hello OCR 123");
    await h.answer("ocr_shot", { __error: "Не удалось открыть картинку: Повреждённая картинка: CRC error" });
    await press('button[title="Распознать текст и скопировать"]', "a.png");
    await h.until(async () => (await text(".content .note-sub"))?.startsWith("Не удалось открыть картинку"), "error");
    assert.equal(await text(".content .note-title"), "Ошибка");
  });

  test("text recognition shows its progress on the tile and runs once per shot at a time", async () => {
    await openShots({ list_shots: [shot("a.png"), shot("b.png")], ocr_shot: { __hold: true } });
    await press('button[title="Распознать текст и скопировать"]', "a.png");
    const busy = `${tile("a.png")} button[aria-busy="true"]`;
    await h.until(async () => (await h.page.$(busy)) !== null, "busy button");
    assert.equal(await h.page.getAttribute(busy, "title"), "Распознаю текст…");
    assert.notEqual(await h.page.$(`${busy} .icon.spin`), null, "the icon spins");
    await h.page.click(busy);
    await h.page.hover(tile("b.png"));
    await h.settleUi();
    assert.equal((await h.calls("ocr_shot")).length, 1, "a second press waits for the first");
    assert.equal(
      await h.page.$eval(`${tile("a.png")} .shot-actions`, (e) => getComputedStyle(e).opacity),
      "1",
      "the progress stays in sight when the pointer leaves",
    );
    await h.settle("ocr_shot", "Hello");
    await h.until(async () => (await text(".content .note-title")) === "Текст скопирован · 1 стр.", "copied");
    assert.equal(await h.page.$(busy), null);
  });

  test("a search that starts with ? says Enter asks the AI instead of nothing found", async () => {
    await openShots({ list_shots: [shot("a.png")] });
    await h.page.keyboard.press("?");
    await h.until(async () => (await h.page.inputValue(".search-input").catch(() => null)) === "?", "search open");
    await h.runFor(50);
    await h.page.keyboard.type("почему не грузится");
    await h.until(async () => (await text(".shots .empty-text")) === "почему не грузится", "the question");
    assert.equal(await text(".shots .empty-title"), "Enter — спросить ИИ");
    assert.equal(await text(".shots .empty-text"), "почему не грузится");
    await h.page.fill(".search-input", "zzz");
    await h.until(async () => (await text(".shots .empty-title")) === "Ничего не найдено", "plain search");
  });

  test("saved shots go in front once; without retention no time is shown; an empty shelf says how to capture", async () => {
    h = await s.open({
      answers: { get_status: { ...STILL.get_status, retentionHours: 0 }, list_shots: [], take_screenshot: null },
    });
    await expand();
    await h.until(async () => (await h.page.$(".shots-empty")) !== null, "empty shelf");
    assert.match(await text(".shots-empty"), /Пока пусто\. Нажми\s*Alt \+ S\s*— откроются Ножницы/);
    assert.equal(await text(".shots-head .muted"), "Тяни в любое приложение");
    await h.page.click(".shot-new");
    await h.until(async () => (await h.calls("take_screenshot")).length === 1, "capture asked");

    await h.emit("shot-saved", shot("n.png"));
    await h.emit("shot-saved", shot("n.png", { bytes: 2 }));
    await h.emit("shot-saved", shot("m.png"));
    await h.until(async () => (await tiles()).length === 2, "two tiles");
    assert.deepEqual(await tiles(), ["m.png", "n.png"]);
    assert.equal(await text(`${tile("n.png")} .shot-left`), null);
  });
});
