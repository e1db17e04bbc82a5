import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const r = readers(s);
const { expand } = r;
// Locale formats use no-break spaces; compare with plain ones.
const text = async (sel) => (await r.text(sel))?.replace(/[\u00a0\u202f]/g, " ") ?? null;
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
const LOCAL = {
  id: "ollama-x1",
  name: "Ollama",
  kind: "openai",
  baseUrl: "http://localhost:11434/v1",
  model: "qwen3",
  priceIn: 0,
  priceOut: 0,
  currency: "",
};
const CLOUD = {
  id: "openai-x2",
  name: "OpenAI",
  kind: "openai",
  baseUrl: "https://api.openai.com/v1",
  model: "",
  priceIn: 0,
  priceOut: 0,
  currency: "$",
};
const CONFIG = {
  hotkeyToggle: "Alt+Backquote",
  hotkeyScreenshot: "Alt+S",
  hotkeyTask: "Alt+N",
  projectRoots: [],
  scanDepth: 2,
  editor: "auto",
  retentionHours: 24,
  captureAllClipboardImages: false,
  autostart: true,
  reduceMotion: true,
  monitor: "cursor",
  updateSource: "",
  updateFeed: "",
  reminderSound: false,
  reminderVolume: 0.6,
  mailIntervalMin: 3,
  mailNotify: true,
  mailPush: true,
  aiConnections: [LOCAL, CLOUD],
  aiActive: "ollama-x1",
  voiceEnabled: false,
  voiceHotkey: "Alt+Q",
  voiceEngine: "local",
  voiceModel: "base",
  voiceLang: "",
  voiceCloudPreset: "groq",
  voiceCloudBase: "",
  voiceCloudModel: "whisper-large-v3-turbo",
  uiLang: "auto",
  syncServer: "",
};
const ANSWER = {
  text: "Сделай так:\n```bash\nsystemctl restart nginx\n```\nГотово.",
  tokens: { input: 1200, output: 35 },
  requests: 2,
  tools: ["list_tasks", "propose_task"],
  noTools: false,
  cost: null,
  currency: "",
  proposals: ["Перезапустить nginx"],
};

const askButton = '[aria-label="Спросить ИИ (или начни поиск с ?)"]';

async function openAsk(answers = {}) {
  h = await s.open({
    answers: {
      ...STILL,
      get_config: CONFIG,
      list_editors: [],
      ai_usage: [],
      ai_has_key: false,
      copy_text: null,
      mutate_task: [],
      ...answers,
    },
  });
  await expand();
  await h.page.click(askButton);
  await h.until(async () => (await h.page.$(".ai-screen")) !== null, "the AI screen");
}

