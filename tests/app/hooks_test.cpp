#include <gtest/gtest.h>

#include "app/entry.h"
#include "app/hotkeys.h"
#include "app/tray.h"
#include "app/webview_hooks.h"
#include "app_fixture.h"
#include "probe_module.h"
#include "shots/module.h"
#include "support/fake_host.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::app;

namespace {

struct HotkeyFixture : test::AppFixture {
  HotkeyFixture() {
    cfg.hotkeyToggle = "Alt+Backquote";
    cfg.hotkeyScreenshot = "Alt+S";
    cfg.hotkeyTask = "Alt+N";
    cfg.voiceHotkey = "Alt+Q";
    cfg.monitor = "primary";
    {
      std::lock_guard lk(st.config.mu);
      st.config.value = cfg;
    }
    fp.window.set_monitors({test::make_monitor(0, 1920, 1080, 1, true),
                            test::make_monitor(1920, 1920, 1080, 1, false)});
  }
  std::vector<std::string> errors() {
    std::lock_guard lk(st.hotkeys.mu);
    return st.hotkeys.value.errors;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fp.webview.events()) out.push_back(e.name);
    return out;
  }
  Status register_all() { return register_hotkeys(st, cfg, mods.list); }
  config::Config cfg;
  test::ProbeModules mods;
};

TEST(Hotkeys, RegistrationReportsBadAndTakenShortcuts) {
  HotkeyFixture f;
  set_english(true);
  f.fp.shortcuts.take("Alt+S");
  f.cfg.hotkeyTask = "Alt+";
  auto r = f.register_all();
  ASSERT_FALSE(r.has_value());
  auto errs = f.errors();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0], "Alt+S is taken by another app (the key is grabbed by another client)");
  EXPECT_EQ(errs[1], "Invalid shortcut “Alt+”: empty key in shortcut");
  EXPECT_EQ(r.error(), errs[0] + "; " + errs[1]);
  EXPECT_EQ(f.fp.shortcuts.registered(),
            std::vector<std::string>{"Alt+Backquote"});  // voice is off
  set_english(false);
  f.register_all();
  EXPECT_EQ(f.errors()[0], "Alt+S занято другой программой (the key is grabbed by another client)");
  EXPECT_EQ(f.errors()[1], "Неверное сочетание «Alt+»: empty key in shortcut");
}

TEST(Hotkeys, ToggleActsOnPressOnly) {
  HotkeyFixture f;
  ASSERT_TRUE(f.register_all().has_value());
  f.fp.desktop.set_cursor({2500, 10});  // on the second monitor, but the setting says primary
  f.fp.desktop.set_foreground(platform::WindowRef{5, 6, 7, 8});
  EXPECT_TRUE(f.fp.shortcuts.release("Alt+Backquote"));
  EXPECT_TRUE(f.names().empty());
  f.fp.shortcuts.press("Alt+Backquote");
  EXPECT_EQ(f.names(), std::vector<std::string>{"vantle-toggle"});
  EXPECT_TRUE(f.fp.webview.events()[0].payload.is_null());
  EXPECT_EQ(f.fp.window.outer_position().x, 610);
  EXPECT_EQ(f.fp.window.focuses(), 1);
  std::lock_guard lk(f.st.paste_target.mu);
  EXPECT_EQ(f.st.paste_target.value->window, 5u);
}

TEST(Hotkeys, TaskAndScreenshotKeys) {
  HotkeyFixture f;
  f.cfg.monitor = "cursor";
  {
    std::lock_guard lk(f.st.config.mu);
    f.st.config.value = f.cfg;
  }
  f.register_all();
  f.fp.desktop.set_cursor({2500, 10});
  f.fp.shortcuts.press("Alt+N");
  EXPECT_EQ(f.names(), std::vector<std::string>{"task-quick-add"});
  EXPECT_EQ(f.fp.window.outer_position().x, 1920 + 610);
  f.fp.webview.clear_events();
  // The screenshot key belongs to a module: its own handler runs, not the bar's.
  f.fp.shortcuts.press("Alt+S");
  EXPECT_TRUE(f.names().empty());
  EXPECT_EQ(f.mods.probe->presses(), std::vector<std::string>{"screenshot"});
}

// Modules' shortcuts take their place among the core's in the order of the
// settings keys, so the error texts keep that order too.
TEST(Hotkeys, ModuleShortcutsKeepTheKeyOrder) {
  HotkeyFixture f;
  set_english(true);
  f.cfg.voiceEnabled = true;
  for (const char* k : {"Alt+Backquote", "Alt+S", "Alt+N", "Alt+Q"}) f.fp.shortcuts.take(k);
  auto r = f.register_all();
  ASSERT_FALSE(r);
  const std::string taken = " is taken by another app (the key is grabbed by another client)";
  EXPECT_EQ(f.errors(), (std::vector<std::string>{"Alt+Backquote" + taken, "Alt+S" + taken,
                                                  "Alt+N" + taken, "Alt+Q" + taken}));
  // Without modules only the core's two keys are registered.
  HotkeyFixture bare;
  bare.cfg.voiceEnabled = true;
  bare.mods.list.clear();
  ASSERT_TRUE(bare.register_all());
  EXPECT_EQ(bare.fp.shortcuts.registered(), (std::vector<std::string>{"Alt+Backquote", "Alt+N"}));
  set_english(false);
}

