// What the page looks like in the real engine: the real program under Xvfb
// with a compositor, every screen in Russian and English. Each screen is
// photographed into <build>/e2e-artifacts/visual/ and checked for what a user
// would notice at once: left-over pixels on the desktop, controls drawn as
// empty boxes, controls cut off by the panel's edge, and texts cut short.
//
// A new screen joins by adding one entry to kScreens.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "ai/fake_ai_server.h"
#include "e2e/harness.h"
#include "mail/harness.h"
#include "support/sync_server.h"

using namespace vantle::e2e;
namespace mt = vantle::mail::test;

namespace {

constexpr unsigned kDesktop = 0x2d6a8c;  // the root window's colour
constexpr int kWindowW = 700, kWindowH = 560;
// Room for the pill's drop shadow and glow around its box.
constexpr int kShadowSide = 44, kShadowBelow = 50;

// Helpers every page script gets. L(ru, en) picks the text of the page language.
const std::string kHelpers = std::string(kPageBasics) + R"JS(
  const L = (ru, en) => (document.documentElement.lang === "en" ? en : ru);
  const state = () => $(".pill")?.dataset.state;
  const openPanel = async () => {
    if (state() !== "expanded") window.__VANTLE__.emit("vantle-toggle", null);
    await until(() => state() === "expanded");
  };
  const tab = async (id) => {
    await openPanel();
    // The tab strip and each tab's view arrive with their code, after the pill expands.
    await until(() => $("#tab-" + id) || $(".back-btn"));
    if (!$("#tab-" + id)) $(".back-btn").click();  // from a screen back to the tab strip
    await until(() => $("#tab-" + id));
    $("#tab-" + id).click();
    await until(() => $("#tab-" + id)?.getAttribute("aria-selected") === "true" && !$(".part-wait"));
  };
  const byLabel = (label, root = document) => $$("[aria-label]", root).find((e) => e.getAttribute("aria-label") === label);
  const byText = (sel, text, root = document) => $$(sel, root).find((e) => e.textContent.trim() === text);
  // Keeps the next notification of that many ms up until releaseNote(), which ends it as its timer would.
  const holdNextNote = (dur = 4500) => {
    const plain = window.__plainSetTimeout ?? window.setTimeout;
    window.__plainSetTimeout = plain;
    window.setTimeout = (fn, ms, ...args) => {
      if (ms !== dur) return plain(fn, ms, ...args);
      window.setTimeout = plain;
      const id = plain(fn, 600000, ...args);
      window.__releaseNote = () => { clearTimeout(id); window.__releaseNote = null; fn(...args); };
      return id;
    };
  };
  const releaseNote = () => window.__releaseNote?.();
  // React reads typed values through the native setter and an input event.
  const setValue = (el, v) => {
    const proto = el.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, v);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const taskRow = (text) => $$(".task-row").find((r) => $(".task-text", r)?.textContent === text);
  // Pictures that have finished loading; those that show nothing are problems.
  const pictures = async (sel) => {
    await until(() => $$(sel).length && $$(sel).every((i) => i.complete));
    return $$(sel);
  };
  const blankPictures = (sel) => $$(sel).filter((i) => !i.complete || i.naturalWidth === 0)
    .map((i) => "no picture: " + decodeURIComponent(i.getAttribute("src")));
)JS";

// One screen of the page: how to get there from wherever the previous entry
// left the page, and what else must hold there.
struct Screen {
  const char* name;  // the screenshot's file name
  const char* show;  // page script (async) that brings the screen up
  // A selector whose box must be wholly in view inside the panel or peek.
  const char* in_view = nullptr;
  // Also scroll the panel to the end and back: the picture must come back the same.
  bool scroll = false;
  // Extra page check: an expression giving a list of problems (texts).
  const char* extra = nullptr;
  // Settings merged into config.json (save_config) before the screen is shown;
  // "{ai}" stands for the loopback AI service's address.
  const char* config = nullptr;
};

// Screenshots in the screens folder before the start, newest first.
struct SeedShot {
  const char* name;
  int w, h;
  unsigned accent;  // 0xRRGGBB
};
const SeedShot kShots[] = {
    {"Снимок 2026-06-02 10.15.07.png", 1280, 800, 0x4f8cff},
    {"Снимок 2026-06-02 09.58.41.png", 900, 600, 0x34d399},
    {"Снимок 2026-06-01 18.02.13.png", 640, 900, 0xf472b6},
};

// Something like a window on a screen: a title bar, lines of text and a chart.
Image window_picture(const SeedShot& s) {
  Image img;
  img.w = s.w, img.h = s.h;
  img.rgb.assign(std::size_t(s.w) * std::size_t(s.h) * 3, 0);
  auto fill = [&](int x0, int y0, int x1, int y1, unsigned c) {
    for (int y = std::max(0, y0); y < std::min(s.h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(s.w, x1); ++x) {
        unsigned char* p = &img.rgb[(std::size_t(y) * std::size_t(s.w) + std::size_t(x)) * 3];
        p[0] = (c >> 16) & 0xff, p[1] = (c >> 8) & 0xff, p[2] = c & 0xff;
      }
  };
  fill(0, 0, s.w, s.h, 0x1e2230);
  fill(s.w / 16, s.h / 12, s.w * 15 / 16, s.h * 11 / 12, 0xf4f5f7);
  fill(s.w / 16, s.h / 12, s.w * 15 / 16, s.h / 12 + 28, s.accent);
  for (int i = 0; i < 9; ++i) {
    int y = s.h / 12 + 52 + i * 26;
    fill(s.w / 16 + 24, y, s.w / 16 + 24 + (s.w / 3) * (3 + (i * 7) % 5) / 7, y + 10, 0x3a3f4b);
  }
  for (int i = 0; i < 6; ++i) {
    int x = s.w / 2 + i * (s.w / 16), top = s.h * 11 / 12 - 30 - (s.h / 3) * ((i * 5) % 7 + 2) / 8;
    fill(x, top, x + s.w / 24, s.h * 11 / 12 - 30, i % 2 ? s.accent : 0xfbbf24);
  }
  return img;
}

// The AI connection the AI screens use, on the loopback service.
const char* kAiConnected =
    R"({"aiConnections": [{"id": "ollama-v1", "name": "Ollama", "kind": "openai",
  "baseUrl": "{ai}/v1", "model": "qwen3", "priceIn": 0.5, "priceOut": 1.5, "currency": "$"}],
  "aiActive": "ollama-v1"})";

