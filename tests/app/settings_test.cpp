// Applying settings: save_config's checks and texts, shortcuts, config.json,
// shared.json, language and tray, and the config-changed event.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_state.h"
#include "app/hotkeys.h"
#include "config/config.h"
#include "config/shared.h"
#include "host/dispatcher.h"
#include "probe_module.h"
#include "support/answers.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::app {
namespace {

using config::Config;
using config::config_file_text;
using config::default_config;
using config::resolve_ui_language;
using config::write_shared_settings;

namespace fs = std::filesystem;
using test::read_file;

class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANGUAGE", "ru_RU", 1);  // "auto" resolves to Russian here
    unsetenv("VANTLE_DATA_DIR");
    old_sink_ = set_log_sink([this](std::string_view level, std::string_view msg) {
      log_.push_back(std::string(level) + " " + std::string(msg));
    });
    st_.paths.profile_dir = dir_.path();
    st_.paths.data_dir = dir_.path();
    st_.paths.config_file = dir_ / "config.json";
    st_.platform = fp_.platform();
    base_ = default_config();
    base_.projectRoots.clear();
    base_.uiLang = "ru";
    st_.config.value = base_;
    resolve_ui_language(base_.uiLang);
    ASSERT_TRUE(register_hotkeys(st_, base_, mods_.list));
    StateCommands sc(commands_, [this]() -> AppState& { return st_; });
    register_settings_commands(sc, mods_.list);
  }
  void TearDown() override {
    set_log_sink(old_sink_);
    unsetenv("LANGUAGE");
    set_english(false);
  }
  std::vector<std::string> registered() {
    auto r = fp_.shortcuts.registered();
    std::sort(r.begin(), r.end());
    return r;
  }
  int changed_events() {
    return static_cast<int>(fp_.webview.events_named("config-changed").size());
  }

  test::TempDir dir_;
  test::FakePlatform fp_;
  AppState st_;
  Dispatcher commands_;
  test::ProbeModules mods_;
  Config base_;
  LogSink old_sink_;
  std::vector<std::string> log_;
};

struct Refusal {
  std::function<void(Config&)> change;
  const char* ru;
  const char* en;
};

