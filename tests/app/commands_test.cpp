/*
 * Checks the core commands as the page calls them: name lookup, argument errors word for word, the
 * answers, and their effect on the state and the fakes. A fixture registers the commands and a
 * probe module on its own dispatcher, and most calls pass through it as plain JSON. Tests about
 * key order ask the dispatcher directly, and the last test uses the global entry point without a
 * fixture. The message language is a global switch, so the fixture sets it on the way in and out.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bar.h"
#include "app/hotkeys.h"
#include "app/setup.h"
#include "app/state_file.h"
#include "app_fixture.h"
#include "config/config.h"
#include "host/dispatcher.h"
#include "probe_module.h"
#include "support/answers.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::app;

namespace {

struct CommandFixture : test::AppFixture {
  CommandFixture() {
    set_english(false);
    {
      std::lock_guard lk(st.config.mu);
      st.config.value = config::default_config();
    }
    // The commands get the state through a function called when it is needed, so here they work on
    // the fixture's own state and not on the registered global one.
    StateCommands sc(d, [this]() -> AppState& { return st; });
    register_core_commands(sc, mods.list);
    // Commands that run asynchronously get a detached thread, which nobody joins. A test that
    // starts one must wait for its answer before the fixture, and with it the state, goes away.
    d.set_async_runner([](std::function<void()> fn) { std::thread(std::move(fn)).detach(); });
  }
  ~CommandFixture() { set_english(false); }
  Result<json> call(const std::string& name, json args = json::object()) {
    return test::plain(d.call(name, args));
  }
  HitRect hit() {
    std::lock_guard lk(st.hit_rect.mu);
    return st.hit_rect.value;
  }
  Dispatcher d;
  test::ProbeModules mods;
};

TEST(Commands, NamesMatchExactlyAndUnbuiltOnesAreNotFound) {
  CommandFixture f;
  // The AI keys belong to the AI module, not the core.
  for (std::string name : {"Get_status", "get_status ", "getStatus", "mail_inbox", "paste_text",
                           "ai_has_key", "ai_set_key"}) {
    // Case, a trailing space and a different spelling each make a different name. The remaining
    // names are well formed but belong to modules that are not registered here.
    auto r = f.call(name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
  for (std::string name : {"get_status", "get_config", "open_config", "open_log", "set_hit_rect",
                           "focus_window", "return_focus", "suspend_hotkeys", "clipboard_text",
                           "save_config", "drag_vantle", "center_vantle", "set_memory_saving"})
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
  // The language comes from the fixture, which switched English off.
  EXPECT_EQ(s["lang"], "ru");
}

// Modules fill their own keys of the status record in place.
TEST(Commands, ModulesFillTheirStatusKeys) {
  CommandFixture f;
  f.mods.probe->set_status_version("2.0.0");
  auto r = f.d.call("get_status", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["updateAvailable"], true);
  EXPECT_EQ((*r)["updateVersion"], "2.0.0");
  EXPECT_TRUE((*r)["updateChannel"].is_null());
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  // The count stays at 16 and the keys stay at positions 7 and 9, so the module overwrote existing
  // entries. Appending them would have moved them to the end.
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(keys[7], "updateAvailable");
  EXPECT_EQ(keys[9], "updateVersion");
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
  // Taking the shortcut first makes its registration fail. The failure is kept in the state, and
  // get_status reports it later in its errors list.
  f.fp.shortcuts.take("Alt+S");
  set_english(true);
  register_hotkeys(f.st, config_snapshot(f.st), f.mods.list);
  auto s = *f.call("get_status");
  EXPECT_EQ(s["lang"], "en");
  EXPECT_EQ(s["errors"],
            json::array({"Alt+S is taken by another app (the key is grabbed by another client)"}));
  {
    std::lock_guard lk(f.st.bar_offset.mu);
    // JSON has no NaN, so such an offset has to reach the page as null.
    f.st.bar_offset.value = NAN;
  }
  EXPECT_TRUE((*f.call("get_status"))["vantleOffset"].is_null());
}

// The status record and the configuration come out in their own key order,
// not sorted.
TEST(Commands, StatusAndConfigAnswersKeepTheirKeyOrder) {
  CommandFixture f;
  // Reads the keys from the dispatcher's own answer type, because the fixture's call() converts to
  // plain JSON and the order is what is tested.
  auto keys = [](const Answer& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  };
  EXPECT_EQ(
      keys(f.d.call("get_status", json::object()).value()),
      (std::vector<std::string>{"hotkeyToggle", "hotkeyScreenshot", "hotkeyTask", "errors",
                                "screensDir", "retentionHours", "vantleOffset", "updateAvailable",
                                "updateChannel", "updateVersion", "reminderSound", "reminderVolume",
                                "reduceMotion", "dev", "voiceEnabled", "lang"}));
  auto cfg = keys(f.d.call("get_config", json::object()).value());
  ASSERT_EQ(cfg.size(), 30u);
  EXPECT_EQ(cfg.front(), "hotkeyToggle");
  EXPECT_EQ(cfg[3], "projectRoots");
  EXPECT_EQ(cfg.back(), "syncServer");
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
  // A single missing or mistyped key refuses the whole call. x was given, yet the stored rectangle
  // still has its default x of 318.
  auto r = f.call("set_hit_rect", {{"x", 1}, {"w", 3}, {"h", 4}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error(),
      "invalid args `y` for command `set_hit_rect`: command set_hit_rect missing required key y");
  EXPECT_EQ(f.hit().x, 318);
  r = f.call("set_hit_rect", {{"x", "1"}, {"y", 0}, {"w", 3}, {"h", 4}});
  EXPECT_EQ(
      r.error(),
      "invalid args `x` for command `set_hit_rect`: invalid type: string \"1\", expected f64");
  // Numbers are stored as they come, negative or huge ones included. It is the drawing that has to
  // cope with them, and it draws nothing for a width of -3.
  r = f.call("set_hit_rect", {{"x", 1}, {"y", 0.5}, {"w", -3}, {"h", 1e300}});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_null());
  auto h = f.hit();
  EXPECT_EQ(h.x, 1.0);
  EXPECT_EQ(h.y, 0.5);
  EXPECT_EQ(h.w, -3);
  EXPECT_EQ(h.h, 1e300);
  // Each stored rectangle goes to the window as the pill's outline; a senseless one draws nothing.
  ASSERT_EQ(f.call("set_hit_rect", {{"x", 30}, {"y", 0}, {"w", 640}, {"h", 300}}).value(), nullptr);
  auto drawn = f.fp.window.drawn_parts();
  // Two entries for four calls: the refused ones never reached the window.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_TRUE(drawn[0].empty());
  EXPECT_EQ(drawn[1], pill_parts(HitRect{30, 0, 640, 300}, 1));
  EXPECT_FALSE(drawn[1].empty());
}

TEST(Commands, OpenLogNeedsTheFixedPath) {
  CommandFixture f;
  // Undoes the path that the fixture set, so the command finds none and answers with its own
  // message, once in each language.
  reset_log_for_tests();
  EXPECT_EQ(f.call("open_log").error(), "Журнал ещё не создан");
  set_english(true);
  EXPECT_EQ(f.call("open_log").error(), "The log has not been created yet");
  set_log_path(f.dir / "vantle.log");
  // The editor is looked up by name and started with its full path, followed by the file as a
  // separate argument.
  f.fp.processes.install("code", "/usr/bin/code");
  auto r = f.call("open_log");  // the file doesn't exist yet: the editor decides
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(f.fp.processes.spawned().size(), 1u);
  EXPECT_EQ(f.fp.processes.spawned()[0],
            (std::vector<std::string>{"/usr/bin/code", (f.dir / "vantle.log").string()}));
  EXPECT_TRUE(f.call("open_config").has_value());
  EXPECT_EQ(f.fp.processes.spawned()[1][1], f.st.paths.config_file.string());
}

TEST(Commands, SuspendHotkeysAndBack) {
  CommandFixture f;
  register_hotkeys(f.st, config_snapshot(f.st), f.mods.list);
  ASSERT_EQ(f.fp.shortcuts.registered().size(), 3u);
  EXPECT_EQ(f.call("suspend_hotkeys", {{"on", true}}).value(), nullptr);
  EXPECT_TRUE(f.fp.shortcuts.registered().empty());
  EXPECT_EQ(f.call("suspend_hotkeys", {{"on", false}}).value(), nullptr);
  EXPECT_EQ(f.fp.shortcuts.registered().size(), 3u);
  // The key is taken while nothing is registered, so switching back on has to grab it anew and
  // fails. The command then answers with the error, in Russian because the fixture switched
  // English off.
  f.fp.shortcuts.take("Alt+N");
  f.fp.shortcuts.unregister_all();
  auto r = f.call("suspend_hotkeys", {{"on", false}});
  EXPECT_EQ(r.error(), "Alt+N занято другой программой (the key is grabbed by another client)");
  // The number 1 is not accepted for true; the argument must be a JSON boolean.
  EXPECT_EQ(f.call("suspend_hotkeys", {{"on", 1}}).error(),
            "invalid args `on` for command `suspend_hotkeys`: invalid type: integer `1`, expected "
            "a boolean");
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

TEST(Commands, FocusWindowRemembersTheTarget) {
  CommandFixture f;
  // The foreground window is remembered because focusing the bar takes the keyboard away from it.
  // Its control is stored as well and checked below.
  f.fp.desktop.set_foreground(platform::WindowRef{3, 4, 5, 6});
  EXPECT_EQ(f.call("focus_window").value(), nullptr);
  EXPECT_EQ(f.fp.window.focuses(), 1);
  std::lock_guard lk(f.st.paste_target.mu);
  EXPECT_EQ(f.st.paste_target.value->control, 4u);
}

// Closing the panel hands the keyboard back only while the bar holds it.
TEST(Commands, ReturnFocusGoesBackToTheRememberedWindow) {
  const platform::WindowRef bar{77, 77, 1, 2}, editor{3, 4, 5, 6};
  // The bar is window 77, and it holds the keyboard if either the window or the control of the
  // foreground is 77, as the {3, 77, 5, 6} case shows. Then a living target is activated, and with
  // a dead or missing one the focus is only released. In the other cases nothing is touched, so a
  // window the user has since chosen keeps the keyboard.
  struct Case {
    const char* name;
    std::optional<platform::WindowRef> foreground;
    std::optional<platform::WindowRef> target;
    bool target_alive;
    int activations, releases;
    std::uint64_t focused_after;
  } cases[] = {
      {"bar focused, target alive", bar, editor, true, 1, 0, 3},
      {"bar focused, target gone", bar, editor, false, 0, 1, 0},
      {"bar focused, no target", bar, std::nullopt, true, 0, 1, 0},
      {"keyboard on the bar, editor still marked active", platform::WindowRef{3, 77, 5, 6}, editor,
       true, 1, 0, 3},
      {"another window focused", editor, editor, true, 0, 0, 3},
      {"nothing focused", std::nullopt, editor, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CommandFixture f;
    f.st.bar_window = 77;
    // Makes an activation in the fake really change the foreground window, which the last check of
    // the loop reads back.
    f.fp.desktop.activate_focuses(true);
    f.fp.desktop.set_window_alive(c.target_alive);
    f.fp.desktop.set_foreground(c.foreground);
    {
      std::lock_guard lk(f.st.paste_target.mu);
      f.st.paste_target.value = c.target;
    }
    EXPECT_EQ(f.call("return_focus").value(), nullptr) << c.name;
    EXPECT_EQ(f.fp.desktop.activations(), c.activations) << c.name;
    EXPECT_EQ(f.fp.desktop.focus_releases(), c.releases) << c.name;
    auto now = f.fp.desktop.foreground_window();
    // 0 stands for no focused window, which is what a release leaves behind.
    EXPECT_EQ(now ? now->window : 0u, c.focused_after) << c.name;
  }
}

TEST(Commands, DragRunsOffTheCallerAndASecondOneIsRefused) {
  CommandFixture f;
  f.fp.window.set_pos({610, 0});
  f.fp.desktop.set_cursor({960, 10});
  std::promise<void> release;
  // Shared because the callback is copied into a std::function, which needs a copyable capture; a
  // plain future can only be moved.
  auto released = release.get_future().share();
  // The first button sample blocks until the promise is set, which holds the first drag open for
  // as long as the test needs.
  f.fp.desktop.script_button({true}, [released](int) { released.wait(); });
  std::promise<Result<Answer>> first;
  f.d.dispatch("drag_vantle", {{"pressX", 350}},
               [&](Result<Answer> r) { first.set_value(std::move(r)); });
  while (!f.st.dragging.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.call("drag_vantle", {{"pressX", nullptr}}).value(), nullptr);  // refused at once
  // The new script must be in place before the drag is let go, so that its next sample finds the
  // button up and the loop ends.
  f.fp.desktop.script_button({false});
  release.set_value();
  // Waits for the detached thread's answer; only then is the flag certain to be cleared.
  EXPECT_EQ(first.get_future().get().value(), nullptr);
  EXPECT_FALSE(f.st.dragging.load());
  EXPECT_EQ(
      f.call("drag_vantle", {{"pressX", "a"}}).error(),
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
  // The switches are queued for the UI thread, so they show in the webview only after the queue
  // has run, in the order they were called.
  f.fp.ui.drain();
  EXPECT_EQ(f.fp.webview.memory_saving(), (std::vector<bool>{true, false}));
}

TEST(Commands, BeforeTheStateIsRegistered) {
  // An earlier test may have registered a global state, and this one needs it absent.
  reset_app_state_for_tests();
  std::string err;
  invoke_handler("get_status", json::object(), [&](Result<Answer> r) { err = r.error(); });
  EXPECT_EQ(err,
            "state not managed for field `st` on command `get_status`. You must call `.manage()` "
            "before using this "
            "command");
  // An unknown name gets the usual answer even without a state, so the missing state is reported
  // only for commands that exist.
  invoke_handler("no_such", json::object(), [&](Result<Answer> r) { err = r.error(); });
  EXPECT_EQ(err, "Command no_such not found");
}

}  // namespace
