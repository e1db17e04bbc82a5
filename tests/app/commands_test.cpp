#include "app/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "host/dispatcher.h"
#include "app/setup.h"
#include "app/state_file.h"
#include "config/apply.h"
#include "app_fixture.h"
#include "config/config.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::app;
using vantle::config::register_hotkeys;

namespace {

struct CommandFixture : test::AppFixture {
  CommandFixture() {
    set_english(false);
    {
      std::lock_guard lk(st.config.mu);
      st.config.value = config::default_config();
    }
    StateCommands sc(d, [this]() -> AppState& { return st; });
    register_core_commands(sc);
    d.set_async_runner([](std::function<void()> fn) { std::thread(std::move(fn)).detach(); });
  }
  ~CommandFixture() { set_english(false); }
  Result<json> call(const std::string& name, json args = json::object()) { return d.call(name, args); }
  HitRect hit() {
    std::lock_guard lk(st.hit_rect.mu);
    return st.hit_rect.value;
  }
  Dispatcher d;
};

TEST(Commands, NamesMatchExactlyAndUnbuiltOnesAreNotFound) {
  CommandFixture f;
  for (std::string name : {"Get_status", "get_status ", "getStatus", "mail_inbox", "paste_text"}) {
    auto r = f.call(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  for (std::string name : {"get_status", "get_config", "open_config", "open_log", "set_hit_rect", "focus_window",
                           "suspend_hotkeys", "list_editors", "clipboard_text",
                           "drag_vantle", "center_vantle", "set_memory_saving"})
    EXPECT_TRUE(f.d.has(name)) << name;
}

TEST(Commands, GetStatusDefaults) {
  CommandFixture f;
  auto r = f.call("get_status");
  ASSERT_TRUE(r.has_value()) << r.error();
  const json& s = *r;
  EXPECT_EQ(s.size(), 16u);
  EXPECT_EQ(s["hotkeyToggle"], "Alt+Backquote");
  EXPECT_EQ(s["hotkeyScreenshot"], "Alt+S");
  EXPECT_EQ(s["hotkeyTask"], "Alt+N");
  EXPECT_EQ(s["errors"], json::array());
  EXPECT_EQ(s["screensDir"], f.st.paths.screens_dir.string());
  EXPECT_EQ(s["retentionHours"], 24);
  EXPECT_EQ(s["vantleOffset"], 0.0);
  EXPECT_EQ(s["updateAvailable"], false);
  EXPECT_TRUE(s["updateChannel"].is_null());
  EXPECT_TRUE(s["updateVersion"].is_null());
  EXPECT_EQ(s["reminderSound"], true);
  EXPECT_EQ(s["reminderVolume"], 0.6);
  EXPECT_EQ(s["reduceMotion"], false);
  EXPECT_EQ(s["dev"], false);
  EXPECT_EQ(s["voiceEnabled"], false);
  EXPECT_EQ(s["lang"], "ru");
}

TEST(Commands, GetStatusLanguageRuleAndHotkeyErrors) {
  CommandFixture f;
  struct Case {
    std::string ui_lang, expected;
  };
  for (const auto& c : std::vector<Case>{{"en", "en"}, {"ru", "ru"}}) {
    config::resolve_ui_language(c.ui_lang);
    EXPECT_EQ((*f.call("get_status"))["lang"], c.expected) << c.ui_lang;
  }
  f.fp.shortcuts.take("Alt+S");
  set_english(true);
  register_hotkeys(f.st, config_snapshot(f.st));
  auto s = *f.call("get_status");
  EXPECT_EQ(s["lang"], "en");
  EXPECT_EQ(s["errors"], json::array({"Alt+S is taken by another app (the key is grabbed by another client)"}));
  {
    std::lock_guard lk(f.st.bar_offset.mu);
    f.st.bar_offset.value = NAN;
  }
  EXPECT_TRUE((*f.call("get_status"))["vantleOffset"].is_null());
}

TEST(Commands, GetConfigAnswersTheThirtyKeys) {
  CommandFixture f;
  auto r = f.call("get_config");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 30u);
  EXPECT_EQ((*r)["uiLang"], "auto");
  EXPECT_FALSE(r->contains("aiPreset"));
}

TEST(Commands, SetHitRectArguments) {
  CommandFixture f;
  auto r = f.call("set_hit_rect", {{"x", 1}, {"w", 3}, {"h", 4}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid args `y` for command `set_hit_rect`: command set_hit_rect missing required key y");
  EXPECT_EQ(f.hit().x, 318);
  r = f.call("set_hit_rect", {{"x", "1"}, {"y", 0}, {"w", 3}, {"h", 4}});
  EXPECT_EQ(r.error(), "invalid args `x` for command `set_hit_rect`: invalid type: string \"1\", expected f64");
  r = f.call("set_hit_rect", {{"x", 1}, {"y", 0.5}, {"w", -3}, {"h", 1e300}});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_null());
  auto h = f.hit();
  EXPECT_EQ(h.x, 1.0);
  EXPECT_EQ(h.y, 0.5);
  EXPECT_EQ(h.w, -3);
  EXPECT_EQ(h.h, 1e300);
}

TEST(Commands, OpenLogNeedsTheFixedPath) {
  CommandFixture f;
  reset_log_for_tests();
  EXPECT_EQ(f.call("open_log").error(), "Журнал ещё не создан");
  set_english(true);
  EXPECT_EQ(f.call("open_log").error(), "The log has not been created yet");
  set_log_path(f.dir / "vantle.log");
  f.fp.processes.install("code", "/usr/bin/code");
  auto r = f.call("open_log");  // the file doesn't exist yet: the editor decides
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(f.fp.processes.spawned().size(), 1u);
  EXPECT_EQ(f.fp.processes.spawned()[0], (std::vector<std::string>{"/usr/bin/code", (f.dir / "vantle.log").string()}));
  EXPECT_TRUE(f.call("open_config").has_value());
  EXPECT_EQ(f.fp.processes.spawned()[1][1], f.st.paths.config_file.string());
}

TEST(Commands, SuspendHotkeysAndBack) {
  CommandFixture f;
  register_hotkeys(f.st, config_snapshot(f.st));
  ASSERT_EQ(f.fp.shortcuts.registered().size(), 3u);
  EXPECT_EQ(f.call("suspend_hotkeys", {{"on", true}}).value(), nullptr);
  EXPECT_TRUE(f.fp.shortcuts.registered().empty());
  EXPECT_EQ(f.call("suspend_hotkeys", {{"on", false}}).value(), nullptr);
  EXPECT_EQ(f.fp.shortcuts.registered().size(), 3u);
  f.fp.shortcuts.take("Alt+N");
  f.fp.shortcuts.unregister_all();
  auto r = f.call("suspend_hotkeys", {{"on", false}});
  EXPECT_EQ(r.error(), "Alt+N занято другой программой (the key is grabbed by another client)");
  EXPECT_EQ(f.call("suspend_hotkeys", {{"on", 1}}).error(),
            "invalid args `on` for command `suspend_hotkeys`: invalid type: integer `1`, expected a boolean");
}

TEST(Commands, ClipboardText) {
  CommandFixture f;
  struct Case {
    Result<std::optional<std::string>> clip;
    json expected;
  };
  std::vector<Case> cases = {
      {std::optional<std::string>("hello"), "hello"},
      {std::optional<std::string>(std::string("a\0bc", 4)), "a"},
      {std::optional<std::string>{}, nullptr},
      {fail("clipboard busy"), nullptr},
  };
  for (auto& c : cases) {
    f.fp.desktop.set_clipboard(c.clip);
    EXPECT_EQ(f.call("clipboard_text").value(), c.expected);
  }
}

TEST(Commands, ListEditors) {
  CommandFixture f;
  EXPECT_EQ(f.call("list_editors").value(), json::array());
  f.fp.processes.install("idea", "/opt/idea");
  f.fp.processes.install("code", "/usr/bin/code");
  EXPECT_EQ(f.call("list_editors").value(),
            json::parse(R"([{"name":"VS Code","path":"/usr/bin/code","light":true},
                           {"name":"IntelliJ IDEA","path":"/opt/idea","light":false}])"));
}

TEST(Commands, FocusWindowRemembersTheTarget) {
  CommandFixture f;
  f.fp.desktop.set_foreground(platform::WindowRef{3, 4, 5, 6});
  EXPECT_EQ(f.call("focus_window").value(), nullptr);
  EXPECT_EQ(f.fp.window.focuses(), 1);
  std::lock_guard lk(f.st.paste_target.mu);
  EXPECT_EQ(f.st.paste_target.value->control, 4u);
}

TEST(Commands, DragRunsOffTheCallerAndASecondOneIsRefused) {
  CommandFixture f;
  f.fp.window.set_pos({610, 0});
  f.fp.desktop.set_cursor({960, 10});
  std::promise<void> release;
  auto released = release.get_future().share();
  f.fp.desktop.script_button({true}, [released](int) { released.wait(); });
  std::promise<Result<json>> first;
  f.d.dispatch("drag_vantle", {{"pressX", 350}}, [&](Result<json> r) { first.set_value(std::move(r)); });
  while (!f.st.dragging.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.call("drag_vantle", {{"pressX", nullptr}}).value(), nullptr);  // refused at once
  f.fp.desktop.script_button({false});
  release.set_value();
  EXPECT_EQ(first.get_future().get().value(), nullptr);
  EXPECT_FALSE(f.st.dragging.load());
  EXPECT_EQ(f.call("drag_vantle", {{"pressX", "a"}}).error(),
            "invalid args `pressX` for command `drag_vantle`: invalid type: string \"a\", expected f64");
}

TEST(Commands, CenterAndMemorySaving) {
  CommandFixture f;
  f.set_fraction(0.2);
  EXPECT_EQ(f.call("center_vantle").value(), nullptr);
  EXPECT_EQ(load_state(f.st.paths.state_file).vantleX, 0.5);
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  EXPECT_EQ(f.call("set_memory_saving", {{"on", true}}).value(), nullptr);
  EXPECT_EQ(f.call("set_memory_saving", {{"on", false}}).value(), nullptr);
  f.fp.ui.drain();
  EXPECT_EQ(f.fp.webview.memory_saving(), (std::vector<bool>{true, false}));
}

TEST(Commands, BeforeTheStateIsRegistered) {
  reset_app_state_for_tests();
  std::string err;
  invoke_handler("get_status", json::object(), [&](Result<json> r) { err = r.error(); });
  EXPECT_EQ(err,
            "state not managed for field `st` on command `get_status`. You must call `.manage()` before using this "
            "command");
  invoke_handler("no_such", json::object(), [&](Result<json> r) { err = r.error(); });
  EXPECT_EQ(err, "Command no_such not found");
}

}  // namespace