TEST_F(Apply, RefusalsChangeNothingInEitherLanguage) {
  const std::string editor_ru = "Редактор: укажи локальную программу или команду";
  const std::string editor_en = "Editor: choose a local program or a command";
  const std::string folder_ru = "Папка сборок — только локальная папка";
  const std::string folder_en = "Builds folder — only a local folder";
  const std::string addr_ru = "Неверный адрес сервиса";
  const std::string addr_en = "Invalid service address";
  const std::string https_ru =
      "Ключ отправляется только по https (обычный http — только на этот ПК)";
  const std::string https_en = "The key is sent only over https (plain http — only to this PC)";
  const std::string dup_ru = "Два действия назначены на одно сочетание клавиш";
  const std::string dup_en = "Two actions are assigned to the same shortcut";
  const std::vector<std::tuple<std::function<void(Config&)>, std::string, std::string>> cases = {
      {[](Config& c) { c.editor = "code --wait"; }, editor_ru, editor_en},
      {[](Config& c) { c.editor = "bin/editor"; }, editor_ru, editor_en},
      {[](Config& c) { c.editor = "no-such-editor-here"; }, editor_ru, editor_en},
      {[](Config& c) { c.updateSource = "//server/share"; }, folder_ru, folder_en},
      {[](Config& c) { c.updateSource = "builds"; }, folder_ru, folder_en},
      {[](Config& c) { c.updateSource = "C:\\builds"; }, folder_ru, folder_en},
      {[](Config& c) { c.updateFeed = "ftp://feed.test/x"; }, addr_ru, addr_en},
      {[](Config& c) { c.updateFeed = "http://feed.test/x"; }, https_ru, https_en},
      {[](Config& c) { c.syncServer = "https://user@sync.test"; }, addr_ru, addr_en},
      {[](Config& c) { c.syncServer = "http://192.168.0.2:8080"; }, https_ru, https_en},
      {[](Config& c) { c.hotkeyScreenshot = "alt+backquote"; }, dup_ru, dup_en},
      {[](Config& c) {
         c.voiceEnabled = true;
         c.voiceHotkey = "ALT+N";
       },
       dup_ru, dup_en},
  };
  for (bool english : {false, true}) {
    for (const auto& [change, ru, en] : cases) {
      base_.uiLang = english ? "en" : "ru";
      resolve_ui_language(base_.uiLang);
      {
        std::lock_guard lk(st_.config.mu);
        st_.config.value = base_;
      }
      Config next = base_;
      change(next);
      auto r = apply_config(st_, next, mods_.list);
      ASSERT_FALSE(r) << ru;
      EXPECT_EQ(r.error(), english ? en : ru);
      EXPECT_EQ(config_snapshot(st_), base_);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
  EXPECT_EQ(changed_events(), 0);
}

TEST_F(Apply, AcceptedValuesAndUnchangedOldValues) {
  Config next = base_;
  next.updateSource = "   ";
  next.updateFeed = "";
  next.syncServer = " https://sync.test/ ";
  next.hotkeyTask = "";
  next.hotkeyScreenshot = " ";
  next.voiceHotkey = "Alt+Backquote";  // same as toggle, but voice is off
  ASSERT_TRUE(apply_config(st_, next, mods_.list));
  EXPECT_EQ(config_snapshot(st_), next);
  EXPECT_EQ(registered(), std::vector<std::string>{"Alt+Backquote"});

  // A stored value that would now be refused does not block a save of something else.
  Config stale = next;
  stale.editor = "C:\\Old\\ed.exe";
  stale.updateSource = "builds";
  {
    std::lock_guard lk(st_.config.mu);
    st_.config.value = stale;
  }
  Config again = stale;
  again.reduceMotion = true;
  EXPECT_TRUE(apply_config(st_, again, mods_.list));
  fp_.processes.install("subl", "/usr/bin/subl");
  again.editor = "subl";
  EXPECT_TRUE(apply_config(st_, again, mods_.list));
}

TEST_F(Apply, OnlyReduceMotionStillReRegistersWritesAndEmits) {
  int before = fp_.shortcuts.unregister_all_calls();
  Config next = base_;
  next.reduceMotion = true;
  ASSERT_TRUE(apply_config(st_, next, mods_.list));
  EXPECT_EQ(fp_.shortcuts.unregister_all_calls(), before + 1);
  EXPECT_EQ(registered(), (std::vector<std::string>{"Alt+Backquote", "Alt+N", "Alt+S"}));
  EXPECT_EQ(read_file(dir_ / "config.json"), config_file_text(next));
  EXPECT_EQ(changed_events(), 1);
  EXPECT_TRUE(fp_.webview.events_named("config-changed")[0].payload.is_null());
  EXPECT_FALSE(fs::exists(dir_ / "shared.json"));
  EXPECT_EQ(fp_.tray.menus_set(), 0);
}

TEST_F(Apply, SharedKeyChangeRewritesSharedJson) {
  Config next = base_;
  next.reminderVolume = 0.65;
  ASSERT_TRUE(apply_config(st_, next, mods_.list));
  ASSERT_TRUE(fs::exists(dir_ / "shared.json"));
  std::string once = read_file(dir_ / "shared.json");
  Config local_only = next;
  local_only.editor = "";
  local_only.voiceEnabled = true;
  ASSERT_TRUE(apply_config(st_, local_only, mods_.list));
  EXPECT_EQ(read_file(dir_ / "shared.json"), once);
}

TEST_F(Apply, LanguageSwitchRelabelsTray) {
  Config en = base_;
  en.uiLang = "en";
  ASSERT_TRUE(apply_config(st_, en, mods_.list));
  EXPECT_TRUE(is_english());
  EXPECT_EQ(fp_.tray.menus_set(), 1);
  auto items = fp_.tray.menu();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Open config.json");
  EXPECT_EQ(items[1].label, "Screenshots folder");
  EXPECT_EQ(items[2].label, "Quit");

  Config autolang = en;
  autolang.uiLang = "auto";  // resolves to Russian here
  ASSERT_TRUE(apply_config(st_, autolang, mods_.list));
  EXPECT_EQ(fp_.tray.menus_set(), 2);
  EXPECT_EQ(fp_.tray.menu()[2].label, "Выход");
  Config ru = autolang;
  ru.uiLang = "ru";
  ASSERT_TRUE(apply_config(st_, ru, mods_.list));
  EXPECT_EQ(fp_.tray.menus_set(), 2);  // same language: not rebuilt
}

TEST_F(Apply, BadShortcutsRestoreThePreviousOnes) {
  set_english(true);
  base_.uiLang = "en";
  {
    std::lock_guard lk(st_.config.mu);
    st_.config.value = base_;
  }
  Config next = base_;
  next.hotkeyToggle = "Hyper+X";
  next.hotkeyTask = "Alt+";
  auto r = apply_config(st_, next, mods_.list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Invalid shortcut “Hyper+X”: unknown modifier Hyper; Invalid shortcut “Alt+”: empty "
            "key in shortcut");
  EXPECT_EQ(registered(), (std::vector<std::string>{"Alt+Backquote", "Alt+N", "Alt+S"}));
  EXPECT_TRUE(st_.hotkeys.value.errors.empty());
  EXPECT_EQ(config_snapshot(st_), base_);
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "WARN hotkey: Invalid shortcut “Hyper+X”: unknown modifier Hyper");

  fp_.shortcuts.take("Ctrl+Shift+K");
  next = base_;
  next.hotkeyScreenshot = "Ctrl+Shift+K";
  r = apply_config(st_, next, mods_.list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Ctrl+Shift+K is taken by another app (the key is grabbed by another client)");
  set_english(false);
  r = apply_config(st_, next, mods_.list);
  EXPECT_EQ(r.error(),
            "Ctrl+Shift+K занято другой программой (the key is grabbed by another client)");
}

TEST_F(Apply, PartialRegistrationKeepsWhatWorked) {
  fp_.shortcuts.take("Alt+S");
  Config c = base_;
  c.voiceEnabled = true;
  auto r = register_hotkeys(st_, c, mods_.list);
  ASSERT_FALSE(r);
  EXPECT_EQ(registered(), (std::vector<std::string>{"Alt+Backquote", "Alt+N", "Alt+Q"}));
  std::lock_guard lk(st_.hotkeys.mu);
  EXPECT_EQ(st_.hotkeys.value.errors.size(), 1u);
  EXPECT_EQ(
      st_.hotkeys.value.in_force,
      (std::vector<std::pair<std::string, std::string>>{
          {"hotkeyToggle", "Alt+Backquote"}, {"hotkeyTask", "Alt+N"}, {"voiceHotkey", "Alt+Q"}}));
}

TEST_F(Apply, WriteFailureRestoresShortcuts) {
  st_.paths.config_file = dir_ / "missing-folder" / "config.json";
  Config next = base_;
  next.hotkeyToggle = "Ctrl+Alt+T";
  auto r = apply_config(st_, next, mods_.list);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_EQ(registered(), (std::vector<std::string>{"Alt+Backquote", "Alt+N", "Alt+S"}));
  EXPECT_EQ(config_snapshot(st_), base_);
  EXPECT_EQ(changed_events(), 0);
}

TEST_F(Apply, SaveConfigCommand) {
  auto r = test::plain(commands_.call("save_config", json{{"cfg", json::object()}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  Config d = default_config();
  EXPECT_EQ(config_snapshot(st_), d);  // missing keys take defaults, not the values in force
  auto bad = test::plain(commands_.call("save_config", json{{"cfg", nullptr}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error(),
      "invalid args `cfg` for command `save_config`: invalid type: null, expected struct Config");
  auto missing = test::plain(commands_.call("save_config", json::object()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "invalid args `cfg` for command `save_config`: command save_config missing required key cfg");
  set_english(true);
  auto dup = test::plain(commands_.call("save_config", json{{"cfg", {{"hotkeyToggle", "Alt+S"}}}}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Two actions are assigned to the same shortcut");
}

TEST_F(Apply, SyncedSettingsAreApplied) {
  Config remote = base_;
  remote.uiLang = "en";
  remote.hotkeyToggle = "Ctrl+Alt+V";
  remote.editor = "should-not-travel";
  write_shared_settings(dir_.path(), remote);
  apply_synced_settings(st_, mods_.list);
  Config now = config_snapshot(st_);
  EXPECT_EQ(now.uiLang, "en");
  EXPECT_EQ(now.hotkeyToggle, "Ctrl+Alt+V");
  EXPECT_EQ(now.editor, base_.editor);
  EXPECT_TRUE(is_english());
  EXPECT_EQ(fp_.tray.menus_set(), 1);
  EXPECT_EQ(read_file(dir_ / "config.json"), config_file_text(now));
  EXPECT_EQ(registered(), (std::vector<std::string>{"Alt+N", "Alt+S", "Ctrl+Alt+V"}));
  EXPECT_EQ(changed_events(), 1);
  apply_synced_settings(st_, mods_.list);  // nothing new
  EXPECT_EQ(changed_events(), 1);
}

// A module checks its own keys before anything changes and applies them
// after the configuration is in force.
TEST_F(Apply, ModulesCheckAndApplyTheirOwnKeys) {
  Config next = base_;
  next.voiceModel = "refused-by-probe";
  auto r = apply_config(st_, next, mods_.list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "probe refuses this model");
  EXPECT_EQ(config_snapshot(st_), base_);
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
  EXPECT_TRUE(mods_.probe->applied().empty());

  next.voiceModel = "small";
  ASSERT_TRUE(apply_config(st_, next, mods_.list));
  EXPECT_EQ(mods_.probe->applied(),
            (std::vector<std::pair<std::string, std::string>>{{"base", "small"}}));
  EXPECT_EQ(changed_events(), 1);
}

TEST_F(Apply, AutostartOnlyForInstalledCopies) {
  // The test binary is a portable copy: never registered.
  Config next = base_;
  next.autostart = false;
  ASSERT_TRUE(apply_config(st_, next, mods_.list));
  EXPECT_TRUE(fp_.app.autostart_calls().empty());
}

}  // namespace
}  // namespace vantle::app
