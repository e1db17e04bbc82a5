import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS, START_TIME } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
const CONFLICT = "Запись изменилась на другом устройстве. Обнови список и попробуй снова";
const snippet = (over) => ({
  id: "s1",
  group: "ssh",
  title: "Connect",
  text: "ssh {{input:user}}@{{input:host}} # {{ввод: user }} {{date}} {{weather}}",
  order: 0,
  updated: 5,
  hash: "5555555555555555",
  ...over,
});

async function openTab(key, ready) {
  await expand();
  await h.page.keyboard.press(key);
  await h.until(async () => (await h.page.$(ready)) !== null, ready);
}

describe("snippets tab", () => {
  test("the variable prompt asks each name once, then pastes the expanded text and collapses", async () => {
    h = await s.open({ answers: { ...STILL, get_snippets: [snippet()], paste_text: null } });
    await openTab("Alt+3", ".snippet-row");
    await h.page.click(".snippet-row .row-title");
    await h.until(async () => (await h.page.$$(".prompt-field")).length === 2, "two fields");
    assert.deepEqual(await h.page.$$eval(".prompt-field span", (x) => x.map((e) => e.textContent)), ["user", "host"]);
    assert.equal(await text(".prompt-title"), "Connect");
    await h.page.keyboard.type("root");
    await h.page.focus(".prompt-field:nth-of-type(2) input");
    await h.page.keyboard.type("db1");
    await h.page.keyboard.press("Enter");
    await h.page.keyboard.press("Enter"); // a second Enter must not paste twice
    await h.until(async () => (await h.calls("paste_text")).length === 1, "pasted");
    const date = await h.page.evaluate((t) => new Intl.DateTimeFormat("ru-RU").format(t), START_TIME);
    assert.equal((await h.calls("paste_text"))[0].args.text, `ssh root@db1 # root ${date} {{weather}}`);
    await h.until(async () => (await h.pillState()) !== "expanded", "collapsed after the paste");
    await h.settleUi();
    assert.equal((await h.calls("paste_text")).length, 1);
  });

  test("without a paste command the text is copied and the user is told", async () => {
    h = await s.open({ answers: { ...STILL, get_snippets: [snippet({ text: "git status" })], copy_text: null } });
    await openTab("Alt+3", ".snippet-row");
    await h.page.click(".snippet-row .row-title");
    await h.until(async () => (await h.calls("copy_text")).length === 1, "copied instead");
    assert.equal((await h.calls("copy_text"))[0].args.text, "git status");
    await h.until(
      async () => (await text(".content .note-sub")) === "Вставка в другое окно пока недоступна — вставь сам: Ctrl+V",
      "notice",
    );
    assert.equal(await h.pillState(), "expanded");
  });

  test("saving takes the expected values from the fresh record when only its order moved, else from the edited version", async () => {
    const v1 = snippet({ text: "uptime" });
    h = await s.open({ answers: { ...STILL, get_snippets: [v1], mutate_snippet: [v1] } });
    await openTab("Alt+3", ".snippet-row");
    await h.page.click('.snippet-row [aria-label="Изменить"]');
    await h.until(async () => (await h.page.$(".editor")) !== null, "editor");
    await h.page.fill('.editor input[placeholder="Название"]', "Uptime");
    await h.page.fill('.editor input[placeholder="Группа"]', "  ");
    // Meanwhile the order changed elsewhere: new clock, same content.
    await h.answer("get_snippets", [snippet({ text: "uptime", order: 3, updated: 6, hash: "6666666666666666" })]);
    await h.page.keyboard.press("Control+Enter");
    await h.until(async () => (await h.calls("mutate_snippet")).length === 1, "saved");
    assert.deepEqual((await h.calls("mutate_snippet"))[0].args.change, {
      kind: "update",
      id: "s1",
      expectedUpdated: 6,
      expectedHash: "6666666666666666",
      patch: { group: "text", title: "Uptime", text: "uptime" },
    });
    await h.until(async () => (await h.page.$(".editor")) === null, "editor closed");

    // Now the text changed on another device: the edited version's values go, and the native side refuses.
    await h.page.click('.snippet-row [aria-label="Изменить"]');
    await h.until(async () => (await h.page.$(".editor")) !== null, "editor again");
    await h.answer("get_snippets", [snippet({ text: "uptime -p", updated: 9, hash: "9999999999999999" })]);
    await h.answer("mutate_snippet", { __error: CONFLICT });
    await h.page.fill(".editor textarea", "uptime -s");
    await h.page.click(".editor .btn.primary");
    await h.until(async () => (await h.calls("mutate_snippet")).length === 2, "second save");
    const second = (await h.calls("mutate_snippet"))[1].args.change;
    assert.deepEqual([second.expectedUpdated, second.expectedHash], [5, "5555555555555555"]);
    await h.until(async () => (await text(".content .note-sub")) === CONFLICT, "conflict shown");
    assert.notEqual(await h.page.$(".editor"), null, "the editor stays open");
    assert.equal(await h.page.inputValue(".editor textarea"), "uptime -s");
    // Escape closes it.
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(".editor")) === null, "Escape closed the editor");
  });

  test("a new snippet is created with the group filter as its group", async () => {
    h = await s.open({
      answers: { ...STILL, get_snippets: [snippet({ group: "docker", text: "docker ps" })], mutate_snippet: [] },
    });
    await openTab("Alt+3", ".snippet-row");
    await h.page.click('.chips-row .chip:has-text("docker")');
    await h.page.click('.chips-row .chip:has-text("Новый сниппет")');
    await h.until(async () => (await h.page.$(".editor")) !== null, "editor");
    assert.equal(await h.page.inputValue('.editor input[placeholder="Группа"]'), "docker");
    assert.equal(await h.page.isDisabled(".editor .btn.primary"), true, "disabled until title and text");
    await h.page.fill('.editor input[placeholder="Название"]', "Logs");
    await h.page.click('[aria-label="Вставить переменную ввод:Значение"]');
    await h.page.click(".editor .btn.primary");
    await h.until(async () => (await h.calls("mutate_snippet")).length === 1, "created");
    assert.deepEqual((await h.calls("mutate_snippet"))[0].args.change, {
      kind: "create",
      value: { id: "", group: "docker", title: "Logs", text: "{{ввод:Значение}}" },
    });
  });
});

