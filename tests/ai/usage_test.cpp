// ai-usage.json: one row per day, connection, model and feature; pruning
// after 400 days; the file format; unreadable files; clearing; the table
// seen at once while the file is written in the background, failed writes
// kept, concurrent asks.
#include "ai/usage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"
#include "util/log.h"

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
  // One ask recorded and written before it returns.
  void record(const config::AiConnection& c, const std::string& feature, std::uint64_t requests,
              std::uint64_t input, std::uint64_t output, std::time_t now) {
    log.record(dir.path(), UsageAsk{c, feature, requests, input, output, now});
    ASSERT_TRUE(log.flush());
  }
  test::TempDir dir;
  UsageLog log;
};

}  // namespace

TEST(AiUsage, RowsMergeByDayConnectionModelAndFeature) {
  UsageFixture f;
  auto c = conn();
  f.record(c, "ask", 1, 10, 5, kNoon);
  f.record(conn("  m "), "ask", 2, 20, 10, kNoon);
  f.record(c, "mail", 1, 1, 1, kNoon);
  c.name = "Renamed";
  c.priceIn = 3;
  c.priceOut = 15;
  c.currency = "$";
  f.record(c, "ask", 1, 1000, 500, kNoon + 3600);
  auto rows = load_ai_usage(f.dir.path());
  EXPECT_EQ(f.log.rows(f.dir.path()), rows);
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
  EXPECT_EQ(f.log.rows(f.dir.path()).size(), 3u);  // shown until the next ask
  f.record(conn(), "ask", 1, 1, 1, kNoon);
  auto rows = load_ai_usage(f.dir.path());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].day, "2024-05-11");  // exactly 400 days ago stays
  EXPECT_EQ(rows[1].day, "not a date");  // compares as text, after any digit
  EXPECT_EQ(rows[2].day, "2025-06-15");
}

// The day and the 400-day cutoff across month ends, leap days, centuries
// and times close to midnight.
TEST(AiUsage, DayAndCutoffAcrossTheCalendar) {
  struct Case {
    std::time_t now;
    const char* today;
    const char* kept;     // exactly 400 days before
    const char* dropped;  // 401 days before
  } cases[] = {
      {1'709'242'200, "2024-03-01", "2023-01-26", "2023-01-25"},  // 00:30, after a leap day
      {1'735'763'400, "2025-01-01", "2023-11-28", "2023-11-27"},  // 23:30
      {951'901'200, "2000-03-01", "1999-01-26", "1999-01-25"},    // a leap century
      {4'107'574'800, "2100-03-01", "2099-01-25", "2099-01-24"},  // not a leap century
  };
  for (const auto& c : cases) {
    UsageFixture f;
    auto row = [](const char* day) {
      return std::string(R"({"day":")") + day +
             R"(","conn":"c9","name":"n","model":"m","feature":"ask","requests":1,"input":1,"output":1,"cost":0.0,"currency":""})";
    };
    test::write_file(f.dir / kUsageFile, "[" + row(c.kept) + "," + row(c.dropped) + "]");
    f.record(conn(), "ask", 1, 1, 1, c.now);
    auto rows = load_ai_usage(f.dir.path());
    ASSERT_EQ(rows.size(), 2u) << c.today;
    EXPECT_EQ(rows[0].day, c.kept);
    EXPECT_EQ(rows[1].day, c.today);
  }
}

TEST(AiUsage, UnreadableFilesReadAsEmptyAndAreReplaced) {
  UsageFixture f;
  for (std::string bad :
       {"{", "{}", R"([{"day":5}])", R"([{"requests":-1}])", R"([{"cost":"1"}])", R"([1])"}) {
    test::write_file(f.dir / kUsageFile, bad);
    EXPECT_TRUE(load_ai_usage(f.dir.path()).empty()) << bad;
    EXPECT_TRUE(f.log.rows(f.dir.path()).empty()) << bad;
  }
  f.record(conn(), "ask", 1, 2, 3, kNoon);
  EXPECT_EQ(load_ai_usage(f.dir.path()).size(), 1u);
  ASSERT_TRUE(f.log.clear(f.dir.path()));
  EXPECT_FALSE(std::filesystem::exists(f.dir / kUsageFile));
  EXPECT_TRUE(f.log.rows(f.dir.path()).empty());
  ASSERT_TRUE(f.log.clear(f.dir.path()));  // nothing there: still fine
  EXPECT_TRUE(load_ai_usage(f.dir.path()).empty());
}

// The file written by someone else between asks is read again: its rows
// count, and the next ask lands on top of them.
TEST(AiUsage, AFileChangedOutsideIsReadAgain) {
  UsageFixture f;
  f.record(conn(), "ask", 1, 1, 1, kNoon);
  test::write_file(
      f.dir / kUsageFile,
      R"([{"day":"2025-06-14","conn":"c9","name":"n","model":"m","feature":"ask","requests":7,"input":1,"output":1,"cost":0.0,"currency":""}])");
  auto rows = f.log.rows(f.dir.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].requests, 7u);
  f.record(conn(), "ask", 2, 1, 1, kNoon);
  rows = load_ai_usage(f.dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].conn, "c9");
  EXPECT_EQ(rows[1].requests, 2u);
}