describe("AI ask screen", () => {
  test("sends the question with tools, waits, then shows prose, code, proposals and usage", async () => {
    await openAsk({ ai_ask: { __hold: true } });
    await h.until(async () => (await text(".ai-status")) === "Ollama · qwen3", "provider label");
    await h.page.fill(".ai-prompt", "  что перезапустить?  ");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await h.calls("ai_ask")).length === 1, "ai_ask sent");
    assert.deepEqual((await h.calls("ai_ask"))[0].args, {
      req: { prompt: "что перезапустить?", tools: true, feature: "ask" },
    });
    assert.equal(await text(".ai-status"), "Ollama · qwen3 · Жду ответ…");
    assert.equal(await text(".ai-asked"), "что перезапустить?");
    assert.equal(await h.page.$eval(".ai-send", (b) => b.disabled), true);
    assert.notEqual(await h.page.$(".ai-dots"), null);
    await h.settle("ai_ask", ANSWER);
    await h.until(async () => (await h.page.$(".ai-answer")) !== null, "the answer");
    assert.deepEqual(await h.page.$$eval(".ai-answer p", (ps) => ps.map((p) => p.textContent)), [
      "Сделай так:",
      "Готово.",
    ]);
    assert.equal(await text(".ai-code pre"), "systemctl restart nginx");
    assert.equal(await text(".ai-usage"), "1 200 → 35 токенов · запросов к модели: 2 · смотрел: задачи");
    await h.page.click('.ai-code [aria-label="Копировать"]');
    await h.until(async () => (await h.calls("copy_text")).length === 1, "code copied");
    assert.deepEqual((await h.calls("copy_text"))[0].args, { text: "systemctl restart nginx" });

    // Adding the proposed task twice quickly creates one task.
    const add = '[aria-label="Добавить задачу: Перезапустить nginx"]';
    await h.page.click(add);
    await h.page.click(add).catch(() => {});
    await h.until(
      async () => (await h.page.$('[aria-label="Задача добавлена: Перезапустить nginx"]')) !== null,
      "task added",
    );
    const creates = (await h.calls("mutate_task")).filter((c) => c.args.change.kind === "create");
    assert.equal(creates.length, 1);
    assert.equal(creates[0].args.change.value.text, "Перезапустить nginx");
  });

  test("a failure shows its text, the question stays and the input is empty", async () => {
    await openAsk({ ai_ask: { __error: "ИИ не настроен: добавь подключение в настройках (раздел «ИИ»)" } });
    await h.page.fill(".ai-prompt", "привет");
    await h.page.click(".ai-send");
    await h.until(async () => (await text(".ai-error")) !== null, "error box");
    assert.equal(await text(".ai-error"), "ИИ не настроен: добавь подключение в настройках (раздел «ИИ»)");
    assert.equal(await text(".ai-asked"), "привет");
    assert.equal(await h.page.$eval(".ai-prompt", (t) => t.value), "");
  });

  test("without a usable connection it points to the settings", async () => {
    await openAsk({ get_config: { ...CONFIG, aiActive: "openai-x2" } });
    await h.until(async () => (await text(".ai-none")) !== null, "no provider");
    assert.match(await text(".ai-none p"), /^ИИ пока не подключён\./);
    await h.page.click(".ai-none .btn.primary");
    await h.until(async () => (await h.page.$(".set-foot")) !== null, "settings shown");
  });

  test("a model without tools gets the hint", async () => {
    await openAsk({
      ai_ask: {
        ...ANSWER,
        text: "ok",
        noTools: true,
        tools: [],
        proposals: [],
        requests: 1,
        cost: 0.0105,
        currency: "$",
      },
    });
    await h.page.fill(".ai-prompt", "q");
    await h.page.keyboard.press("Enter");
    await h.until(async () => (await h.page.$(".ai-hint")) !== null, "hint");
    assert.equal(await text(".ai-usage"), "1 200 → 35 токенов · ≈ $0,01");
  });
});