// In visiting order. Panel screens first; the close check and the peek come after.
const Screen kScreens[] = {
    {"tasks", R"JS(await tab("tasks");)JS", nullptr, false,
     // The rows' details toggles stand in one column, whatever the due chips hold.
     R"JS((() => {
       const xs = $$(".task-line").map((l) => $$(".icon-btn", l).find((b) => b.getAttribute("aria-label").startsWith(L("Детали задачи", "Task details"))))
         .filter(Boolean).map((b) => Math.round(b.getBoundingClientRect().left));
       return new Set(xs).size > 1 ? ["details toggles at x = " + xs.join(", ")] : [];
     })())JS"},
    {"task-details",
     R"JS(await tab("tasks");
        const row = taskRow("Созвон с командой");
        $(".icon-btn", row).click();
        await until(() => $(".details", row));)JS",
     ".task-row.open .details", false,
     // The meeting's end time never stands alone.
     R"JS($$(".details *").filter((e) => /^–\s*\d{1,2}:\d\d/.test(e.textContent.trim())).map((e) => "bare end time: " + e.textContent.trim()))JS"},
    {"task-choose",
     R"JS(await tab("tasks");
        byText(".list-head .chip", L("Выбрать", "Choose")).click();
        await until(() => $(".pick-bar"));)JS"},
    {"task-filters",
     R"JS(await tab("tasks");
        byText(".list-head .chip", L("Отмена", "Cancel"))?.click();
        byLabel(L("Фильтры задач", "Task filters")).click();
        await until(() => $(".filter-row"));)JS"},
    {"task-search",
     R"JS(await tab("tasks");
        byLabel(L("Поиск (или просто начни печатать)", "Search (or just start typing)")).click();
        await until(() => $(".search-input"));)JS"},
    {"task-paste-fallback",
     R"JS(await tab("tasks");
        holdNextNote();
        byLabel(L("Вставить задачу: Купить кофе", "Paste task: Купить кофе")).click();
        await until(() => $(".note.sticky"));)JS",
     ".note.sticky"},
    {"snippets", R"JS(await tab("snippets");)JS"},
    {"snippet-prompt",
     R"JS(await tab("snippets");
        const rows = $$(".snippet-row");
        const last = rows[rows.length - 1];
        last.scrollIntoView({ block: "end" });
        await sleep(300);
        last.click();
        await until(() => $(".prompt input"));)JS",
     ".prompt"},
    {"snippet-editor",
     R"JS($(".prompt .actions .btn:not(.primary)")?.click();
        await tab("snippets");
        byText(".chips-row .chip", L("Новый сниппет", "New snippet")).click();
        await until(() => $(".editor textarea"));
        setValue($(".editor input[placeholder='" + L("Название", "Title") + "']"), L("Проверка связи", "Ping check"));
        setValue($(".editor textarea"), "ping -c 3 {{input:host}}");)JS"},
    {"hosts",
     R"JS(byText(".editor .btn", L("Отмена", "Cancel"))?.click();
        await tab("hosts");)JS"},
    {"host-form",
     R"JS(await tab("hosts");
        byText(".list-head .chip", L("Добавить", "Add")).click();
        await until(() => $(".host-form input[name=address]"));
        setValue($(".host-form input[name=name]"), L("Бухгалтерия", "Accounting"));
        setValue($(".host-form input[name=address]"), "10.0.0.15");
        setValue($(".host-form input[name=port]"), "2222");)JS"},
    {"ask-placeholder",
     R"JS(byText(".list-head .chip", L("Отмена", "Cancel"))?.click();
        await openPanel();
        byLabel(L("Спросить ИИ (или начни поиск с ?)", "Ask AI (or start the search with ?)")).click();
        await until(() => $(".back-btn"));)JS"},
    {"shots",
     R"JS(await tab("shots");
        await pictures(".shot-tile img.thumb");)JS",
     nullptr, false,
     R"JS([...blankPictures(".shot-tile img.thumb"),
          ...($$(".shot-tile img.thumb").length === 3 ? [] : ["tiles: " + $$(".shot-tile img.thumb").length])])JS"},
    // Text recognition without language data says what to install.
    {"shots-ocr-no-language",
     R"JS(await tab("shots");
        await pictures(".shot-tile img.thumb");
        holdNextNote();
        $("button[title='" + L("Распознать текст и скопировать", "Recognize text and copy") + "']", $$(".shot-tile")[0]).click();
        await until(() => $(".note.sticky .note-sub"));)JS",
     ".note.sticky", false,
     R"JS((() => {
       const got = $(".note.sticky .note-sub").textContent.trim();
       return got === L("Нет языковых данных для распознавания текста: установи пакеты tesseract-ocr-rus и tesseract-ocr-eng (sudo apt install tesseract-ocr-rus tesseract-ocr-eng)",
                        "No language data for text recognition: install the packages tesseract-ocr-rus and tesseract-ocr-eng (sudo apt install tesseract-ocr-rus tesseract-ocr-eng)")
         ? [] : ["the recognition hint reads: " + got];
     })())JS"},
    {"projects", R"JS(await tab("projects");)JS"},
    {"mail", R"JS(await tab("mail");)JS"},
    {"ask-answer",
     R"JS(await openPanel();
        byLabel(L("Спросить ИИ (или начни поиск с ?)", "Ask AI (or start the search with ?)")).click();
        await until(() => $(".ai-prompt"));
        setValue($(".ai-prompt"), L("Почему nginx не стартует?", "Why does nginx not start?"));
        await until(() => !$(".ai-send").disabled);
        $(".ai-send").click();
        await until(() => $(".ai-answer") && $(".ai-usage"));)JS",
     ".ai-send", false,
     R"JS([...(/токенов|tokens/.test($(".ai-usage")?.textContent ?? "") ? [] : ["no usage line"]),
          ...($$(".ai-code").length === 1 ? [] : ["code blocks: " + $$(".ai-code").length]),
          ...($$(".ai-proposal, [aria-label^='" + L("Добавить задачу", "Add task") + "']").length ? [] : ["no proposed task"])])JS",
     kAiConnected},
    // A screenshot handed to the AI screen from its tile.
    {"ask-screenshot",
     R"JS(await tab("shots");
        const tile = $$(".shot-tile")[0];
        $("button[title='" + L("Спросить ИИ про этот скрин", "Ask AI about this screenshot") + "']", tile).click();
        await pictures(".ai-thumb img");)JS",
     ".ai-thumb", false, R"JS(blankPictures(".ai-thumb img"))JS", kAiConnected},
    {"mail-triage",
     R"JS(await tab("mail");
        await until(() => $(".mail-row"), 40000);
        $(".mail-row").click();
        await until(() => $(".reader-text") && $(".ai-triage-btn") && !$(".ai-triage-btn").disabled);
        $(".ai-triage-btn").click();
        await until(() => $(".ai-analysis .ai-usage") && $(".reply-text"));)JS",
     ".ai-triage-btn", false,
     R"JS([...($(".ai-analysis.urgency-high") ? [] : ["the analysis is not marked urgent"]),
          ...($(".ai-phish") ? [] : ["no phishing warning"]),
          ...($(".reply-text")?.value ? [] : ["the proposed reply is not in the form"])])JS",
     kAiConnected},
    {"settings",
     R"JS(await openPanel();
        byLabel(L("Настройки", "Settings")).click();
        await until(() => $(".set-foot"));)JS",
     nullptr, true,
     // The desktop's own words, not Windows ones.
     R"JS([...["Windows", "Ножниц", "Snipping", "Диспетчер", "Credential Manager"]
            .filter((w) => $(".pill .layer.on .panel").textContent.includes(w)).map((w) => "the settings name " + w),
          ...(byText("option", L("Как в системе", "Same as the system")) ? [] : ["no system language choice"]),
          ...(byLabel(L("Запускать при входе в систему", "Start at login")) ? [] : ["no start-at-login switch"])])JS"},
    {"ai-settings",
     R"JS(await openPanel();
        if (!$(".set-foot")) byLabel(L("Настройки", "Settings")).click();
        await until(() => $(".ai-conn"));
        $(".ai-conn").scrollIntoView({ block: "start" });)JS",
     ".ai-conn", false, nullptr, kAiConnected},
    // A key saved for the connection: the message names the desktop keyring.
    {"ai-key-saved",
     R"JS(await until(() => $(".ai-conn-text"));
        $(".ai-conn-text").click();
        await until(() => byLabel(L("API-ключ", "API key")));
        setValue(byLabel(L("API-ключ", "API key")), "sk-visual-1");
        await until(() => !byText(".ai-editor .btn", L("Сохранить ключ", "Save key")).disabled);
        byText(".ai-editor .btn", L("Сохранить ключ", "Save key")).click();
        await until(() => $(".ai-editor .ai-ok"));
        $(".ai-editor .ai-ok").scrollIntoView({ block: "center" });)JS",
     ".ai-editor .ai-ok", false,
     R"JS((() => {
       const got = $(".ai-editor .ai-ok").textContent.trim();
       return got === L("Ключ сохранён в связке ключей рабочего стола (Secret Service)", "The key is saved in the desktop keyring (Secret Service)")
         ? [] : ["the saved-key message reads: " + got];
     })())JS",
     kAiConnected},
    {"sync-section",
     R"JS(byText(".ai-editor .btn", L("Отмена", "Cancel"))?.click();
        await until(() => $(".sync-block"));
        $(".sync-block").scrollIntoView({ block: "start" });)JS",
     ".sync-block .set-head"},
    {"update-section",
     R"JS(await until(() => $(".update-section"));
        // The last section: all the way down, above the sticky footer.
        const panel = $(".pill .layer.on .panel");
        panel.scrollTop = panel.scrollHeight;
        await sleep(200);)JS",
     ".update-section"},
    {"voice-settings",
     R"JS(const on = byLabel(L("Голосовой ввод", "Voice input"));
        if (on.getAttribute("aria-checked") !== "true") on.click();
        await until(() => $(".voice-machine"));
        $(".voice-models").scrollIntoView({ block: "center" });)JS",
     ".voice-machine"},
    {"voice-download-refused",
     R"JS($(".voice-model-actions button:not([disabled])").click();
        await until(() => $(".set-note"));
        $(".set-note").scrollIntoView({ block: "center" });)JS",
     ".set-note"},
    {"voice-settings-cloud",
     R"JS(const engine = byLabel(L("Распознавание", "Recognition"));
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(engine, "1");
        engine.dispatchEvent(new Event("change", { bubbles: true }));
        await until(() => $(".voice-cloud"));
        $(".voice-cloud").scrollIntoView({ block: "center" });)JS",
     ".voice-key"},
    // Back from the tall settings to a short tab: the panel shrinks.
    {"hosts-after-settings", R"JS(await tab("hosts");)JS"},
    // The microphone button while dictation is off: the set-up offer, then its refusal.
    {"voice-setup-offer",
     R"JS(await tab("hosts");
        $(".mic-btn").click();
        await until(() => byText(".voice-card .btn", L("Настроить", "Set up")));)JS",
     ".voice-card"},
    {"voice-setup-refused",
     R"JS(byText(".voice-card .btn", L("Настроить", "Set up")).click();
        await until(() => $(".voice-card") && !byText(".voice-card .btn", L("Настроить", "Set up")) && byText(".voice-card .btn", L("Закрыть", "Close")));)JS",
     ".voice-card"},
    // Quick capture: narrower and shorter.
    {"quick-capture",
     R"JS(window.__VANTLE__.emit("task-quick-add", null);
        await until(() => $(".head.quick") && $("[data-task-entry]"));
        setValue($("[data-task-entry]"), L("Позвонить Ивану завтра в 15:00 #crm", "Call Ivan tomorrow at 15:00 #crm"));)JS"},
};

