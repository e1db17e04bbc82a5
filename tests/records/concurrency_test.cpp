/*
 * Starts eight threads that create and then repeatedly update their own tasks in one shared file,
 * and checks the end state. Threads only count failures while they run; the file is parsed after
 * all of them have been joined. With 8 × 4 creates and six updates for each, 224 edits compete for
 * the file.
 */
#include <gtest/gtest.h>

#include <thread>

#include "records/tasks.h"
#include "records_test_util.h"
#include "support/temp_dir.h"

using namespace vantle;
using namespace vantle::records;

// Many threads editing tasks.json at once through mutate_task lose no edit.
TEST(TaskConcurrency, ParallelEditsAreAllKept) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  constexpr int kThreads = 8;
  constexpr int kTasksEach = 4;
  constexpr int kUpdatesEach = 6;
  std::vector<std::thread> threads;
  // Atomic because the worker threads all add to it.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kTasksEach; ++k) {
        std::string tag = "w" + std::to_string(t) + "-" + std::to_string(k);
        auto m = read_mutation(
            json::parse(R"({"kind":"create","value":{"text":")" + tag + R"(:0"}})"), read_task);
        auto r = mutate_task(file, *m);
        if (!r) {
          ++failures;
          continue;
        }
        std::string id;
        // The answer lists other threads' tasks too, so the new one is found by its text, which is
        // unique: thread 3's task 2 starts as "w3-2:0".
        for (const Task& x : *r)
          if (x.text == tag + ":0") id = x.meta.id;
        for (int u = 1; u <= kUpdatesEach; ++u) {
          auto p = read_mutation(
              json::parse(R"({"kind":"update","id":")" + id + R"(","patch":{"text":")" + tag + ":" +
                          std::to_string(u) + R"("}})"),
              read_task);
          if (!mutate_task(file, *p)) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  auto text = test::read_file(file);
  auto parsed = parse_record_file(kTaskCodec, file, text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kThreads * kTasksEach));
  std::set<std::string> texts;
  for (const Task& t : *parsed) texts.insert(t.text);
  // Each task must have reached its sixth and last update, for example "w3-2:6"; an edit built on
  // an outdated list would put an older text back.
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kTasksEach; ++k)
      EXPECT_TRUE(texts.count("w" + std::to_string(t) + "-" + std::to_string(k) + ":" +
                              std::to_string(kUpdatesEach)));
  // A finished save must not leave its temporary file behind.
  EXPECT_TRUE(test::temp_files(dir.path()).empty());
}