describe("AI settings", () => {
  async function openSettings(answers = {}, lang = "ru") {
    h = await s.open({
      storage: { "vantle.lang": lang },
      answers: {
        get_status: { ...STILL.get_status, lang },
        get_config: CONFIG,
        list_editors: [],
        suspend_hotkeys: null,
        ai_has_key: false,
        ai_set_key: null,
        ai_usage: [],
        ai_usage_clear: null,
        ...answers,
      },
    });
    await expand();
    await h.page.keyboard.press("Control+Comma");
    await h.until(async () => (await h.page.$(".ai-conn")) !== null, "AI section");
  }

  test("lists connections; a new Ollama connection fetches models, picks one with prices, tests, stores its key", async () => {
    const models = [
      { id: "qwen3", chat: true, vision: true, priceIn: 3, priceOut: 15, currency: "$" },
      { id: "nomic-embed", chat: false, vision: null, priceIn: null, priceOut: null, currency: null },
    ];
    await openSettings({ ai_models: models, ai_test: "pong" });
    assert.deepEqual(await h.page.$$eval(".ai-conn-text", (xs) => xs.map((x) => x.textContent)), [
      "Ollama · qwen3 · localhost:11434",
      "OpenAI · модель не выбрана · api.openai.com",
    ]);
    await h.page.selectOption('[aria-label="Добавить подключение"]', "ollama");
    await h.page.click('button[aria-label="Добавить подключение"]');
    await h.until(async () => (await h.page.$(".ai-editor")) !== null, "editor");
    assert.equal((await h.calls("ai_has_key")).length, 1);
    assert.match((await h.calls("ai_has_key"))[0].args.id, /^ollama-[0-9a-z]+$/);
    assert.match(await text(".ai-editor"), /Модель работает на этом ПК/);
    await h.page.click(".ai-editor .btn:has-text('Список моделей')");
    await h.until(async () => (await h.page.$(".ai-models")) !== null, "model list");
    assert.match(await text(".ai-other"), /Ещё 1 служебных/);
    await h.page.click('.ai-models .chip[aria-pressed]:has-text("qwen3")');
    assert.equal(await h.page.$eval('[aria-label="Вход, за 1 млн токенов"]', (i) => i.value), "3");
    await h.page.click(".ai-editor .btn:has-text('Проверить')");
    await h.until(async () => (await text(".ai-ok")) !== null, "test message");
    assert.equal(await text(".ai-ok"), "Работает. Ответ модели: pong");
    assert.equal((await h.calls("ai_test"))[0].args.conn.model, "qwen3");
    await h.page.fill('[aria-label="API-ключ"]', "sk-local");
    await h.page.click(".ai-editor .btn:has-text('Сохранить ключ')");
    await h.until(async () => (await h.calls("ai_set_key")).length === 1, "key stored");
    const set = (await h.calls("ai_set_key"))[0].args;
    assert.equal(set.key, "sk-local");
    assert.equal(set.baseUrl, "http://localhost:11434/v1");
    await h.page.click(".ai-editor .btn.primary");
    await h.until(async () => (await h.page.$$(".ai-conn")).length === 3, "added");
    assert.deepEqual(
      await h.page.$$eval(".ai-conn input[type=radio]", (rs) => rs.map((x) => x.checked)),
      [false, false, true],
      "a new connection becomes the active one",
    );
  });

  test("the editor in English: the Custom preset's name, short prices, the list closing on a pick, fields in the card", async () => {
    const models = [
      // 2e-7 per token scaled to a million, as binary floating point gives it.
      { id: "cheap-chat", chat: true, vision: false, priceIn: 0.19999999999999998, priceOut: 0.6, currency: "$" },
    ];
    await openSettings({ ai_models: models }, "en");
    await h.page.selectOption('[aria-label="Add connection"]', "custom");
    await h.page.click('button[aria-label="Add connection"]');
    await h.until(async () => (await h.page.$(".ai-editor")) !== null, "editor");
    assert.equal(await h.page.$eval('[aria-label="Title"]', (i) => i.value), "Custom");
    await h.page.fill('[aria-label="API address, e.g. https://…/v1"]', "https://models.example/v1");
    await h.page.click(".ai-editor .btn:has-text('Model list')");
    await h.until(async () => (await h.page.$(".ai-models")) !== null, "model list");
    await h.page.click('.ai-models .chip[aria-pressed]:has-text("cheap-chat")');
    await h.settleUi();
    assert.equal(await h.page.$(".ai-models"), null, "the list closed after the pick");
    assert.equal(await h.page.$eval('[aria-label="Input, per 1M tokens"]', (i) => i.value), "0.2");
    assert.equal(await h.page.$eval('[aria-label="Output, per 1M tokens"]', (i) => i.value), "0.6");

    // Every field of the form stays inside the editor's card, also in a
    // narrow one (a wider font does the same to the real window).
    const outside = await h.page.$eval(".ai-editor", (ed) => {
      ed.style.width = "360px";
      const box = ed.getBoundingClientRect();
      return [...ed.querySelectorAll("input, select, button")]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < box.left - 0.5 || r.right > box.right + 0.5;
        })
        .map((el) => el.getAttribute("aria-label") || el.textContent);
    });
    assert.deepEqual(outside, []);
    await h.page.$eval(".ai-editor", (ed) => (ed.style.width = ""));

    // Address and model are monospace: narrow and wide letters take the same room.
    const mono = (label) =>
      h.page.$eval(`[aria-label="${label}"]`, (el) => {
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = getComputedStyle(el).font;
        return ctx.measureText("iiiiii").width === ctx.measureText("MMMMMM").width;
      });
    assert.deepEqual(
      [await mono("API address, e.g. https://…/v1"), await mono("Model"), await mono("Title")],
      [true, true, false],
    );

    // The price field shows no light native spin buttons when hovered.
    const price = await h.page.$('[aria-label="Input, per 1M tokens"]');
    await price.hover();
    const light = await h.page.evaluate(
      async (png) => {
        const img = new Image();
        img.src = "data:image/png;base64," + png;
        await img.decode();
        const cv = document.createElement("canvas");
        cv.width = img.width;
        cv.height = img.height;
        const ctx = cv.getContext("2d");
        ctx.drawImage(img, 0, 0);
        const { data } = ctx.getImageData(img.width - 24, 3, 20, img.height - 6);
        let n = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] > 180 && data[i + 1] > 180 && data[i + 2] > 180) n++;
        return n;
      },
      (await price.screenshot()).toString("base64"),
    );
    assert.equal(light, 0, "light pixels at the price field's right edge");
  });

  test("usage report and reset", async () => {
    await openSettings({
      ai_usage: [
        {
          day: "2026-03-10",
          conn: "c",
          name: "Ollama",
          model: "qwen3",
          feature: "ask",
          requests: 3,
          input: 1000,
          output: 200,
          cost: 0,
          currency: "",
        },
      ],
    });
    await h.until(async () => (await h.page.$(".ai-usage-table")) !== null, "usage table");
    const rows = await h.page.$$eval(".ai-usage-table tbody tr", (trs) =>
      trs.map((tr) => tr.textContent.replace(/[\u00a0\u202f]/g, " ")),
    );
    assert.equal(rows[0], "Сегодня31 000 → 200—");
    // The periods table and the 30-day table share their column edges.
    const edges = await h.page.$$eval(".ai-usage-table", (ts) =>
      ts.map((t) => [...t.querySelectorAll("thead th")].map((th) => Math.round(th.getBoundingClientRect().left))),
    );
    assert.equal(edges.length, 2);
    assert.deepEqual(edges[1], edges[0]);
    await h.page.click(".btn:has-text('Сбросить учёт')");
    await h.page.click(".btn.danger:has-text('Точно сбросить?')");
    await h.until(async () => (await h.calls("ai_usage_clear")).length === 1, "cleared");
    await h.until(async () => (await h.page.$(".ai-usage-table")) === null, "report emptied");
  });
});

