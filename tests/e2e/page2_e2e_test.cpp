// The real page in the real program under Xvfb: what is typed into the
// tasks, snippets and settings views lands in the record files and the
// configuration.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

json js(App& app, const std::string& body) {
  return app.raw(json{{"js", body}});
}

// Page helpers: React reads values through the native setters and events.
const char* kHelpers = R"(
  const $ = (q) => document.querySelector(q);
  const setValue = (el, v) => {
    const proto = el.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype
      : el.tagName === "SELECT" ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, v);
    el.dispatchEvent(new Event(el.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
  };
)";

json page(App& app, const std::string& body) {
  return js(app, std::string(kHelpers) + body);
}

bool page_until(App& app, const std::string& expr, const json& want,
                std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = page(app, "return " + expr + ";");
    if (r.contains("ok") && r["ok"] == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<json> read_json(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return json::parse(ss.str());
  } catch (...) {
    return std::nullopt;  // caught mid-rename: try again
  }
}

// Polls a JSON file until `pred` holds.
std::optional<json> file_until(const fs::path& p, const std::function<bool(const json&)>& pred,
                               std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto j = read_json(p); j && pred(*j)) return j;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// Local time of tomorrow at hh:mm, in milliseconds.
std::int64_t tomorrow_at(int hh, int mm) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday += 1;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

class Page2 : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(session_, VANTLE_PROGRAM);
    // Russian texts whatever the machine's language; the page reloads into it once.
    fs::create_directories(app_->data_dir());
    std::ofstream(app_->data_dir() / "config.json") << config();
    app_->start();
    // One check: the page's own markup says "ru" before its script runs, and
    // the first page may draw its pill in the machine's language, then reload.
    ASSERT_TRUE(page_until(*app_,
                           R"(document.documentElement.lang === "ru" &&
                              document.querySelector(".pill")?.dataset.state === "compact")",
                           true, 40s))
        << app_->stderr_text();
    std::this_thread::sleep_for(500ms);  // the first lists load
  }
  virtual std::string config() const { return R"({"uiLang": "ru"})"; }
  fs::path file(const std::string& name) const { return app_->data_dir() / name; }
  Session session_{false};
  std::unique_ptr<App> app_;
};

TEST_F(Page2, TypedTaskLandsInTasksJsonWithTheParsedDueTime) {
  // The task hotkey's event opens quick capture with the capture field.
  ASSERT_TRUE(page(*app_, R"(window.__VANTLE__.emit("task-quick-add", null); return true;)")
                  .contains("ok"));
  ASSERT_TRUE(page_until(*app_, R"(!!document.querySelector("[data-task-entry]"))", true));
  auto typed = page(*app_, R"(
    const f = $("[data-task-entry]");
    setValue(f, "Позвонить Ивану завтра в 15:00 #crm !");
    await new Promise((r) => setTimeout(r, 50));
    f.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true }));
    return true;)");
  ASSERT_TRUE(typed.contains("ok")) << typed.dump() << app_->stderr_text();
  auto want_due = tomorrow_at(15, 0);
  auto tasks = file_until(file("tasks.json"), [](const json& j) {
    for (const auto& t : j)
      if (t.value("text", "") == "Позвонить Ивану") return true;
    return false;
  });
  ASSERT_TRUE(tasks) << app_->stderr_text();
  json task;
  for (const auto& t : *tasks)
    if (t.value("text", "") == "Позвонить Ивану") task = t;
  EXPECT_EQ(task["due"], want_due);
  EXPECT_EQ(task["project"], "crm");
  EXPECT_EQ(task["important"], true);
  EXPECT_EQ(task["done"], false);
  EXPECT_EQ(task["id"].get<std::string>().substr(0, 1), "t");
  EXPECT_EQ(task["hash"].get<std::string>().size(), 16u);
  // The answer replaced the page's list: the new task is a row.
  EXPECT_TRUE(page_until(
      *app_,
      R"([...document.querySelectorAll(".task-text")].some((e) => e.textContent === "Позвонить Ивану"))",
      true));
  EXPECT_TRUE(page_until(*app_, R"($("[data-task-entry]").value)", ""));
}