TEST(Hotkeys, VoiceKeyOnlyWhenEnabled) {
  HotkeyFixture f;
  f.register_all();
  EXPECT_FALSE(f.fp.shortcuts.press("Alt+Q"));
  f.cfg.voiceEnabled = true;
  f.register_all();
  EXPECT_TRUE(f.fp.shortcuts.press("Alt+Q"));
  EXPECT_TRUE(f.fp.shortcuts.release("Alt+Q"));
  EXPECT_TRUE(f.names().empty());  // the voice key never toggles the bar
  EXPECT_EQ(f.mods.probe->presses(), (std::vector<std::string>{"voice down", "voice up"}));
}

TEST(Tray, LabelsFollowTheLanguage) {
  test::AppFixture f;
  set_english(false);
  build_tray_menu(f.st);
  auto ru = f.fp.tray.menu();
  ASSERT_EQ(ru.size(), 3u);
  EXPECT_EQ(ru[0].id, "config");
  EXPECT_EQ(ru[0].label, "Открыть config.json");
  EXPECT_EQ(ru[1].id, "shots");
  EXPECT_EQ(ru[1].label, "Папка скринов");
  EXPECT_EQ(ru[2].id, "quit");
  EXPECT_EQ(ru[2].label, "Выход");
  set_english(true);
  rebuild_tray_menu(f.st);
  auto en = f.fp.tray.menu();
  EXPECT_EQ(en[0].label, "Open config.json");
  EXPECT_EQ(en[1].label, "Screenshots folder");
  EXPECT_EQ(en[2].label, "Quit");
  set_english(false);
}

TEST(Tray, ItemsOpenAndQuit) {
  test::AppFixture f;
  build_tray_menu(f.st);
  f.fp.processes.install("idea", "/opt/idea/bin/idea");
  f.fp.processes.install("zed", "/usr/bin/zed");
  {
    std::lock_guard lk(f.st.config.mu);
    f.st.config.value.editor = "idea";  // a full IDE: the first light editor opens it
  }
  f.fp.tray.click("config");
  auto spawned = f.fp.processes.spawned();
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0],
            (std::vector<std::string>{"/usr/bin/zed", f.st.paths.config_file.string()}));

  f.fp.tray.click("shots");
  EXPECT_EQ(f.fp.desktop.opened(), std::vector<std::string>{f.st.paths.screens_dir.string()});

  f.fp.tray.click("nothing");
  EXPECT_FALSE(f.fp.app.quit_code().has_value());
  f.fp.tray.click("quit");
  EXPECT_EQ(f.fp.app.quit_code(), 0);
}

TEST(Tray, ConfigWithoutAnyEditorUsesTheDefaultHandler) {
  test::AppFixture f;
  build_tray_menu(f.st);
  f.fp.tray.click("config");
  EXPECT_EQ(f.fp.desktop.opened(), std::vector<std::string>{f.st.paths.config_file.string()});
}

TEST(WebViewHooks, CrashReloadsAndBringsSuspendedHotkeysBack) {
  HotkeyFixture f;
  install_webview_failure_hook(f.st);
  f.register_all();
  f.fp.shortcuts.unregister_all();  // what suspend_hotkeys(true) does
  f.st.hotkeys_suspended = true;
  f.fp.webview.crash();
  EXPECT_EQ(f.fp.webview.reloads(), 1);
  EXPECT_EQ(f.fp.shortcuts.registered().size(), 3u);  // the core's two and the screenshot key
  EXPECT_FALSE(f.st.hotkeys_suspended.load());
  f.fp.webview.crash();
  EXPECT_EQ(f.fp.webview.reloads(), 2);
  std::string log = f.log();
  auto first = log.find("WARN  WebView2: процесс интерфейса упал — перезагружаю");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("WebView2: процесс интерфейса упал", first + 10), std::string::npos);
}

TEST(Entry, SecondStartTogglesAndRemembersTheTarget) {
  test::AppFixture f;
  f.fp.desktop.set_foreground(platform::WindowRef{9, 0, 0, 0});
  on_second_instance(f.st);
  EXPECT_EQ(f.fp.window.focuses(), 1);
  ASSERT_EQ(f.fp.webview.events_named("vantle-toggle").size(), 1u);
  std::lock_guard lk(f.st.paste_target.mu);
  EXPECT_EQ(f.st.paste_target.value->window, 9u);
}

TEST(Entry, TheBarItselfIsNeverThePasteTarget) {
  test::AppFixture f;
  f.st.bar_window = 42;
  f.fp.desktop.set_foreground(platform::WindowRef{42, 0, 0, 0});
  on_second_instance(f.st);
  std::lock_guard lk(f.st.paste_target.mu);
  EXPECT_FALSE(f.st.paste_target.value.has_value());
}

TEST(Entry, VerifyModeIsExactAndRefusesForNow) {
  auto run = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return verify_mode_exit_code(static_cast<int>(argv.size()), argv.data());
  };
  EXPECT_EQ(run({"Vantle", "--verify-release-installer"}), 2);
  EXPECT_EQ(run({"Vantle", "--verify-release-installer", "/tmp/setup.exe", "x"}), 2);
  EXPECT_EQ(run({"Vantle"}), std::nullopt);
  EXPECT_EQ(run({"Vantle", "--VERIFY-RELEASE-INSTALLER", "x"}), std::nullopt);
  EXPECT_EQ(run({"Vantle", "--verify-release-installer=x"}), std::nullopt);
  EXPECT_EQ(run({"Vantle", "x", "--verify-release-installer"}), std::nullopt);
}

}  // namespace