describe("mail triage in the reader", () => {
  const ACCOUNT = {
    id: "m1",
    updated: 5,
    hash: "5555555555555555",
    label: "Work",
    email: "me@example.com",
    host: "imap.example.com",
    port: 993,
    username: "",
    webUrl: "",
    color: "",
  };
  const ITEM = {
    uid: 11,
    uidValidity: 77,
    from: "Anna",
    fromEmail: "anna@example.com",
    subject: "Отчёт",
    date: Date.UTC(2026, 2, 10, 8, 0),
  };
  const MESSAGE = {
    uid: 11,
    from: "Anna K.",
    fromEmail: "anna@example.com",
    replyTo: "help@example.com",
    to: "me@example.com",
    cc: "",
    date: Date.UTC(2026, 2, 10, 8, 0),
    subject: "Отчёт за март",
    text: "Пришли отчёт до пятницы 14:00.",
    attachments: ["report.pdf"],
  };
  const ANALYSIS = {
    summary: "Просят отчёт.",
    action: "Отправить отчёт",
    urgency: "high",
    due: "2026-03-13T14:00",
    task: "Отправить отчёт за март",
    reply: "Добрый день! Пришлю до пятницы.",
    phishing: "true",
  };
  const answerWith = (o) => ({
    ...ANSWER,
    text: `<think>{"summary":"черновик"}</think>Вот разбор:\n${JSON.stringify(o)}\nвсё.`,
    tools: [],
    proposals: [],
    requests: 1,
  });

  async function openReader(answers = {}) {
    h = await s.open({
      answers: {
        ...STILL,
        get_config: CONFIG,
        list_editors: [],
        mail_accounts: [ACCOUNT],
        mail_inbox: [{ accountId: "m1", unseen: 1, items: [ITEM], error: null, checkedAt: 1 }],
        mail_read: MESSAGE,
        ...answers,
      },
    });
    await expand();
    await h.page.keyboard.press("Alt+5");
    await h.until(async () => (await h.page.$(".mail-row")) !== null, "mail list");
    await h.page.click(".mail-row");
    await h.until(async () => (await h.page.$(".reader-text")) !== null, "message");
    await h.until(async () => !(await h.page.isDisabled(".ai-triage-btn")), "triage ready");
  }

  test("sends the message for triage, shows the analysis, opens the reply and makes the task", async () => {
    await openReader({ ai_ask: { __hold: true } });
    assert.equal(await text(".ai-triage-btn"), " Разобрать");
    await h.page.click(".ai-triage-btn");
    await h.until(async () => (await h.calls("ai_ask")).length === 1, "ai_ask sent");
    const { req } = (await h.calls("ai_ask"))[0].args;
    assert.deepEqual(Object.keys(req).sort(), ["feature", "prompt", "system"]);
    assert.equal(req.feature, "mail");
    assert.equal(req.system.split("\n").length, 10);
    assert.match(req.system, /in Russian\. Rely only on the email itself/);
    assert.equal(
      req.prompt,
      "Today: Tuesday, 10 March 2026. Recipient mailbox: me@example.com.\n\n" +
        "From: Anna K. <anna@example.com>\nReply-To: help@example.com\nTo: me@example.com\n" +
        "Date: 2026-03-10T08:00:00.000Z\nSubject: Отчёт за март\nAttachments: report.pdf\n\n" +
        "Пришли отчёт до пятницы 14:00.",
    );
    assert.equal(await h.page.isDisabled(".ai-triage-btn"), true);
    assert.equal(await text(".ai-triage-btn"), " Разбираю…");

    await h.settle("ai_ask", answerWith(ANALYSIS));
    await h.until(async () => (await h.page.$(".ai-analysis")) !== null, "analysis");
    assert.equal(await h.page.getAttribute(".ai-analysis", "class"), "ai-analysis urgency-high");
    const tags = await h.page.$$eval(".ai-tags .chip", (xs) => xs.map((x) => x.textContent));
    assert.equal(tags[0], "Срочно");
    assert.match(tags[1], /^Срок: .*13 марта.*2026.*, 14:00$/);
    assert.notEqual(await h.page.$(".ai-phish"), null);
    assert.equal(await text(".ai-triage-btn"), " Разобрать заново");
    assert.equal(await text(".ai-analysis .ai-usage"), "1 200 → 35 токенов");
    // The proposed reply fills the empty reply form.
    await h.until(async () => (await h.page.$(".reply-text")) !== null, "reply form");
    assert.equal(await h.page.inputValue(".reply-text"), "Добрый день! Пришлю до пятницы.");

    await h.page.click(".ai-analysis button:has-text('Создать задачу «Отправить отчёт за март»')");
    await h.until(async () => (await h.page.$("[data-task-entry]")) !== null, "tasks tab");
    assert.equal(await h.page.inputValue("[data-task-entry]"), "Отправить отчёт за март 13.03.2026 14:00 #Work ! ");
  });

  test("a typed reply is kept; a failure keeps the earlier analysis; the reader's task follows it", async () => {
    await openReader({ ai_ask: answerWith({ ...ANALYSIS, urgency: "URGENT", due: "2026-02-30", phishing: "yes" }) });
    await h.page.click("button:has-text('Ответить')");
    await h.page.fill(".reply-text", "Мой ответ");
    await h.page.click(".ai-triage-btn");
    await h.until(async () => (await h.page.$(".ai-analysis")) !== null, "analysis");
    assert.equal(await h.page.getAttribute(".ai-analysis", "class"), "ai-analysis urgency-normal");
    assert.deepEqual(await h.page.$$eval(".ai-tags .chip", (xs) => xs.map((x) => x.textContent)), ["Обычное"]);
    assert.equal(await h.page.$(".ai-phish"), null);
    assert.equal(await h.page.inputValue(".reply-text"), "Мой ответ");

    await h.answer("ai_ask", { __error: "Ключ отклонён (401)." });
    await h.page.click(".ai-triage-btn");
    await h.until(async () => (await text(".ai-triage .ai-error")) !== null, "error");
    assert.equal(await text(".ai-triage .ai-error"), "Ключ отклонён (401).");
    assert.notEqual(await h.page.$(".ai-analysis"), null);
    assert.equal(await h.page.isDisabled(".ai-triage-btn"), false);

    await h.page.click(".reader-actions button:has-text('Сделать задачей')");
    await h.until(async () => (await h.page.$("[data-task-entry]")) !== null, "tasks tab");
    assert.equal(await h.page.inputValue("[data-task-entry]"), "Отправить отчёт за март #Work ");
  });

  test("an answer that is not JSON still gives a summary", async () => {
    await openReader({ ai_ask: { ...ANSWER, text: "<think>x</think>  Обычная рассылка, можно удалить. " } });
    await h.page.click(".ai-triage-btn");
    await h.until(async () => (await h.page.$(".ai-analysis")) !== null, "analysis");
    assert.equal(await text(".ai-analysis p"), "Обычная рассылка, можно удалить.");
    assert.equal(await h.page.$(".reply-form"), null);
  });

  test("without a usable connection the button leads to the settings", async () => {
    await openReader({ get_config: { ...CONFIG, aiActive: "openai-x2" } });
    await h.until(async () => (await text(".ai-triage-btn")) === " ИИ не подключён — открыть настройки", "no AI");
    await h.page.click(".ai-triage-btn");
    await h.until(async () => (await h.page.$(".set-foot")) !== null, "settings shown");
    assert.equal((await h.calls("ai_ask")).length, 0);
  });
});

