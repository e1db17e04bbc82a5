import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BASE_ANSWERS } from "./harness.mjs";
import { readers, suite } from "./suite.mjs";

const s = suite();
const { text, expand } = readers(s);
let h;

const STILL = { get_status: { ...BASE_ANSWERS.get_status, reduceMotion: true } };
const MIC = '.head [aria-label^="Голос: нажми и говори"]';
const noteTitle = () => text(".content .note-title");

describe("voice overlay", () => {
  test("a microphone press when voice is not ready offers the set-up, which reports the measurement", async () => {
    h = await s.open({
      answers: {
        ...STILL,
        voice_ready: { ready: false, missing: "no_model" },
        voice_quick_setup: { __hold: true },
      },
    });
    await expand();
    await h.page.click(MIC);
    await h.until(async () => (await text(".voice-card-text"))?.startsWith("Голосовой ввод ещё не настроен"), "offer");
    await h.page.click('.voice-card button:has-text("Настроить")');
    await h.until(async () => (await h.calls("voice_quick_setup")).length === 1, "quick setup");
    await h.emit("voice-download", { id: "base", done: 30, total: 60 });
    await h.until(async () => (await text(".voice-card-text")) === "Скачиваю модель… 50%", "progress");
    assert.equal(await h.page.$eval(".voice-progress", (p) => p.value), 0.5);
    await h.settle("voice_quick_setup", { benchMs: 1400, recommended: "small" });
    await h.until(async () => (await text(".voice-card-text"))?.startsWith("Готово"), "done");
    assert.equal(
      await text(".voice-card-text"),
      "Готово: распознаёт 5 секунд речи за 1,4 с. Нажми микрофон и говори, ещё раз — закончить. Для писем точнее модель small — её можно скачать в настройках.",
    );
  });

  test("no microphone shows its own card; a ready PC starts recording at once", async () => {
    h = await s.open({ answers: { ...STILL, voice_ready: { ready: false, missing: "no_mic" }, voice_start: null } });
    await expand();
    await h.page.click(MIC);
    await h.until(async () => (await text(".voice-card-text"))?.startsWith("Микрофон не найден"), "no mic card");
    assert.equal(await h.page.$('.voice-card button:has-text("Настроить")'), null);
    await h.answer("voice_ready", { ready: true, missing: null });
    await h.page.click(MIC);
    await h.until(async () => (await h.calls("voice_start")).length === 1, "started");
  });

  test("listening shows the meter for its own recording only, then a task is made from the dictated text", async () => {
    h = await s.open({ answers: { ...STILL, mutate_task: [], voice_paste: null } });
    await expand();
    await h.emit("voice-state", { state: "listening", recordingId: 7 });
    await h.until(async () => (await noteTitle()) === "Слушаю…", "listening");
    await h.emit("voice-level", { recordingId: 6, level: 0.9 });
    await h.emit("voice-level", { recordingId: 7, level: 1.7 });
    await h.until(
      async () => (await h.page.$eval(".pill", (p) => p.style.getPropertyValue("--level"))) === "1",
      "level",
    );
    await h.emit("voice-state", { state: "processing", recordingId: 7 });
    await h.until(async () => (await noteTitle()) === "Распознаю…", "processing");
    await h.emit("voice-text", { text: "Задача купить молоко завтра в 10", recordingId: 7, ms: 900 });
    await h.emit("voice-state", { state: "idle", recordingId: 7 });
    await h.until(async () => (await h.calls("mutate_task")).length === 1, "task created");
    const change = (await h.calls("mutate_task"))[0].args.change;
    assert.equal(change.kind, "create");
    assert.equal(change.value.text, "купить молоко");
    assert.equal((await h.calls("voice_paste")).length, 0);
  });

  test("plain text is pasted with its recording id; a failed paste shows the error", async () => {
    h = await s.open({ answers: { ...STILL, voice_paste: null } });
    await h.emit("voice-text", { text: "привет, мир", recordingId: 3, ms: 500 });
    await h.until(async () => (await h.calls("voice_paste")).length === 1, "pasted");
    assert.deepEqual((await h.calls("voice_paste"))[0].args, { text: "привет, мир", recordingId: 3 });
    await h.answer("voice_paste", { __error: "Окно потеряно" });
    await h.emit("voice-text", { text: "ещё", recordingId: 4, ms: 500 });
    await h.until(async () => (await text(".note-sub")) === "Окно потеряно", "error shown");
  });
});