// A screenshot just saved, with the panel closed: its picture in the notification.
const Screen kShotSaved = {"shot-saved-peek",
                           R"JS(holdNextNote(2600);
        window.__VANTLE__.emit("shot-saved", { path: {screens} + "/" + {newest}, name: {newest},
          created: Date.now(), width: 1280, height: 800, bytes: 1, pinned: false });
        await until(() => state() === "peek" && $(".layer.peek .note-thumb"));
        await pictures(".layer.peek .note-thumb");)JS",
                           nullptr, false, R"JS(blankPictures(".layer.peek .note-thumb"))JS"};

// Signed in to sync: this PC in the devices list under its host name.
const Screen kSyncDevices = {"sync-devices",
                             R"JS(await openPanel();
        if (!$(".set-foot")) byLabel(L("Настройки", "Settings")).click();
        await until(() => $(".sync-device"));
        // Scrolled again until the list stays in view: the panel is still opening.
        await until(() => {
          $(".sync-devices").scrollIntoView({ block: "center" });
          const r = $(".sync-devices").getBoundingClientRect();
          const room = $(".pill .layer.on .panel").getBoundingClientRect();
          return r.top >= room.top && r.bottom <= room.bottom;
        });)JS",
                             ".sync-devices", false,
                             R"JS((() => {
       const rows = $$(".sync-device").map((d) => d.textContent.trim());
       return rows.includes({host} + L(" · это устройство", " · this device")) ? [] : ["devices: " + JSON.stringify(rows)];
     })())JS"};