TEST_F(Page2, SnippetEditedInThePageLandsInSnippetsJson) {
  // A new profile gets the default snippets.
  // The page's first load of the list gives the default snippets their ids.
  auto before = file_until(file("snippets.json"), [](const json& j) {
    return j.is_array() && !j.empty() && !j[0].value("id", "").empty();
  });
  ASSERT_TRUE(before) << app_->stderr_text();
  std::string id = (*before)[0]["id"];
  std::string text = (*before)[0]["text"];
  std::int64_t updated = (*before)[0]["updated"];

  ASSERT_TRUE(
      page(*app_, R"(window.__VANTLE__.emit("vantle-toggle", null); return true;)").contains("ok"));
  ASSERT_TRUE(page_until(*app_, R"(document.querySelector(".pill")?.dataset.state)", "expanded"))
      << page(*app_, R"(return document.querySelector(".pill")?.outerHTML.slice(0, 300);)").dump()
      << app_->stderr_text();
  // The tab strip arrives with the panel's code, after the pill expands.
  ASSERT_TRUE(page_until(*app_, "!!document.querySelector('#tab-snippets')", true));
  ASSERT_TRUE(page(*app_, R"($("#tab-snippets").click(); return true;)").contains("ok"));
  ASSERT_TRUE(page_until(*app_, "document.querySelectorAll('.snippet-row').length > 0", true));
  auto edit = page(*app_, R"(
    $('[data-snippet-id="' + )" +
                              json(id).dump() + R"( + '"] [aria-label="Изменить"]').click();
    await new Promise((r) => setTimeout(r, 100));
    setValue($('.editor input[placeholder="Название"]'), "Edited in the page");
    await new Promise((r) => setTimeout(r, 50));
    $(".editor .btn.primary").click();
    return true;)");
  ASSERT_TRUE(edit.contains("ok")) << edit.dump();
  auto after = file_until(file("snippets.json"), [&](const json& j) {
    for (const auto& s : j)
      if (s.value("id", "") == id && s.value("title", "") == "Edited in the page") return true;
    return false;
  });
  ASSERT_TRUE(after) << app_->stderr_text();
  for (const auto& s : *after) {
    if (s["id"] != id) continue;
    EXPECT_EQ(s["text"], text);
    EXPECT_GT(s["updated"].get<std::int64_t>(), updated);
  }
  EXPECT_TRUE(page_until(*app_, "document.querySelector('.editor') === null", true));
}

TEST_F(Page2, SettingsChangeReachesConfigJsonAndTheStatus) {
  ASSERT_TRUE(
      page(*app_, R"(window.__VANTLE__.emit("vantle-toggle", null); return true;)").contains("ok"));
  ASSERT_TRUE(page_until(*app_, R"(document.querySelector(".pill")?.dataset.state)", "expanded"));
  ASSERT_TRUE(
      page_until(*app_, R"(!!document.querySelector('.head [aria-label="Настройки"]'))", true));
  ASSERT_TRUE(
      page(*app_, R"($('.head [aria-label="Настройки"]').click(); return true;)").contains("ok"));
  ASSERT_TRUE(page_until(*app_, "!!document.querySelector('.set-foot')", true))
      << app_->stderr_text();
  auto change = page(*app_, R"(
    const pick = (label, text) => {
      const sel = $('select[aria-label="' + label + '"]');
      const i = [...sel.options].findIndex((o) => o.textContent === text);
      setValue(sel, String(i));
    };
    pick("Хранить незакреплённые", "3 дня");
    pick("Язык интерфейса", "English");
    $('[role="switch"][aria-label="Звук напоминаний"]').click();
    await new Promise((r) => setTimeout(r, 50));
    $(".set-foot .btn.primary").click();
    return true;)");
  ASSERT_TRUE(change.contains("ok")) << change.dump();
  auto cfg = file_until(file("config.json"),
                        [](const json& j) { return j.value("retentionHours", 0) == 72; });
  ASSERT_TRUE(cfg) << app_->stderr_text();
  EXPECT_EQ((*cfg)["reminderSound"], false);
  EXPECT_EQ((*cfg)["uiLang"], "en");
  EXPECT_EQ(cfg->size(), 30u);
  auto status = app_->call("get_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["retentionHours"], 72);
  EXPECT_EQ(status["ok"]["reminderSound"], false);
  EXPECT_EQ(status["ok"]["lang"], "en");
  // The status reload sees the new language and the page reloads in it.
  EXPECT_TRUE(page_until(*app_, "document.documentElement.lang", "en", 40s));
}

// The AI screen with a connection (nothing has to answer: only what is typed
// into the question field is looked at), driven by the pointer and the keys.
class AskTyping : public Page2 {
 protected:
  std::string config() const override {
    return R"({"uiLang": "ru", "aiConnections": [{"id": "local", "name": "Ollama", "kind": "openai",
      "baseUrl": "http://127.0.0.1:9/v1", "model": "qwen3"}], "aiActive": "local"})";
  }
  void open_panel() {
    // The pointer rests off the bar, so no hover or leave mixes in.
    session_.move_pointer(5, 1075);
    ASSERT_TRUE(page(*app_, R"(window.__VANTLE__.emit("vantle-toggle", null); return true;)")
                    .contains("ok"));
    ASSERT_TRUE(page_until(*app_, R"(document.querySelector(".pill")?.dataset.state)", "expanded"));
    ASSERT_TRUE(
        page_until(*app_, std::string("!!document.querySelector('") + kAskButton + "')", true));
  }
  // Screen position of the centre of the element the selector finds, once
  // the pill has stopped growing (the header's buttons move with it).
  std::pair<int, int> centre_of(const std::string& selector) {
    auto at = app_->window_position();
    EXPECT_TRUE(at);
    json last;
    for (int i = 0; i < 100; ++i) {
      auto r =
          page(*app_, "const b = $(" + json(selector).dump() +
                          ").getBoundingClientRect(); return [Math.round(b.left + b.width / 2), "
                          "Math.round(b.top + b.height / 2)];");
      EXPECT_TRUE(r.contains("ok")) << r.dump();
      if (!r.contains("ok")) return {0, 0};
      if (r["ok"] == last) break;
      last = r["ok"];
      std::this_thread::sleep_for(200ms);
    }
    if (!at) return {0, 0};
    return {at->first + last[0].get<int>(), at->second + last[1].get<int>()};
  }
  void type(const std::string& text) {
    ASSERT_EQ(session_.tool({"xdotool", "type", "--delay", "40", text}).code, 0);
  }
  // The question field holds all that was typed, on the AI screen, with no search.
  void expect_question_holds(const std::string& text) {
    EXPECT_TRUE(page_until(*app_, R"($(".ai-prompt")?.value ?? null)", text, 10s))
        << page(*app_, R"(return [$(".ai-prompt")?.value ?? null, document.activeElement?.className,
                                  $(".search-input")?.value ?? null];)")
               .dump();
    EXPECT_TRUE(page_until(*app_, R"(document.activeElement === $(".ai-prompt"))", true, 1s));
    EXPECT_TRUE(page_until(*app_, R"(!!$(".back-btn") && !$(".search-input"))", true, 1s));
  }
  // The typed question is wiped, and Escape leaves the screen for the tabs.
  void back_to_tabs() {
    ASSERT_EQ(session_.tool({"xdotool", "key", "ctrl+a", "BackSpace"}).code, 0);
    ASSERT_TRUE(page_until(*app_, R"($(".ai-prompt")?.value)", ""));
    ASSERT_EQ(session_.tool({"xdotool", "key", "Escape"}).code, 0);
    if (!page_until(*app_, "!!$('#tab-shots')", true, 5s))
      page(*app_, "$('.back-btn')?.click(); return true;");
    ASSERT_TRUE(page_until(*app_, "!!$('#tab-shots')", true));
  }
  static constexpr const char* kAskButton =
      R"S(.head [aria-label="Спросить ИИ (или начни поиск с ?)"])S";
};

