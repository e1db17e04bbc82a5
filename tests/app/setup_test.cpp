#include "app/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "app/app_state.h"
#include "app/state_file.h"
#include "host/dispatcher.h"
#include "support/answers.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::app;

namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_for_tests();
    reset_app_state_for_tests();
    setenv("VANTLE_DATA_DIR", dir.path().c_str(), 1);
    fp.window.set_monitors({test::make_monitor(0)});
    fp.desktop.set_cursor({100, 500});
    fp.window.set_handle(0x2a00001);
  }
  void TearDown() override {
    reset_app_state_for_tests();
    reset_log_for_tests();
    unsetenv("VANTLE_DATA_DIR");
    set_english(false);
  }
  Status run() {
    platform = fp.platform();
    return setup_app(platform, SetupOptions{.start_threads = false});
  }
  // A page call the way the web view makes it: on the UI thread.
  Result<json> page_call(const std::string& cmd, json args = json::object()) {
    std::promise<Result<json>> p;
    auto handler = fp.webview.command_handler();
    fp.ui.run(
        [&] { handler(cmd, args, [&](Result<ordered_json> r) { p.set_value(test::plain(r)); }); });
    return p.get_future().get();
  }

  test::TempDir dir;
  test::FakePlatform fp;
  platform::Platform platform;
};

TEST_F(SetupTest, FirstStartLaysDownTheDataFolder) {
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "screens"));
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "snippets.json"));

  std::string state_text = test::read_file(dir / "state.json");
  auto state = parse_json(state_text);
  ASSERT_TRUE(state.has_value()) << state_text;
  EXPECT_EQ(state->size(), 7u);
  EXPECT_TRUE(
      std::regex_match((*state)["deviceId"].get<std::string>(), std::regex("[0-9a-f]{32}")));

  std::string log = test::read_file(dir / "vantle.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  Vantle 0\.1\.0 запущен\n)")))
      << log;

  // The bar is placed at the top centre, click-through, shown once.
  EXPECT_EQ(fp.window.outer_position().x, 610);
  EXPECT_EQ(fp.window.outer_position().y, 0);
  EXPECT_EQ(fp.window.shows(), 1);
  EXPECT_EQ(find_app_state()->bar_window.load(), 0x2a00001u);
  ASSERT_FALSE(fp.window.input_regions().empty());
  EXPECT_FALSE(fp.window.input_regions().front().has_value());

  // The core's two shortcuts and the screenshots module's (voice is off by default).
  EXPECT_EQ(fp.shortcuts.registered(),
            (std::vector<std::string>{"Alt+Backquote", "Alt+N", "Alt+S"}));
  EXPECT_EQ(fp.tray.menu().size(), 3u);
  EXPECT_TRUE(fp.app.autostart_calls().empty());  // a development data folder never starts at login
  ASSERT_NE(find_app_state(), nullptr);
  EXPECT_EQ(find_app_state()->state.value.deviceId, (*state)["deviceId"]);
}

TEST_F(SetupTest, PageCallsRunOnTheUiThreadAndAsyncOnesOffIt) {
  ASSERT_TRUE(run().has_value());
  auto status = page_call("get_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["screensDir"], (dir / "screens").string());
  EXPECT_EQ(page_call("nope").error(), "Command nope not found");
  EXPECT_EQ(page_call("get_snippets").value().size(),
            9u);  // the records' commands are registered too
  EXPECT_TRUE(page_call("save_config", {{"cfg", json::object()}}).has_value());

  std::thread::id event_loop, async;
  program_dispatcher().add("probe_ui", Runs::EventLoop, [&](const Args&) -> Result<json> {
    event_loop = std::this_thread::get_id();
    return json(nullptr);
  });
  program_dispatcher().add("probe_async", Runs::Async, [&](const Args&) -> Result<json> {
    async = std::this_thread::get_id();
    return json(nullptr);
  });
  ASSERT_TRUE(page_call("probe_ui").has_value());
  ASSERT_TRUE(page_call("probe_async").has_value());
  EXPECT_EQ(event_loop, fp.ui.ui_thread_id());
  EXPECT_NE(async, fp.ui.ui_thread_id());
  EXPECT_TRUE(fp.ui.violations().empty());
}

TEST_F(SetupTest, SecondStartIsAnsweredOnlyOnceRegistered) {
  ASSERT_TRUE(run().has_value());
  fp.webview.clear_events();
  fp.app.second_start();
  EXPECT_EQ(fp.webview.events_named("vantle-toggle").size(), 1u);
}

TEST_F(SetupTest, DamagedDeviceStateIsKeptAsideAndGetsANewId) {
  test::write_file(dir / "state.json", R"({"deviceId": null, "vantleX": 0.3})");
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(test::read_file(dir / "state.json.bad"), R"({"deviceId": null, "vantleX": 0.3})");
  State s = load_state(dir / "state.json");
  EXPECT_EQ(s.deviceId.size(), 32u);
  EXPECT_EQ(s.vantleX, 0.5);
  EXPECT_NE(test::read_file(dir / "vantle.log").find("повреждён, взяты настройки по умолчанию"),
            std::string::npos);
}

TEST_F(SetupTest, KeepsAnExistingDeviceIdAndPosition) {
  test::write_file(dir / "state.json",
                   R"({"deviceId": "00112233445566778899aabbccddeeff", "vantleX": 0})");
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(load_state(dir / "state.json").deviceId, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(fp.window.outer_position().x, 0);
  auto offsets = fp.webview.events_named("vantle-offset");
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0].payload, -318.0);
}

TEST_F(SetupTest, FatalSteps) {
  // The device id cannot be written: the start fails.
  std::filesystem::create_directories(dir / "state.json");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(find_app_state(), nullptr);
  EXPECT_EQ(fp.window.shows(), 0);
}

TEST_F(SetupTest, ScreensFolderThatCannotBeCreated) {
  test::write_file(dir / "screens", "a file in the way");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("screens"), std::string::npos);
}

}  // namespace
