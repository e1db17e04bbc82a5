// ai-usage.json: one row per day, connection, model and feature; pruning
// after 400 days; the file format; unreadable files; clearing.
#include "ai/usage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

using namespace vantle;
using namespace vantle::ai;

namespace {

constexpr std::time_t kNoon = 1'749'978'000;  // 2025-06-15 12:00 Moscow time

config::AiConnection conn(std::string model = "m") {
  config::AiConnection c;
  c.id = "c1";
  c.name = "First";
  c.model = std::move(model);
  return c;
}

struct UsageFixture {
  UsageFixture() {
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
  }
  test::TempDir dir;
};

}  // namespace

TEST(AiUsage, RowsMergeByDayConnectionModelAndFeature) {
  UsageFixture f;
  auto c = conn();
  record_ai_usage(f.dir.path(), c, "ask", 1, 10, 5, kNoon);
  record_ai_usage(f.dir.path(), conn("  m "), "ask", 2, 20, 10, kNoon);
  record_ai_usage(f.dir.path(), c, "mail", 1, 1, 1, kNoon);
  c.name = "Renamed";
  c.priceIn = 3;
  c.priceOut = 15;
  c.currency = "$";
  record_ai_usage(f.dir.path(), c, "ask", 1, 1000, 500, kNoon + 3600);
  auto rows = load_ai_usage(f.dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            (UsageRow{"2025-06-15", "c1", "Renamed", "m", "ask", 4, 1030, 515, 0.0105, "$"}));
  EXPECT_EQ(rows[1], (UsageRow{"2025-06-15", "c1", "First", "m", "mail", 1, 1, 1, 0.0, ""}));
  EXPECT_EQ(
      test::read_file(f.dir / kUsageFile),
      "[\n  {\n    \"day\": \"2025-06-15\",\n    \"conn\": \"c1\",\n    \"name\": \"Renamed\",\n   "
      " \"model\": \"m\",\n"
      "    \"feature\": \"ask\",\n    \"requests\": 4,\n    \"input\": 1030,\n    \"output\": "
      "515,\n"
      "    \"cost\": 0.0105,\n    \"currency\": \"$\"\n  },\n  {\n    \"day\": \"2025-06-15\",\n   "
      " \"conn\": \"c1\",\n"
      "    \"name\": \"First\",\n    \"model\": \"m\",\n    \"feature\": \"mail\",\n    "
      "\"requests\": 1,\n"
      "    \"input\": 1,\n    \"output\": 1,\n    \"cost\": 0.0,\n    \"currency\": \"\"\n  }\n]");
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(f.dir.path())) ++files;
  EXPECT_EQ(files, 1);
}

TEST(AiUsage, RowsOlderThan400DaysGoAtTheNextWrite) {
  UsageFixture f;
  test::write_file(
      f.dir / kUsageFile,
      R"([{"day":"2024-05-11","conn":"c1","name":"n","model":"m","feature":"ask","requests":1,"input":1,"output":1,"cost":0.0,"currency":""},
                       {"day":"2024-05-10","conn":"c1","name":"n","model":"m","feature":"ask","requests":1,"input":1,"output":1,"cost":0.0,"currency":""},
                       {"day":"not a date","conn":"c1"}])");
  EXPECT_EQ(load_ai_usage(f.dir.path()).size(), 3u);  // shown until the next ask
  record_ai_usage(f.dir.path(), conn(), "ask", 1, 1, 1, kNoon);
  auto rows = load_ai_usage(f.dir.path());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].day, "2024-05-11");  // exactly 400 days ago stays
  EXPECT_EQ(rows[1].day, "not a date");  // compares as text, after any digit
  EXPECT_EQ(rows[2].day, "2025-06-15");
}

TEST(AiUsage, UnreadableFilesReadAsEmptyAndAreReplaced) {
  UsageFixture f;
  for (std::string bad :
       {"{", "{}", R"([{"day":5}])", R"([{"requests":-1}])", R"([{"cost":"1"}])", R"([1])"}) {
    test::write_file(f.dir / kUsageFile, bad);
    EXPECT_TRUE(load_ai_usage(f.dir.path()).empty()) << bad;
  }
  record_ai_usage(f.dir.path(), conn(), "ask", 1, 2, 3, kNoon);
  EXPECT_EQ(load_ai_usage(f.dir.path()).size(), 1u);
  ASSERT_TRUE(clear_ai_usage(f.dir.path()));
  EXPECT_FALSE(std::filesystem::exists(f.dir / kUsageFile));
  ASSERT_TRUE(clear_ai_usage(f.dir.path()));  // nothing there: still fine
  EXPECT_TRUE(load_ai_usage(f.dir.path()).empty());
}

TEST(AiUsage, CostNeedsAPrice) {
  auto c = conn();
  EXPECT_EQ(ask_cost(c, 1000, 500), std::nullopt);
  c.priceOut = 2;
  EXPECT_EQ(ask_cost(c, 1000, 500), 0.001);
}