// Asks from many threads at once: each is in the table when record returns,
// and all of them are in the file after stop, which equals the table.
TEST(AiUsage, ConcurrentAsksAreAllInTheFileAfterStop) {
  UsageFixture f;
  auto c = conn();
  c.priceIn = 1;
  c.currency = "$";
  constexpr int kThreads = 8, kEach = 50;
  std::atomic<bool> seen_at_once{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Two features, so the rows interleave.
        f.log.record(f.dir.path(), UsageAsk{c, t % 2 ? "ask" : "mail", 1, 1000, 3, kNoon});
        if (f.log.rows(f.dir.path()).empty()) seen_at_once = false;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(seen_at_once);
  auto table = f.log.rows(f.dir.path());
  f.log.stop();
  auto file = load_ai_usage(f.dir.path());
  EXPECT_EQ(file, table);
  std::uint64_t requests = 0, input = 0;
  for (const auto& r : file) {
    requests += r.requests;
    input += r.input;
  }
  EXPECT_EQ(file.size(), 2u);
  EXPECT_EQ(requests, std::uint64_t{kThreads * kEach});
  EXPECT_EQ(input, std::uint64_t{kThreads * kEach * 1000});
  // After stop an ask is written before record returns.
  f.log.record(f.dir.path(), UsageAsk{c, "ask", 1, 0, 0, kNoon});
  EXPECT_EQ(load_ai_usage(f.dir.path()), f.log.rows(f.dir.path()));
}

// A write that fails keeps the asks: the table still has them, the failure is
// logged, and the next write puts every one of them in the file.
TEST(AiUsage, AFailedWriteKeepsTheData) {
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  test::TempDir dir;
  std::atomic<bool> broken{true};
  std::atomic<int> attempts{0};
  UsageLog log([&](const std::filesystem::path& p, std::string_view text) -> Status {
    ++attempts;
    if (broken) return fail(p.string() + ": No space left on device");
    return atomic_write(p, text);
  });
  std::vector<std::string> warns;
  std::mutex warns_mu;
  auto old = set_log_sink([&](std::string_view level, std::string_view msg) {
    std::lock_guard lk(warns_mu);
    if (level == "WARN") warns.emplace_back(msg);
  });
  log.record(dir.path(), UsageAsk{conn(), "ask", 2, 10, 1, kNoon});
  EXPECT_FALSE(log.flush());
  EXPECT_FALSE(std::filesystem::exists(dir / kUsageFile));
  ASSERT_EQ(log.rows(dir.path()).size(), 1u);
  EXPECT_EQ(log.rows(dir.path())[0].requests, 2u);

  broken = false;
  log.record(dir.path(), UsageAsk{conn(), "ask", 3, 10, 1, kNoon});
  log.stop();
  set_log_sink(old);
  auto rows = load_ai_usage(dir.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].requests, 5u);
  EXPECT_EQ(rows[0].input, 20u);
  EXPECT_GE(attempts.load(), 2);
  ASSERT_FALSE(warns.empty());
  EXPECT_NE(warns[0].find("ai: "), std::string::npos);
  EXPECT_NE(warns[0].find("No space left on device"), std::string::npos);
}

// Clearing while asks wait to be written drops them too: nothing comes back.
TEST(AiUsage, ClearDropsAsksNotYetWritten) {
  UsageFixture f;
  std::atomic<bool> hold{true};
  UsageLog slow([&](const std::filesystem::path& p, std::string_view text) -> Status {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return atomic_write(p, text);
  });
  slow.record(f.dir.path(), UsageAsk{conn(), "ask", 1, 1, 1, kNoon});
  slow.record(f.dir.path(), UsageAsk{conn(), "ask", 1, 1, 1, kNoon});
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hold = false;
  });
  ASSERT_TRUE(slow.clear(f.dir.path()));  // waits for the write under way
  release.join();
  slow.stop();
  EXPECT_FALSE(std::filesystem::exists(f.dir / kUsageFile));
  EXPECT_TRUE(slow.rows(f.dir.path()).empty());
}

TEST(AiUsage, CostNeedsAPrice) {
  auto c = conn();
  EXPECT_EQ(ask_cost(c, 1000, 500), std::nullopt);
  c.priceOut = 2;
  EXPECT_EQ(ask_cost(c, 1000, 500), 0.001);
}