// Peek screens, shown with the panel closed.
const Screen kPeeks[] = {
    {"reminder-peek",
     R"JS(window.__VANTLE__.emit("tasks-due", null);
        await until(() => state() === "peek" && $(".layer.peek .note-action"));)JS"},
    // Dictation while the panel is closed: the meter, then the recognising strip.
    {"voice-listening-peek",
     R"JS(window.__VANTLE__.emit("voice-state", { state: "listening", recordingId: 7 });
        window.__VANTLE__.emit("voice-level", { recordingId: 7, level: 0.7 });
        await until(() => state() === "peek" && $(".layer.peek .levels"));)JS"},
    {"voice-processing-peek",
     R"JS(window.__VANTLE__.emit("voice-state", { state: "processing", recordingId: 7 });
        await until(() => state() === "peek" && $(".layer.peek .note") && !$(".layer.peek .levels"));)JS"},
};

fs::path artifacts() {
  fs::path dir = fs::path(VANTLE_ARTIFACTS) / "visual";
  fs::create_directories(dir);
  return dir;
}

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};
Box box_of(const json& j) {
  return {j["x"].get<double>(), j["y"].get<double>(), j["w"].get<double>(), j["h"].get<double>()};
}

int channel_gap(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Pixels of `img` outside the pill's box (plus its shadow) that are not the desktop.
std::vector<std::string> leftovers(const Image& img, const Box& pill) {
  std::array<int, 3> desk{int(kDesktop >> 16), int((kDesktop >> 8) & 0xff), int(kDesktop & 0xff)};
  int x0 = int(pill.x) - kShadowSide, x1 = int(pill.x + pill.w) + kShadowSide;
  int y1 = int(pill.y + pill.h) + kShadowBelow;
  std::size_t count = 0;
  std::vector<std::string> out;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      if (x >= x0 && x < x1 && y < y1) continue;
      auto px = img.at(x, y);
      if (channel_gap(px, desk) <= 3) continue;
      if (++count <= 3)
        out.push_back("left-over pixel at " + std::to_string(x) + "," + std::to_string(y) +
                      " rgb(" + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," +
                      std::to_string(px[2]) + ")");
    }
  if (count > 3) out.push_back(std::to_string(count) + " left-over pixels in all");
  return out;
}

