// The real program through its control socket: saving settings switches the
// language of the tray and of get_status at once, re-registers a changed
// shortcut, and reports a shortcut that another program holds.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/harness.h"

namespace vantle::e2e {
namespace {

class ConfigE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(session_, VANTLE_PROGRAM);
    app_->start();
  }
  json config() {
    auto r = app_->call("get_config");
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r["ok"];
  }
  json save(const json& cfg) { return app_->call("save_config", {{"cfg", cfg}}); }
  // The tray may change after the save reply arrives, so this polls up to 30 times, 100 ms apart,
  // and returns at the first match.
  bool tray_shows(const std::string& label) {
    for (int i = 0; i < 30; ++i) {
      if (tray_layout(session_).find(label) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  Session session_;
  // Declared after session_ and therefore destroyed first, so the App never outlives the session
  // it was built on.
  std::unique_ptr<App> app_;
};

TEST_F(ConfigE2E, LanguageSwitchesTrayAndStatusWithoutRestart) {
  auto sub = app_->subscribe();
  json cfg = config();
  // Going to Russian first makes the later step to English a real change, whichever language the
  // program started in.
  cfg["uiLang"] = "ru";
  ASSERT_EQ(save(cfg), (json{{"ok", nullptr}}));
  EXPECT_TRUE(tray_shows("Выход")) << tray_layout(session_);
  EXPECT_EQ(app_->call("get_status")["ok"]["lang"], "ru");

  cfg["uiLang"] = "en";
  ASSERT_EQ(save(cfg), (json{{"ok", nullptr}}));
  EXPECT_TRUE(sub->wait_for("config-changed", 5s));
  // The quotes are part of the search, so the whole label has to match and not just a piece of a
  // longer one.
  EXPECT_TRUE(tray_shows("'Quit'")) << tray_layout(session_);
  EXPECT_TRUE(tray_shows("'Open config.json'"));
  EXPECT_EQ(app_->call("get_status")["ok"]["lang"], "en");
  EXPECT_EQ(config()["uiLang"], "en");
  // config.json on disk holds the new value.
  std::ifstream in(app_->data_dir() / "config.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"uiLang\": \"en\""), std::string::npos) << text;
}

TEST_F(ConfigE2E, ChangedHotkeyIsRegisteredAndTheOldOneReleased) {
  auto sub = app_->subscribe();
  json cfg = config();
  cfg["hotkeyToggle"] = "Ctrl+Alt+K";
  ASSERT_EQ(save(cfg), (json{{"ok", nullptr}}));
  ASSERT_EQ(session_.tool({"xdotool", "key", "ctrl+alt+k"}).code, 0);
  EXPECT_TRUE(sub->wait_for("vantle-toggle", 5s));
  // Drops the event from the new shortcut, so anything seen later can only come from the old one.
  sub->clear();
  ASSERT_EQ(session_.tool({"xdotool", "key", "alt+grave"}).code, 0);
  // An event that must not come cannot be waited for, so the test gives it a fixed time to show
  // up.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(sub->seen("vantle-toggle").empty());
}

TEST_F(ConfigE2E, TakenHotkeyReportsItsError) {
  json cfg = config();
  // The error text is compared word for word below, so the language is fixed first.
  cfg["uiLang"] = "en";
  ASSERT_EQ(save(cfg), (json{{"ok", nullptr}}));
  ForeignKeyGrab other(session_, "F8", true);
  json next = cfg;
  next["hotkeyTask"] = "Alt+F8";
  auto r = save(next);
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(
      r["err"],
      "Alt+F8 is taken by another app (the key combination is already grabbed by another client)");
  // A refused save leaves the earlier settings in force and adds nothing to the status errors.
  EXPECT_EQ(config()["hotkeyTask"], cfg["hotkeyTask"]);
  EXPECT_EQ(app_->call("get_status")["ok"]["errors"], json::array());
}

}  // namespace
}  // namespace vantle::e2e