describe("other ways into the AI screen", () => {
  const SHOT = {
    path: "/data/screens/20260310-095900-000.png",
    name: "20260310-095900-000.png",
    created: Date.now(),
    width: 640,
    height: 400,
    bytes: 1000,
    pinned: false,
  };
  const tile = `.shot-tile[data-path="${SHOT.path}"]`;

  test("a screenshot's ask button attaches it; an empty question asks the built-in one", async () => {
    h = await s.open({
      answers: { ...STILL, get_config: CONFIG, list_shots: [SHOT], ai_ask: ANSWER, mutate_task: [] },
    });
    await expand();
    await h.until(async () => (await h.page.$(tile)) !== null, "the shot");
    await h.page.hover(tile);
    await h.page.click(`${tile} button[title="Спросить ИИ про этот скрин"]`);
    await h.until(async () => (await h.page.$(".ai-screen .ai-thumb")) !== null, "the AI screen with the shot");
    assert.equal((await h.calls("copy_shot")).length, 0);
    assert.equal(
      await h.page.getAttribute(".ai-prompt", "placeholder"),
      "Что на скрине? Что за ошибка и как исправить?",
    );
    await h.page.click(".ai-send");
    await h.until(async () => (await h.calls("ai_ask")).length === 1, "ai_ask sent");
    assert.deepEqual((await h.calls("ai_ask"))[0].args, {
      req: {
        prompt: "Что на этом скриншоте? Если это ошибка — объясни причину и как исправить.",
        tools: true,
        feature: "ask",
        image: SHOT.path,
      },
    });
    assert.equal(await text(".ai-asked"), "Что на скриншоте?");
  });

  test("a dictated question opens the screen and sends it; a later one drops the attached image", async () => {
    h = await s.open({
      answers: { ...STILL, get_config: CONFIG, list_shots: [SHOT], ai_ask: ANSWER, mutate_task: [], voice_paste: null },
    });
    await expand();
    await h.until(async () => (await h.page.$(tile)) !== null, "the shot");
    await h.emit("voice-text", { text: "Спроси, что такое DNS", recordingId: 5, ms: 700 });
    await h.until(async () => (await h.calls("ai_ask")).length === 1, "ai_ask sent");
    // The question goes out before the screen's next render.
    await h.until(async () => (await h.page.$(".ai-screen")) !== null, "the AI screen");
    assert.deepEqual((await h.calls("ai_ask"))[0].args, {
      req: { prompt: "что такое DNS", tools: true, feature: "ask" },
    });
    await h.until(async () => (await h.page.$(".ai-answer")) !== null, "the answer");

    // Attach a screenshot, then dictate: the question goes without it.
    await h.page.keyboard.press("Escape");
    await h.until(async () => (await h.page.$(tile)) !== null, "back on the shots tab");
    await h.page.hover(tile);
    await h.page.click(`${tile} button[title="Спросить ИИ про этот скрин"]`);
    await h.until(async () => (await h.page.$(".ai-screen .ai-thumb")) !== null, "the shot attached");
    await h.emit("voice-text", { text: "question: why is the disk full", recordingId: 6, ms: 700 });
    await h.until(async () => (await h.calls("ai_ask")).length === 2, "second ai_ask");
    assert.deepEqual((await h.calls("ai_ask"))[1].args, {
      req: { prompt: "why is the disk full", tools: true, feature: "ask" },
    });
    await h.until(async () => (await h.page.$(".ai-thumb")) === null, "image removed");
    assert.equal((await h.calls("voice_paste")).length, 0);
  });
});
