#include "app/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "app/app_state.h"
#include "app/state_file.h"
#include "config/config.h"
#include "config/credentials.h"
#include "config/paths.h"
#include "host/dispatcher.h"
#include "records/snippets.h"
#include "support/answers.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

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
    wait_for_first_files();
    reset_app_state_for_tests();
    reset_log_for_tests();
    unsetenv("VANTLE_DATA_DIR");
    set_english(false);
  }
  // The set-up, and the files it leaves to its writer written.
  Status run() {
    platform = fp.platform();
    auto r = setup_app(platform, SetupOptions{.start_threads = false});
    wait_for_first_files();
    return r;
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
  // The page may load the screenshots, and nothing else.
  EXPECT_EQ(fp.webview.asset_dirs(), (std::vector<fs::path>{dir / "screens"}));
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

// A locked screen or a covering window: the page hears it, and hears when
// the bar can be seen again.
TEST_F(SetupTest, ThePageHearsWhenNobodyCanSeeTheBar) {
  ASSERT_TRUE(run().has_value());
  fp.webview.clear_events();
  fp.window.see(false);
  fp.window.see(true);
  auto seen = fp.webview.events_named("vantle-seen");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, false);
  EXPECT_EQ(seen[1].payload, true);
}

TEST_F(SetupTest, FirstStartFilesAreWrittenAfterTheWindowWithTheSameBytes) {
  // The writers wait, locks held, until the window shows: the set-up must
  // show it without waiting for them.
  std::mutex mu;
  std::vector<std::thread::id> writers;
  int saw_window = 0;
  auto hold = [&] {
    for (int i = 0; i < 500 && fp.window.shows() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lk(mu);
    writers.push_back(std::this_thread::get_id());
    saw_window += fp.window.shows();
  };
  platform = fp.platform();
  ASSERT_TRUE(
      setup_app(platform, SetupOptions{.start_threads = false, .while_first_files_held = hold}));
  wait_for_first_files();
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(saw_window, 2);
  for (auto id : writers) EXPECT_NE(id, std::this_thread::get_id());

  // The same bytes the set-up wrote itself before: the configuration it runs
  // with, and the nine snippets in the language in force in the record layout.
  const config::Config cfg = config_snapshot(*find_app_state());
  ASSERT_TRUE(config::write_config(dir / "expected.json", cfg));
  EXPECT_EQ(test::read_file(dir / "config.json"), test::read_file(dir / "expected.json"));
  EXPECT_EQ(
      test::read_file(dir / "snippets.json"),
      records::format_record_file(records::kSnippetCodec, records::default_snippets(is_english())));
  EXPECT_TRUE(test::read_file(dir / "vantle.log").find("ERROR") == std::string::npos);
}

TEST_F(SetupTest, ThePagesFirstCallsWaitForTheFirstStartFiles) {
  // The writer is held back with both locks taken: calls made at once must
  // wait for it rather than find no file or be overwritten by the defaults.
  struct Case {
    std::string cmd;
    json args;
  } cases[] = {{"get_snippets", json::object()}, {"save_config", {{"cfg", {{"scanDepth", 5}}}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    SetUp();
    platform = fp.platform();
    ASSERT_TRUE(setup_app(
        platform, SetupOptions{.start_threads = false, .while_first_files_held = [] {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                               }}));
    auto answer = page_call(c.cmd, c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    wait_for_first_files();
    if (c.cmd == "get_snippets") {
      EXPECT_EQ(answer->size(), 9u);
      if (answer->size() == 9u) {
        EXPECT_EQ((*answer)[8]["text"], "{{date}}");
      }
    } else {
      auto saved = parse_json(test::read_file(dir / "config.json"));
      ASSERT_TRUE(saved.has_value());
      EXPECT_EQ((*saved)["scanDepth"], 5);
      EXPECT_EQ(config_snapshot(*find_app_state()).scanDepth, 5);
    }
  }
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
  program_dispatcher().add("probe_ui", Runs::EventLoop, [&](const Args&) -> Result<Answer> {
    event_loop = std::this_thread::get_id();
    return nullptr;
  });
  program_dispatcher().add("probe_async", Runs::Async, [&](const Args&) -> Result<Answer> {
    async = std::this_thread::get_id();
    return nullptr;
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

TEST_F(SetupTest, SignedInProfileGetsTheDeviceIdInOneWrite) {
  // Both state.json files are missing: each is written once, whole, with the id.
  auto session = config::session_entry(&fp.credentials);
  ASSERT_TRUE(session);
  ASSERT_TRUE(
      session->write(R"({"server":"https://s.test","email":"me@test","token":"t","vault":"v"})"));
  ASSERT_TRUE(run().has_value());
  fs::path profile = dir / "accounts" / config::account_folder_id("https://s.test", "me@test");
  ASSERT_EQ(find_app_state()->paths.profile_dir, profile);
  // The signed-in profile's own screenshots are the ones the page may load.
  EXPECT_EQ(fp.webview.asset_dirs(), (std::vector<fs::path>{profile / "screens"}));

  State device = load_state(dir / "state.json");
  ASSERT_EQ(device.deviceId.size(), 32u);
  State expected;
  expected.deviceId = device.deviceId;
  EXPECT_EQ(test::read_file(dir / "state.json"), json_pretty(state_to_json(expected)));
  EXPECT_EQ(test::read_file(profile / "state.json"), json_pretty(state_to_json(expected)));
  EXPECT_FALSE(fs::exists(profile / "snippets.json"));
  EXPECT_TRUE(test::read_file(profile / "vantle.log").find("ERROR") == std::string::npos);
}

TEST_F(SetupTest, FatalSteps) {
  // The device id cannot be written: the start fails.
  std::filesystem::create_directories(dir / "state.json");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(find_app_state(), nullptr);
  EXPECT_EQ(fp.window.shows(), 0);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Other local users can read nothing of the user's data: a first start makes
// every folder 0700 and every file 0600, whatever the umask.
TEST_F(SetupTest, AFirstStartKeepsTheDataFolderToItsUser) {
  const mode_t old_mask = ::umask(022);
  const fs::path data = dir / "share" / "vantle";
  setenv("VANTLE_DATA_DIR", data.c_str(), 1);
  ASSERT_TRUE(run().has_value());
  ::umask(old_mask);
  for (const fs::path& folder : {dir / "share", data, data / "screens"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const char* name : {"config.json", "state.json", "snippets.json", "vantle.log"})
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
}

// What an older start left open is closed once at the next one: folders and
// files of the data folder lose every bit of the group and others (none is
// added), temporary files of interrupted writes go, and a folder outside that
// the screens folder links to is left as the user keeps it.
TEST_F(SetupTest, AStartClosesWhatAnOlderStartLeftOpen) {
  test::TempDir outside;
  fs::create_directories(dir / "accounts" / "a1" / "sync-conflicts");
  fs::create_directory_symlink(outside.path(), dir / "screens");
  test::write_file(outside / "shot.png", "png");
  ::chmod(outside.path().c_str(), 0755);
  ::chmod((outside / "shot.png").c_str(), 0644);
  const std::string hex = "0123456789abcdef01234567";
  struct File {
    std::string name;
    unsigned before, after;  // after 0: removed
  };
  const std::vector<File> files = {
      {"tasks.json", 0644, 0600},
      {"secrets.json", 0664, 0600},
      {"vantle.log", 0644, 0600},
      {"ics/Meeting.ics", 0644, 0600},
      {"accounts/a1/mail.json", 0644, 0600},
      {"accounts/a1/config.json", 0400, 0400},
      {"tasks." + hex + ".tmp", 0600, 0},
      {"accounts/a1/snippets." + hex + ".tmp", 0644, 0},
      {"accounts/a1/sync-conflicts/tasks-" + hex + "." + hex + ".tmp", 0644, 0},
      {"notes.tmp", 0644, 0600},  // not a name the program writes: kept
  };
  fs::create_directories(dir / "ics");
  for (const auto& f : files) {
    test::write_file(dir / f.name, "[]");
    ::chmod((dir / f.name).c_str(), f.before);
  }
  for (const char* folder : {"", "accounts", "accounts/a1", "accounts/a1/sync-conflicts", "ics"})
    ::chmod((dir / folder).c_str(), 0755);

  ASSERT_TRUE(run().has_value());
  for (const char* folder : {"", "accounts", "accounts/a1", "accounts/a1/sync-conflicts", "ics"})
    EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
  for (const auto& f : files) {
    if (f.after == 0)
      EXPECT_FALSE(fs::exists(dir / f.name)) << f.name;
    else
      EXPECT_EQ(mode_of(dir / f.name), f.after) << f.name;
  }
  EXPECT_EQ(mode_of(outside.path()), 0755u);
  EXPECT_EQ(mode_of(outside / "shot.png"), 0644u);
  EXPECT_TRUE(fs::is_symlink(dir / "screens"));
}

TEST_F(SetupTest, AnAssetScopeThatIsRefusedStopsTheStart) {
  fp.webview.fail_asset_dirs("scope refused");
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "scope refused");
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
