// Command answers keep their key order all the way through the dispatcher
// and the control socket (the page's bridge sends the same text).
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/harness.h"

namespace vantle::e2e {
namespace {

using Keys = std::vector<std::string>;

class AnswerOrderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>(session_, VANTLE_PROGRAM);
    app_->start();
  }
  nlohmann::ordered_json ok(const std::string& cmd, const json& args = json::object()) {
    auto r = app_->call_ordered(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r["ok"];
  }
  Session session_;
  std::unique_ptr<App> app_;
};

TEST_F(AnswerOrderE2E, StatusAndConfigKeepTheirKeyOrder) {
  EXPECT_EQ(
      keys_of(ok("get_status")),
      (Keys{"hotkeyToggle", "hotkeyScreenshot", "hotkeyTask", "errors", "screensDir",
            "retentionHours", "vantleOffset", "updateAvailable", "updateChannel", "updateVersion",
            "reminderSound", "reminderVolume", "reduceMotion", "dev", "voiceEnabled", "lang"}));

  auto cfg = ok("get_config");
  EXPECT_EQ(keys_of(cfg),
            (Keys{"hotkeyToggle", "hotkeyScreenshot", "hotkeyTask",     "projectRoots",
                  "scanDepth",    "editor",           "retentionHours", "captureAllClipboardImages",
                  "autostart",    "reduceMotion",     "monitor",        "updateSource",
                  "updateFeed",   "reminderSound",    "reminderVolume", "mailIntervalMin",
                  "mailNotify",   "mailPush",         "aiConnections",  "aiActive",
                  "voiceEnabled", "voiceHotkey",      "voiceEngine",    "voiceModel",
                  "voiceLang",    "voiceCloudPreset", "voiceCloudBase", "voiceCloudModel",
                  "uiLang",       "syncServer"}));

  // A connection nested in the configuration keeps its own order too.
  json next = json(cfg);
  next["aiConnections"] = json::array({{{"currency", "USD"},
                                        {"id", "c1"},
                                        {"kind", "openai"},
                                        {"name", "Main"},
                                        {"baseUrl", "https://api.example.com/v1"},
                                        {"model", "m"},
                                        {"priceIn", 1},
                                        {"priceOut", 2}}});
  ASSERT_EQ(app_->call("save_config", {{"cfg", next}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(keys_of(ok("get_config")["aiConnections"][0]),
            (Keys{"id", "name", "kind", "baseUrl", "model", "priceIn", "priceOut", "currency"}));
}

TEST_F(AnswerOrderE2E, RecordAnswersKeepTheFileOrder) {
  auto tasks =
      ok("mutate_task",
         {{"change", {{"kind", "create"}, {"value", {{"text", "Call Bob"}, {"created", 1}}}}}});
  ASSERT_TRUE(tasks.is_array() && tasks.size() == 1) << tasks.dump();
  auto file = nlohmann::ordered_json::parse(std::ifstream(app_->data_dir() / "tasks.json"));
  EXPECT_EQ(keys_of(tasks[0]), keys_of(file[0]));
  EXPECT_EQ(keys_of(tasks[0]).front(), "id");
}

}  // namespace
}  // namespace vantle::e2e
