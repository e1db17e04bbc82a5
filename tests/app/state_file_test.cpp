/*
 * Checks how the saved state travels between a State and its JSON file, with each test working on
 * real files in a temporary folder of its own. The fixture sends the log into that same folder, so
 * a test can compare what load_state returned, what it left on disk and what it logged. Tests
 * either write raw text and load it, or fill a State, write it and load it back. Reading the file
 * again afterwards shows whether the load created it, left it alone or copied it aside.
 */
#include "app/state_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

using namespace vantle;
using namespace vantle::app;

namespace {

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_for_tests();
    set_log_path(dir / "vantle.log");
  }
  // dir is a member and outlives TearDown, so the log is reset before the TempDir is destroyed.
  void TearDown() override { reset_log_for_tests(); }
  std::string log() { return test::read_file(dir / "vantle.log"); }
  test::TempDir dir;
};

// Compared byte for byte, so key order, two-space indent and the missing final newline are all
// part of the expected format.
constexpr const char* kDefaultText = R"({
  "pinnedShots": [],
  "pinnedProjects": [],
  "clonedProjects": [],
  "recentProjects": {},
  "vantleX": 0.5,
  "reminded": {},
  "deviceId": ""
})";

TEST_F(StateFileTest, MissingFileGivesDefaultsWrittenWithAllSevenKeys) {
  auto path = dir / "state.json";
  State s = load_state(path);
  EXPECT_EQ(s.vantleX, 0.5);
  EXPECT_TRUE(s.deviceId.empty());
  EXPECT_EQ(test::read_file(path), kDefaultText);
}

TEST_F(StateFileTest, RoundTripKeepsEveryField) {
  auto path = dir / "state.json";
  State s;
  s.pinnedShots = {"20260101-101010-123.png"};
  s.pinnedProjects = {"/home/u/p1", "/home/u/p2"};
  s.clonedProjects = {"/home/u/c"};
  // This value does not fit in 32 bits, so a narrowed integer would fail the comparison below.
  s.recentProjects = {{"/home/u/p1", 1700000000000}};
  // 0.4375 is 7/16, which a double holds exactly, so both the text search and the equality check
  // can be strict.
  s.vantleX = 0.4375;
  s.reminded = {{"t1", -5}};
  s.deviceId = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(write_state_file(path, s).has_value());
  std::string text = test::read_file(path);
  EXPECT_NE(text.find("\"vantleX\": 0.4375,"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  State back = load_state(path);
  EXPECT_EQ(back.pinnedShots, s.pinnedShots);
  EXPECT_EQ(back.pinnedProjects, s.pinnedProjects);
  EXPECT_EQ(back.clonedProjects, s.clonedProjects);
  EXPECT_EQ(back.recentProjects, s.recentProjects);
  EXPECT_EQ(back.vantleX, s.vantleX);
  EXPECT_EQ(back.reminded, s.reminded);
  EXPECT_EQ(back.deviceId, s.deviceId);
}

TEST_F(StateFileTest, LenientPerKey) {
  auto path = dir / "state.json";
  test::write_file(path, R"({"vantleX": 0.25, "extra": 1})");
  State s = load_state(path);
  EXPECT_EQ(s.vantleX, 0.25);
  EXPECT_TRUE(s.pinnedShots.empty());
  EXPECT_EQ(test::read_file(path),
            R"({"vantleX": 0.25, "extra": 1})");  // not rewritten by the load
  // State has no place for the unknown key, so it survives a load but is lost at the next write.
  ASSERT_TRUE(write_state_file(path, s).has_value());
  EXPECT_EQ(test::read_file(path).find("extra"), std::string::npos);

  // An empty object with whitespace around it is valid: defaults come back, without a rewrite or a
  // .bad copy.
  test::write_file(path, " {} \n");
  EXPECT_EQ(load_state(path).vantleX, 0.5);
  EXPECT_EQ(test::read_file(path), " {} \n");
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.bad"));
}

// Anything wrong in a value refuses the whole file: defaults, an ERROR line
// naming the file, and a copy of the damaged file kept as state.json.bad.
TEST_F(StateFileTest, DamagedFileFallsBackAndIsCopiedAside) {
  // Wrong value types, a duplicate key, text after the object, a top-level array and a byte that
  // is not valid UTF-8.
  const std::vector<std::string> damaged = {
      R"({"deviceId": null})",       R"({"vantleX": "0.5"})",
      R"({"pinnedShots": [1]})",     R"({"recentProjects": {"a": 1.5}})",
      R"({"reminded": {"a": "x"}})", R"({"vantleX": 0.2, "vantleX": 0.3})",
      R"({"vantleX": 0.2} x)",       R"([])",
      "{\"deviceId\": \"\xff\"}",
  };
  auto path = dir / "state.json";
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    // The leftovers of the previous round are removed, otherwise its copy or log line could
    // satisfy the checks of this one.
    std::filesystem::remove(dir / "state.json.bad");
    std::filesystem::remove(dir / "vantle.log");
    test::write_file(path, text);
    State s = load_state(path);
    EXPECT_EQ(s.vantleX, 0.5);
    EXPECT_TRUE(s.deviceId.empty());
    EXPECT_EQ(test::read_file(path), text);  // untouched
    EXPECT_EQ(test::read_file(dir / "state.json.bad"), text);
    EXPECT_NE(log().find("ERROR " + path.string()), std::string::npos) << log();
  }
  test::write_file(path, R"({"vantleX": [}")");
  load_state(path);
  EXPECT_NE(log().find(path.string() + " повреждён, взяты настройки по умолчанию: "),
            std::string::npos)
      << log();
  EXPECT_NE(log().find(" at line 1 column "), std::string::npos) << log();
}

TEST_F(StateFileTest, BadCopyReplacesAnOlderOne) {
  auto path = dir / "state.json";
  test::write_file(dir / "state.json.bad", "older");
  test::write_file(path, "{broken");
  load_state(path);
  EXPECT_EQ(test::read_file(dir / "state.json.bad"), "{broken");
}

// A folder where state.json should be: one error line naming it, defaults,
// and no attempt to copy the folder aside.
TEST_F(StateFileTest, FolderInPlaceOfTheFileGivesDefaultsWithoutACopy) {
  auto path = dir / "state.json";
  // Creating a child makes state.json itself a non-empty folder, and the child's survival shows
  // that the load did not replace it.
  std::filesystem::create_directories(path / "inside");
  State s = load_state(path);
  EXPECT_EQ(s.vantleX, 0.5);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.bad"));
  std::string text = log();
  std::size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find("ERROR " + path.string() + ": Is a directory"), std::string::npos) << text;
  // The searched letters are the stem of the Russian words for copying, so no message about a copy
  // may appear.
  EXPECT_EQ(text.find("копи"), std::string::npos) << text;
}

TEST_F(StateFileTest, WriteFailureIsReportedWithThePath) {
  // The parent folder does not exist and the write is expected to fail rather than create it.
  auto path = dir / "nope" / "state.json";
  auto r = write_state_file(path, State{});
  ASSERT_FALSE(r.has_value());
  // The same failure through the variant that returns nothing to check here, so the log is its
  // only evidence.
  save_state_logged(path, State{});
  EXPECT_NE(log().find("ERROR "), std::string::npos);
}

}  // namespace