describe("voice settings", () => {
  const INFO = {
    avx2: true,
    cores: 8,
    ramGb: 23.5,
    models: [
      { id: "base", title: "Base — быстрая", size: 59707625, downloaded: false, benchMs: null },
      { id: "small", title: "Small — хорошо", size: 190085487, downloaded: true, benchMs: 2100 },
    ],
    recommended: "small",
    reason: "По процессору и памяти",
    downloading: null,
  };
  const CFG = {
    voiceEnabled: true,
    voiceEngine: "local",
    voiceModel: "small",
    voiceHotkey: "Alt+Q",
    voiceLang: "",
    voiceCloudPreset: "groq",
    voiceCloudBase: "https://api.groq.com/openai/v1",
    voiceCloudModel: "whisper-large-v3-turbo",
  };

  async function openVoice(answers) {
    h = await s.open({
      answers: { ...STILL, get_config: CFG, list_editors: [], voice_info: INFO, voice_has_key: false, ...answers },
    });
    await expand();
    await h.page.keyboard.press("Control+Comma");
    await h.until(async () => (await h.page.$(".voice-model")) !== null, "voice section");
  }

  test("the model list shows sizes, measurements and the recommendation; checking this PC downloads base first", async () => {
    await openVoice({ voice_download: { __hold: true }, voice_bench: 1400 });
    const lines = await h.page.$$eval(".voice-model .set-hint", (x) => x.map((e) => e.textContent));
    // Numbers take the page language's decimal comma.
    assert.deepEqual(lines, ["60 МБ", "190 МБ · 2,1 с на 5 с речи · скачана"]);
    assert.equal(
      await text(".voice-machine .set-hint"),
      "По процессору и памяти. Процессор: 8 потоков, AVX2 · память 23,5 ГБ.",
    );
    assert.equal(await text(".voice-model.chosen .tag"), "советую");
    await h.page.click('button:has-text("Проверить ПК")');
    await h.until(async () => (await h.calls("voice_download")).length === 1, "download");
    assert.equal(
      await h.page.$eval('[aria-label="Скачать · Small — хорошо"]', (b) => b.disabled).catch(() => null),
      null,
    );
    await h.answer("voice_info", {
      ...INFO,
      recommended: "small",
      models: INFO.models.map((m) => ({ ...m, downloaded: true })),
    });
    await h.settle("voice_download", null);
    await h.until(async () => (await text(".set-note")) === "base: 1,4 с на 5 секунд речи. Советую: small", "note");
  });

  test("cloud fields: a provider switch keeps the address for Other and asks for the stored key again", async () => {
    await openVoice({});
    await h.page.selectOption('select[aria-label="Распознавание"]', { label: "Облако по ключу" });
    await h.until(async () => (await h.page.$('select[aria-label="Облачный провайдер"]')) !== null, "cloud fields");
    assert.equal(await h.page.$(".voice-model"), null);
    await h.page.selectOption('select[aria-label="Облачный провайдер"]', { label: "Другой" });
    await h.until(async () => (await h.page.$('input[placeholder="https://…/v1"]')) !== null, "address field");
    assert.equal(await h.page.inputValue('input[placeholder="https://…/v1"]'), "https://api.groq.com/openai/v1");
    const asks = await h.calls("voice_has_key");
    assert.deepEqual(asks[asks.length - 1].args, { preset: "custom", baseUrl: "https://api.groq.com/openai/v1" });
  });

  test("turning voice input off hides every other row", async () => {
    await openVoice({});
    await h.page.click('[role="switch"][aria-label="Голосовой ввод"]');
    await h.until(async () => (await h.page.$(".voice-model")) === null, "rows hidden");
    assert.equal(await h.page.$('select[aria-label="Язык речи"]'), null);
  });
});