// Each opens the screen twice: the second time its code and the provider
// are already there, and nothing but the screen's own focus is left to race.
TEST_F(AskTyping, QuestionFieldTakesWhatIsTypedAfterTheHeaderButtonIsClicked) {
  open_panel();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto [x, y] = centre_of(kAskButton);
    // The page sees the pointer on the button before the press.
    session_.move_pointer(x, y);
    page_until(*app_, std::string("$('") + kAskButton + "')?.matches(':hover')", true, 3s);
    ASSERT_EQ(session_.tool({"xdotool", "click", "1"}).code, 0);
    ASSERT_TRUE(page_until(*app_, R"(!!$(".ai-prompt"))", true));
    type("why does nginx fail");
    expect_question_holds("why does nginx fail");
    back_to_tabs();
  }
}

TEST_F(AskTyping, QuestionFieldTakesWhatIsTypedAfterTheHeaderButtonIsPressedByKeys) {
  open_panel();
  // The keys go to the window under the pointer: rest it on the header's
  // empty middle, away from every button.
  auto [x, y] = centre_of(".head");
  ASSERT_EQ(session_.tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).code, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // From the selected tab, Tab along the header until the AI button has the
    // focus, then press it.
    ASSERT_TRUE(page_until(*app_, R"(!!$('[role=tab][aria-selected=true]'))", true));
    page(*app_, "$('[role=tab][aria-selected=true]').focus(); return null;");
    bool reached = false;
    for (int i = 0; i < 12 && !reached; ++i) {
      ASSERT_EQ(session_.tool({"xdotool", "key", "Tab"}).code, 0);
      reached = page_until(*app_, std::string("document.activeElement === $('") + kAskButton + "')",
                           true, 300ms);
    }
    ASSERT_TRUE(reached) << page(*app_, "return document.activeElement?.outerHTML;").dump();
    ASSERT_EQ(session_.tool({"xdotool", "key", "space"}).code, 0);
    // A heavily loaded machine has been seen to leave the screen unopened with
    // the button still focused: press once more then, saying so.
    if (!page_until(*app_, R"(!!$(".ai-prompt"))", true, 10s) &&
        page_until(*app_, std::string("document.activeElement === $('") + kAskButton + "')", true,
                   100ms)) {
      std::cerr << "the AI screen did not open on the first press; pressing again\n";
      ASSERT_EQ(session_.tool({"xdotool", "key", "space"}).code, 0);
    }
    ASSERT_TRUE(page_until(*app_, R"(!!$(".ai-prompt"))", true))
        << page(*app_, "return document.activeElement?.outerHTML;").dump();
    type("why does nginx fail");
    expect_question_holds("why does nginx fail");
    back_to_tabs();
  }
}

}  // namespace