// A control whose box shows no text although it has a value: text pixels are
// those far from the box's own background colour.
bool shows_text(const Image& img, const Box& b, bool arrow) {
  int x0 = int(b.x) + 4, x1 = int(b.x + b.w) - (arrow ? 22 : 4);
  int y0 = int(b.y) + 3, y1 = int(b.y + b.h) - 3;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, img.w), y1 = std::min(y1, img.h);
  if (x1 <= x0 || y1 <= y0) return false;
  std::map<int, int> freq;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      auto p = img.at(x, y);
      ++freq[(p[0] << 16) | (p[1] << 8) | p[2]];
    }
  int bg = std::max_element(freq.begin(), freq.end(), [](auto& a, auto& b) {
             return a.second < b.second;
           })->first;
  std::array<int, 3> back{bg >> 16, (bg >> 8) & 0xff, bg & 0xff};
  int ink = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (channel_gap(img.at(x, y), back) > 90) ++ink;
  return ink >= 8;
}

// The page's own view of the current screen: the pill's box, the controls
// with values, and what lies outside the panel or is cut with an ellipsis.
const char* kInspect = R"JS(
  const pill = $(".pill").getBoundingClientRect();
  const layer = $(".pill .layer.on");
  const section = layer && $(".panel", layer);
  const problems = [];
  const name = (el) => (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent.trim().slice(0, 50) || el.tagName).replace(/\s+/g, " ");
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && cs.visibility !== "hidden" && cs.display !== "none";
  };
  const sr = section ? section.getBoundingClientRect() : null;
  const controls = [];
  if (layer && !layer.classList.contains("compact")) {
    const interactive = $$("button, a[href], input, select, textarea, [role=switch], [role=tab], [tabindex]:not([tabindex='-1'])", layer);
    for (const el of interactive) {
      if (!shown(el) || el === section) continue;
      const r = el.getBoundingClientRect();
      const inSection = section && section.contains(el);
      const right = inSection ? sr.left + section.clientWidth : pill.right;
      const left = inSection ? sr.left : pill.left;
      const outX = r.left < left - 0.5 || r.right > right + 0.5;
      // Rows scrolled partly out of the section are fine; the header and the peek are not.
      const outY = !inSection && (r.top < pill.top - 0.5 || r.bottom > pill.bottom + 0.5);
      if (outX || outY)
        problems.push(`outside the ${layer.classList.contains("peek") ? "peek" : "panel"}: "${name(el)}" ` +
          `[${Math.round(r.left)}..${Math.round(r.right)}] x [${Math.round(r.top)}..${Math.round(r.bottom)}], ` +
          `room [${Math.round(left)}..${Math.round(right)}] x [${Math.round(pill.top)}..${Math.round(pill.bottom)}]`);
    }
    for (const el of $$("*", layer)) {
      if (!shown(el) || getComputedStyle(el).textOverflow !== "ellipsis") continue;
      // Even a fraction of a pixel too wide brings the ellipsis.
      const range = document.createRange();
      range.selectNodeContents(el);
      const cut = el.scrollWidth > el.clientWidth || range.getBoundingClientRect().width > el.getBoundingClientRect().width + 0.5;
      if (!cut) continue;
      // The user's own long texts (task and snippet rows, reminders) are cut by design.
      if (el.closest(".task-text, .row-title, .row-sub, .reminders .note-title, .reminder-peek .note-title")) continue;
      problems.push(`cut with an ellipsis: "${el.textContent.trim()}"`);
    }
    for (const el of $$("select, input, textarea", layer)) {
      if (!shown(el) || ["checkbox", "radio", "range", "hidden"].includes(el.type)) continue;
      const text = el.tagName === "SELECT" ? (el.selectedOptions[0]?.textContent ?? "") : el.value;
      if (!text.trim()) continue;
      const r = el.getBoundingClientRect();
      const visibleTop = sr && section.contains(el) ? Math.max(r.top, sr.top) : r.top;
      const visibleBottom = sr && section.contains(el) ? Math.min(r.bottom, sr.bottom) : r.bottom;
      if (visibleBottom - visibleTop < r.height) continue;  // partly scrolled away: no clean box to read
      controls.push({ name: name(el), value: text, select: el.tagName === "SELECT",
                      box: { x: r.left, y: r.top, w: r.width, h: r.height } });
    }
  }
  return { pill: { x: pill.left, y: pill.top, w: pill.width, h: pill.height },
           section: sr ? { x: sr.left, y: sr.top, w: sr.width, h: sr.height } : null,
           problems, controls };
)JS";

// This PC's name as the sync service is told it (no COMPUTERNAME here).
std::string host_name() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::int64_t local_ms(int days_ahead, int hh, int mm) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday += days_ahead;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

// Russian with motion; English with reduced motion, where the pill snaps.
struct Run {
  const char* lang;
  bool reduce_motion;
};

void PrintTo(const Run& r, std::ostream* os) {
  *os << r.lang << (r.reduce_motion ? " with reduced motion" : "");
}

class Visual : public ::testing::TestWithParam<Run> {
 protected:
  void SetUp() override {
    set_root_color(session_, kDesktop);
    session_.move_pointer(5, 1070);  // far from the bar: no hover
    serve_ai();
    ca_.trust();
    dovecot_ = std::make_unique<mt::Dovecot>(ca_);
    dovecot_->add_message(
        "From: Billing <billing@example.com>\r\nTo: tester@example.com\r\n"
        "Subject: Invoice 4417 is overdue\r\nDate: Tue, 02 Jun 2026 10:00:00 +0000\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nPay invoice 4417 by Friday or the "
        "service stops.\r\n");
    app_ = std::make_unique<App>(
        session_, VANTLE_PROGRAM,
        std::map<std::string, std::string>{{"SSL_CERT_FILE", ca_.ca.string()},
                                           // text recognition finds no language data
                                           {"TESSDATA_PREFIX", no_tessdata_.path().string()}});
    // The mailbox password goes to an unlocked keyring on the program's bus.
    auto env = app_->env();
    env.erase("DISPLAY");
    auto kr = run_tool({"setsid", "-w", "sh", "-c",
                        "printf pw | gnome-keyring-daemon --unlock --components=secrets"},
                       env);
    ASSERT_EQ(kr.code, 0) << kr.out;
    fs::create_directories(screens());
    for (const auto& shot : kShots) {
      ASSERT_TRUE(write_png(window_picture(shot), screens() / shot.name));
      std::error_code ec;
      fs::last_write_time(
          screens() / shot.name,
          fs::file_time_type::clock::now() - std::chrono::minutes(10 * (&shot - kShots)), ec);
    }
    std::ofstream(app_->data_dir() / "config.json") << json{
        {"uiLang", lang()},
        {"reduceMotion", GetParam().reduce_motion},
        {"syncServer", sync_.url()}}.dump();
    app_->start();
    seed();
    ASSERT_NO_FATAL_FAILURE(await_page());
    // The lists of the seeded records.
    ASSERT_TRUE(page("window.__VANTLE__.emit('sync-changed', null); return true;").contains("ok"));
  }