describe("hosts tab", () => {
  test("the add form: placeholders fit their fields in Russian, address and user are monospace", async () => {
    h = await s.open({ answers: { ...STILL, get_hosts: [] } });
    await openTab("Alt+6", ".list-head");
    await h.page.click('.list-head .chip:has-text("Добавить")');
    await h.until(async () => (await h.page.$(".host-form")) !== null, "form");
    const fields = await h.page.$$eval(".host-form input", (els) =>
      els.map((el) => {
        const st = getComputedStyle(el);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = st.font;
        const room = el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
        return {
          name: el.name,
          fits: ctx.measureText(el.placeholder).width <= room,
          mono: ctx.measureText("iiiiii").width === ctx.measureText("MMMMMM").width,
        };
      }),
    );
    assert.deepEqual(fields, [
      { name: "name", fits: true, mono: false },
      { name: "address", fits: true, mono: true },
      { name: "user", fits: true, mono: true },
      { name: "port", fits: true, mono: false },
    ]);
  });

  test("the add form sends the host as typed, shows a refusal in place, then adds and closes", async () => {
    const refusal = "Адрес и пользователь: только буквы, цифры и . _ - : @";
    const fromConfig = {
      id: "ssh:db",
      name: "db",
      address: "db.local",
      kind: "ssh",
      user: "root",
      port: 2222,
      source: "ssh-config",
    };
    h = await s.open({ answers: { ...STILL, get_hosts: [fromConfig], save_host: { __error: refusal } } });
    await openTab("Alt+6", ".host-row");
    assert.equal(await h.page.$('.host-row [aria-label="Удалить"]'), null, "no delete for ssh config hosts");
    assert.equal(await text(".host-row .chip.small"), "ssh config");
    assert.equal(await text(".host-row .row-sub"), "root@db.local:2222");
    await h.page.click('.list-head .chip:has-text("Добавить")');
    await h.until(async () => (await h.page.$(".host-form")) !== null, "form");
    assert.equal(await h.page.isDisabled('.host-form button[type="submit"]'), true);
    await h.page.fill('input[name="address"]', "10.0.0.15; calc");
    await h.page.fill('input[name="port"]', "abc");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await text(".form-error")) === refusal, "refusal shown in the form");
    assert.deepEqual((await h.calls("save_host"))[0].args.host, {
      id: "",
      name: "",
      address: "10.0.0.15; calc",
      kind: "rdp",
      user: "",
      port: null,
      source: "manual",
    });
    assert.equal(await h.page.inputValue('input[name="address"]'), "10.0.0.15; calc");

    const added = { id: "h1", name: "", address: "10.0.0.15", kind: "smb", user: "", port: 3390, source: "manual" };
    await h.answer("save_host", null);
    await h.answer("get_hosts", [fromConfig, added]);
    await h.page.click('.kinds .chip:has-text("Папка")');
    await h.page.fill('input[name="address"]', "10.0.0.15");
    await h.page.fill('input[name="port"]', "3390");
    await h.page.click('.host-form button[type="submit"]');
    await h.until(async () => (await h.page.$$(".host-row")).length === 2, "list reloaded");
    assert.equal(await h.page.$(".host-form"), null, "form closed");
    assert.deepEqual((await h.calls("save_host"))[1].args.host.kind, "smb");
    assert.equal((await h.calls("save_host"))[1].args.host.port, 3390);
    await h.page.click('.list-head .chip:has-text("Добавить")');
    assert.equal(
      await h.page.getAttribute('.kinds .chip:has-text("Папка")', "aria-pressed"),
      "true",
      "the chosen kind is kept",
    );
  });
});
