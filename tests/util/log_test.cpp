/*
 * Checks the log's line format, its fixed path, rotation, concurrent writing and the PANIC line
 * left by a panic, an uncaught exception or a fatal signal. The log keeps state for the whole
 * process, so the fixture resets it around each test, and a test sets a path inside its own
 * temporary folder before it expects any output. The death tests crash a child process and then
 * read the file it left, so parent and child have to agree on one path, which the fixture hands
 * over in an environment variable.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include "support/temp_dir.h"
#include "util/os.h"

using namespace vantle;

namespace {

constexpr const char* kDeathLogVar = "VANTLE_TEST_DEATH_LOG";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_log_for_tests(); }
  void TearDown() override {
    reset_log_for_tests();
    // If the variable stayed set, the next death test in this process would take the inherited
    // branch of death_log() and use the folder of a finished test.
    unsetenv(kDeathLogVar);
  }
  // Windows runs a death test's statement in a fresh copy of the program,
  // whose fixture makes a folder of its own: the child is told where the
  // parent reads.
  std::filesystem::path death_log() {
    if (auto inherited = os::get_env(kDeathLogVar)) return os::path_from_utf8(*inherited);
    auto log = dir / "vantle.log";
    setenv(kDeathLogVar, os::path_to_utf8(log).c_str(), 1);
    return log;
  }
  test::TempDir dir;
};

TEST_F(LogTest, LineFormatPadsTheLevelToFive) {
  EXPECT_EQ(format_log_line("2026-01-02 03:04:05", "INFO", "Vantle 0.1.0 запущен"),
            "2026-01-02 03:04:05 INFO  Vantle 0.1.0 запущен\n");
  EXPECT_EQ(format_log_line("t", "WARN", "m"), "t WARN  m\n");
  EXPECT_EQ(format_log_line("t", "ERROR", "m"), "t ERROR m\n");
  EXPECT_EQ(format_log_line("t", "PANIC", "a\nb"), "t PANIC a\nb\n");
}

TEST_F(LogTest, LinesBeforeThePathIsFixedAreDropped) {
  write_log("INFO", "early");
  set_log_path(dir / "vantle.log");
  set_log_path(dir / "other.log");  // the first value stays
  write_log("INFO", "later");
  std::string text = test::read_file(dir / "vantle.log");
  EXPECT_EQ(text.find("early"), std::string::npos);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO  later\n)")))
      << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "other.log"));
  EXPECT_EQ(log_path(), dir / "vantle.log");
}

TEST_F(LogTest, RotatesOnlyAboveOneMebibyte) {
  auto log = dir / "vantle.log";
  auto rotated = dir / "vantle.log.1";
  set_log_path(log);
  test::write_file(rotated, "old rotated copy");
  // Exactly at the limit is not above it, so the first write still appends. That leaves the file
  // larger than kLogRotateBytes, and only the second write finds a reason to rotate.
  test::write_file(log, std::string(kLogRotateBytes, 'a'));
  write_log("INFO", "at the limit");
  EXPECT_EQ(test::read_file(rotated), "old rotated copy");
  auto size = std::filesystem::file_size(log);
  EXPECT_GT(size, kLogRotateBytes);

  write_log("WARN", "over the limit");
  EXPECT_EQ(std::filesystem::file_size(rotated), size);  // the old copy was replaced
  std::string fresh = test::read_file(log);
  EXPECT_NE(fresh.find("WARN  over the limit\n"), std::string::npos);
  // The new file holds one line: 19 characters of time, 7 of padded level, 14 of message and the
  // newline, 41 bytes.
  EXPECT_LT(fresh.size(), 100u);
}

TEST_F(LogTest, UnwritableFolderIsSilent) {
  set_log_path(dir / "missing" / "vantle.log");
  write_log("ERROR", "nowhere");
  log_error("nowhere either");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  set_log_path(dir / "vantle.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) write_log("INFO", std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(test::read_file(dir / "vantle.log"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // The time takes 19 characters and " INFO  " takes 7, so the message starts at index 26 and
    // runs for 50.
    ASSERT_EQ(line.size(), 19u + 7 + 50) << line;
    ASSERT_EQ(line.substr(19, 7), " INFO  ") << line;
    // Each thread writes a single letter of its own, so two letters in one message would mean that
    // two writes were mixed.
    ASSERT_EQ(line.substr(26), std::string(50, line[26])) << line;
  }
  EXPECT_EQ(n, 800);
}

TEST_F(LogTest, PanicWritesThePanicLineAndAborts) {
  // Has to come before EXPECT_DEATH, so that the variable is already in the environment when the
  // child starts.
  auto log = death_log();
  EXPECT_DEATH(
      {
        set_log_path(log);
        install_panic_hook();
        panic("main window");
      },
      // Simple enough for the Windows build's regular expressions too.
      "panicked at .*log_test.cpp:.+:.+:\nmain window");
  std::string text = test::read_file(log);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(PANIC panicked at .*log_test\.cpp:\d+:\d+:\nmain window\n)")))
      << text;
}

TEST_F(LogTest, UncaughtExceptionLeavesAPanicLine) {
  auto log = death_log();
  // The exception leaves a thread function with no handler, so the runtime calls std::terminate.
  // Thrown on the test's own thread, it could be caught by the test framework first.
  EXPECT_DEATH(
      {
        set_log_path(log);
        install_panic_hook();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "");
  std::string text = test::read_file(log);
  EXPECT_NE(text.find("PANIC panicked at std::terminate:\nboom\n"), std::string::npos) << text;
  // Only one PANIC line, not a second one from abort().
  EXPECT_EQ(text.find("PANIC", text.find("PANIC") + 1), std::string::npos) << text;
}

TEST_F(LogTest, FatalSignalLeavesAPanicLine) {
  auto log = death_log();
  EXPECT_DEATH(
      {
        set_log_path(log);
        install_panic_hook();
        std::raise(SIGSEGV);
      },
      "");
  EXPECT_NE(test::read_file(log).find("PANIC panicked at signal 11"), std::string::npos);
}

}  // namespace