  // The page in its language with the compact pill, and where the window stands.
  void await_page() {
    // One check: the markup's own "ru" stands before the script runs, and a
    // page drawn in the machine's language reloads into the configured one.
    ASSERT_TRUE(until(
        "document.documentElement.lang === " + json(lang()).dump() + " && state() === 'compact'",
        40s))
        << app_->stderr_text();
    auto pos = app_->window_position();
    ASSERT_TRUE(pos);
    win_ = *pos;
  }

  void TearDown() override {
    if (HasFailure() && app_)
      std::fprintf(stderr, "--- the program's output:\n%s\n--- its log:\n%s\n",
                   app_->stderr_text().c_str(), program_log().c_str());
  }

  static json ok_true() { return json{{"ok", true}}; }

  std::string program_log() const {
    std::ifstream in(app_->data_dir() / "vantle.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // How often the program has said that its web process died (its standard
  // error has the line at once; the log file may still hold it in a buffer).
  std::size_t crash_count() const {
    const std::string said = app_->stderr_text(), line = "процесс интерфейса упал";
    std::size_t n = 0;
    for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
    return n;
  }

  std::string lang() const { return GetParam().lang; }
  fs::path screens() const { return app_->data_dir() / "screens"; }

  json ok(const std::string& cmd, const json& args) {
    json r = app_->call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.value("ok", json());
  }

  void seed() {
    auto task = [&](json value) {
      ok("mutate_task", {{"change", {{"kind", "create"}, {"value", std::move(value)}}}});
    };
    task({{"text", "Созвон с командой"},
          {"kind", "meeting"},
          {"due", local_ms(1, 11, 45)},
          {"duration", 30},
          {"project", "crm"}});
    task({{"text", "Подготовить отчёт\nс цифрами за квартал"},
          {"important", true},
          {"project", "docs"},
          {"due", local_ms(3, 10, 0)}});
    task({{"text", "Купить кофе"}, {"lowPriority", true}});
    task({{"text", "Старая задача"}, {"done", true}, {"doneAt", local_ms(-1, 9, 0)}});
    auto snippet = [&](const char* group, const char* title, const char* text) {
      ok("mutate_snippet",
         {{"change",
           {{"kind", "create"}, {"value", {{"group", group}, {"title", title}, {"text", text}}}}}});
    };
    for (int i = 1; i <= 8; ++i)
      snippet("git", ("Команда " + std::to_string(i)).c_str(),
              ("git log --oneline -" + std::to_string(i)).c_str());
    snippet("mail", "Письмо клиенту", "Здравствуйте, {{input:Имя}}! Отправляю счёт от {{date}}.");
    ok("save_host",
       {{"host",
         {{"name", "db-prod"}, {"address", "10.0.0.12"}, {"kind", "ssh"}, {"user", "deploy"}}}});
    ok("save_host",
       {{"host", {{"name", "Офисный ПК"}, {"address", "192.168.1.20"}, {"kind", "rdp"}}}});
    ok("mail_save_account", {{"account",
                              {{"id", ""},
                               {"label", "Work"},
                               {"email", "tester@example.com"},
                               {"host", "127.0.0.1"},
                               {"port", dovecot_->port()},
                               {"username", "tester"},
                               {"webUrl", ""},
                               {"color", ""}}},
                             {"password", "secret"}});
  }

  // A chat-completions service: an ask gets a proposed task, then an answer
  // with a code block; a mail triage gets its JSON.
  void serve_ai() {
    ai_.set_handler([](const vantle::test::AiRequest& r) {
      json body = json::parse(r.body, nullptr, false);
      // The canned answer takes the text as it goes between the JSON quotes.
      auto answer = [](const std::string& text, const std::string& calls = "") {
        std::string quoted = json(text).dump();
        return vantle::test::Canned{
            200, vantle::test::completions_answer(quoted.substr(1, quoted.size() - 2), 1840, 212,
                                                  calls)};
      };
      if (r.body.find("You triage an incoming email") != std::string::npos)
        return answer(json{
            {"summary", "The invoice is overdue; the service stops on Friday."},
            {"action", "Pay invoice 4417"},
            {"urgency", "high"},
            {"due", "2026-06-05T18:00"},
            {"task", "Pay invoice 4417"},
            {"reply", "Hello, the payment goes out today."},
            {"phishing",
             true}}.dump());
      bool tool_answered = false;
      if (body.is_object() && body.contains("messages"))
        for (const auto& m : body["messages"])
          if (m.value("role", "") == "tool") tool_answered = true;
      if (!tool_answered)
        return answer(
            "",
            json::array({{{"id", "c1"},
                          {"type", "function"},
                          {"function",
                           {{"name", "propose_task"},
                            {"arguments", R"({"text":"Check nginx config tomorrow 10:00"})"}}}}})
                .dump());
      return answer(
          "The port is taken by another process. Find it:\n```bash\nsudo ss -ltnp 'sport = "
          ":80'\n```"
          "\nStop it, then start nginx again.");
    });
  }

  json page(const std::string& body) { return app_->raw(json{{"js", kHelpers + body}}); }

  bool until(const std::string& expr, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = page("return !!(" + expr + ");");
      if (r.contains("ok") && r["ok"] == true) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Waits until the pill keeps its box over a few frames and no finite
  // animation runs (frames may come slowly without a GPU).
  void settle() {
    auto r = page(R"JS(
      const snap = () => {
        const b = $(".pill").getBoundingClientRect();
        const s = $(".pill .layer.on .panel");
        return [b.width, b.height, s ? s.scrollTop : 0].join();
      };
      const frames = (n) => new Promise((res) => { const f = () => (--n <= 0 ? res() : requestAnimationFrame(f)); requestAnimationFrame(f); });
      const busy = () => document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity);
      const end = Date.now() + 25000;
      let prev = snap();
      for (;;) {
        await frames(3);
        await sleep(100);
        const now = snap();
        if (now === prev && !busy()) return true;
        prev = now;
        if (Date.now() > end) return false;
      }
    )JS");
    EXPECT_EQ(r.value("ok", json()), true) << "the page did not come to rest: " << r.dump();
    page(
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return "
        "true;");
    std::this_thread::sleep_for(200ms);  // the compositor's next frame
  }

  Image shot(const std::string& name) {
    Image img = grab_screen(session_, win_.first, win_.second, kWindowW, kWindowH);
    EXPECT_FALSE(img.empty()) << name;
    EXPECT_TRUE(write_png(img, artifacts() / (lang() + "-" + name + ".png"))) << name;
    return img;
  }

  // Photographs the screen until `problems` finds nothing. A compositor that
  // is behind under load may still show part of an earlier frame for a
  // moment, so only what stays wrong for a few seconds is reported.
  template <class Problems>
  Image steady_shot(const std::string& name, Problems problems, std::vector<std::string>& found) {
    Image img;
    for (int i = 0; i < 8; ++i) {
      if (i) std::this_thread::sleep_for(400ms);
      img = shot(name);
      found = problems(img);
      if (found.empty()) break;
    }
    return img;
  }

  // Every check of one screen. When the page was loaded anew meanwhile (its
  // web process died under the machine's load and the program loaded it
  // again, as it does for its users), what failed with it is set aside and
  // the screen checked once more.
  void check(const Screen& sc) {
    const std::size_t crashes = crash_count();
    page("window.__sameLoad = true; return true;");
    ::testing::TestPartResultArray failed;
    {
      ::testing::ScopedFakeTestPartResultReporter catcher(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failed);
      check_once(sc);
    }
    bool anew = failed.size() > 0 && crash_count() > crashes;
    if (failed.size() > 0 && !anew) anew = page("return window.__sameLoad === true;") != ok_true();
    if (anew) {
      std::fprintf(stderr, "the page was loaded anew while %s was checked; the program said:\n%s\n",
                   sc.name, app_->stderr_text().c_str());
      ASSERT_TRUE(until(
          "document.documentElement.lang === " + json(lang()).dump() + " && state() === 'compact'",
          60s));
      check_once(sc);
      return;
    }
    for (int i = 0; i < failed.size(); ++i) {
      const auto& r = failed.GetTestPartResult(i);
      if (r.failed())
        ADD_FAILURE_AT(r.file_name() ? r.file_name() : __FILE__, r.line_number()) << r.message();
    }
  }

  void check_once(const Screen& sc) {
    SCOPED_TRACE(lang() + " " + sc.name);
    if (sc.config) {
      std::string patch = sc.config;
      for (auto at = patch.find("{ai}"); at != std::string::npos; at = patch.find("{ai}"))
        patch.replace(at, 4, ai_.base());
      json cfg = ok("get_config", json::object());
      cfg.merge_patch(json::parse(patch));
      ok("save_config", {{"cfg", cfg}});
    }
    const std::pair<std::string, std::string> values[] = {
        {"{screens}", json(screens().string()).dump()},
        {"{newest}", json(kShots[0].name).dump()},
        {"{host}", json(host_name()).dump()}};
    auto fill = [&](std::string text) {
      for (const auto& [name, value] : values)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
          text.replace(at, name.size(), value);
      return text;
    };
    std::string show = fill(sc.show);
    auto shown = page("releaseNote();\n" + show + "\nreturn true;");
    ASSERT_TRUE(shown.contains("ok")) << "could not show the screen: " << shown.dump();
    settle();
    auto view = page(kInspect);
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    const json& v = view["ok"];
    Box pill = box_of(v["pill"]);
    std::vector<std::string> found;
    Image img = steady_shot(
        sc.name,
        [&](const Image& im) {
          auto out = leftovers(im, pill);
          for (auto& c : v["controls"])
            if (!shows_text(im, box_of(c["box"]), c["select"].get<bool>()))
              out.push_back("\"" + c["name"].get<std::string>() + "\" holds \"" +
                            c["value"].get<std::string>() + "\" but its box shows no text");
          return out;
        },
        found);
    for (auto& p : found) ADD_FAILURE() << p;
    for (auto& p : v["problems"]) ADD_FAILURE() << p.get<std::string>();
    if (sc.in_view) {
      auto r = page(std::string("const el = $(") + json(sc.in_view).dump() + R"();
        if (!el) return "missing";
        const r = el.getBoundingClientRect();
        const s = $(".pill .layer.on .panel");
        const room = (s ?? $(".pill")).getBoundingClientRect();
        return r.top >= room.top - 0.5 && r.bottom <= room.bottom + 0.5 ? "" :
          `[${Math.round(r.top)}..${Math.round(r.bottom)}] outside [${Math.round(room.top)}..${Math.round(room.bottom)}]`;)");
      EXPECT_EQ(r.value("ok", json("no answer")), "") << sc.in_view << " is not in view";
    }
    if (sc.extra) {
      auto r = page("return " + fill(sc.extra) + ";");
      ASSERT_TRUE(r.contains("ok")) << r.dump();
      for (auto& p : r["ok"]) ADD_FAILURE() << p.get<std::string>();
    }
    if (sc.scroll) check_scroll(sc, img, pill);
  }

  // Scrolls the panel to its end and back: the panel must look as before and
  // nothing may stay behind outside it.
  void check_scroll(const Screen& sc, const Image& before, const Box& pill) {
    auto r = page(R"(
      const s = $(".pill .layer.on .panel");
      if (s.scrollHeight <= s.clientHeight) return "nothing to scroll";
      for (let y = 0; y <= s.scrollHeight; y += 90) { s.scrollTop = y; await sleep(60); }
      await sleep(200);
      for (let y = s.scrollTop; y >= 0; y -= 90) { s.scrollTop = y; await sleep(60); }
      s.scrollTop = 0;
      return "";)");
    ASSERT_EQ(r.value("ok", json("no answer")), "") << r.dump();
    settle();
    // Sticky bars (the settings footer) may land a fraction of a pixel off and
    // draw their text a little differently: they are left out. Anything else
    // must match, give or take a pixel.
    auto sticky = page(R"JS(
      return $$(".pill .layer.on .panel *").filter((e) => getComputedStyle(e).position === "sticky").map((e) => {
        const r = e.getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      });)JS");
    std::vector<Box> skip;
    for (auto& b : sticky.value("ok", json::array())) skip.push_back(box_of(b));
    auto skipped = [&](int x, int y) {
      for (auto& b : skip)
        if (x >= b.x - 2 && x <= b.x + b.w + 2 && y >= b.y - 2 && y <= b.y + b.h + 2) return true;
      return false;
    };
    auto differences = [&](const Image& after) {
      auto near_match = [&](int x, int y) {
        if (skipped(x, y)) return true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int bx = x + dx, by = y + dy;
            if (bx >= 0 && by >= 0 && bx < before.w && by < before.h &&
                channel_gap(after.at(x, y), before.at(bx, by)) <= 8)
              return true;
          }
        return false;
      };
      std::vector<std::string> out;
      for (auto& p : leftovers(after, pill)) out.push_back("after scrolling: " + p);
      int changed = 0, x0 = after.w, y0 = after.h, x1 = -1, y1 = -1;
      for (int y = 0; y < after.h; ++y)
        for (int x = 0; x < after.w; ++x)
          if (!near_match(x, y)) {
            ++changed;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
          }
      if (changed > 20)
        out.push_back(std::to_string(changed) +
                      " pixels differ after scrolling down and back up, within [" +
                      std::to_string(x0) + ".." + std::to_string(x1) + "] x [" +
                      std::to_string(y0) + ".." + std::to_string(y1) + "]");
      return out;
    };
    std::vector<std::string> found;
    steady_shot(std::string(sc.name) + "-scrolled-back", differences, found);
    for (auto& p : found) ADD_FAILURE() << p;
  }

  Session session_{true};
  vantle::test::FakeAiServer ai_;
  vantle::test::SyncServer sync_;
  Scratch no_tessdata_;
  mt::TestCa ca_;
  std::unique_ptr<mt::Dovecot> dovecot_;
  std::unique_ptr<App> app_;
  std::pair<int, int> win_;
};

TEST_P(Visual, EveryScreenDrawsCleanly) {
  for (const auto& sc : kScreens) check(sc);

  // Closing leaves the compact pill and the desktop, nothing else.
  {
    SCOPED_TRACE(lang() + " closed");
    ASSERT_TRUE(page("window.__VANTLE__.emit('vantle-toggle', null); return true;").contains("ok"));
    ASSERT_TRUE(until("state() === 'compact'"));
    settle();
    auto view = page(kInspect);
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    Box pill = box_of(view["ok"]["pill"]);
    std::vector<std::string> found;
    steady_shot(
        "closed", [&](const Image& im) { return leftovers(im, pill); }, found);
    for (auto& p : found) ADD_FAILURE() << p;
  }

  check(kShotSaved);

  // A due reminder turns the compact pill into a peek.
  ok("mutate_task",
     {{"change",
       {{"kind", "create"},
        {"value",
         {{"text", "Позвонить в банк и уточнить условия по кредитной карте"}, {"due", 1000}}}}}});
  for (const auto& sc : kPeeks) check(sc);

  // A sync account on the loopback service; signing up starts the program
  // again, in the account's own profile.
  auto signed_up = app_->call("sync_register", {{"email", "visual@example.com"},
                                                {"password", "correct horse 1"},
                                                {"recovery", "a long recovery phrase"}});
  ASSERT_TRUE(signed_up.contains("ok")) << signed_up.dump();
  app_->await_restart();
  ASSERT_NO_FATAL_FAILURE(await_page());
  check(kSyncDevices);
}

INSTANTIATE_TEST_SUITE_P(Languages, Visual, ::testing::Values(Run{"ru", false}, Run{"en", true}),
                         [](const auto& info) {
                           return std::string(info.param.lang) +
                                  (info.param.reduce_motion ? "_reduced_motion" : "");
                         });

}  // namespace
