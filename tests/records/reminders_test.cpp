/*
 * Checks which tasks count as due and when the webview is told about them. Selection reads the
 * task file afresh and returns an ordered list; ReminderWatch compares that list with the one from
 * its last check and emits "tasks-due" when they differ. The loop test runs the same path on its
 * own thread against a fake host. Times are milliseconds since the epoch, while remindBefore is in
 * minutes.
 */
#include "records/reminders.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_host.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/clock.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::write_file;

namespace {
std::vector<std::string> ids(const std::vector<Task>& l) {
  std::vector<std::string> out;
  for (const Task& t : l) out.push_back(t.meta.id);
  return out;
}
}  // namespace

TEST(DueTasks, SelectionAndOrder) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t min = 60'000;
  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto lowest = std::numeric_limits<std::int64_t>::min();
  // A task is due once now reaches due minus remindBefore. Both "ahead" tasks are due in ten
  // minutes; the one with remindBefore 10 lands exactly on now and is picked, the other is not.
  // t-max and t-low sit at the ends of the 64-bit range with the largest lead time: subtracting it
  // from the lowest due would overflow if done plainly, yet t-low must still be selected.
  write_file(file, "[" + std::string(R"({"id":"t-ahead-remind","due":)") +
                       std::to_string(now + 10 * min) + R"(,"remindBefore":10},)" +
                       R"({"id":"t-ahead","due":)" + std::to_string(now + 10 * min) + "}," +
                       R"({"id":"t-exact","due":)" + std::to_string(now) + "}," +
                       R"({"id":"t-b","due":)" + std::to_string(now - min) + "}," +
                       R"({"id":"t-a","due":)" + std::to_string(now - min) + "}," +
                       R"({"id":"t-done","due":1,"done":true},)" + R"({"id":"t-nodue"},)" +
                       R"({"id":"t-tomb","deleted":true,"updated":1},)" +
                       R"({"id":"t-max","due":)" + std::to_string(max) +
                       R"(,"remindBefore":4294967295},)" + R"({"id":"t-low","due":)" +
                       std::to_string(lowest) + R"(,"remindBefore":4294967295})" + "]");
  auto due = select_due_tasks(file, now);
  // Sorted by due time, then by id: t-a and t-b share a time and stand in the file the other way
  // round.
  EXPECT_EQ(ids(due),
            (std::vector<std::string>{"t-low", "t-a", "t-b", "t-exact", "t-ahead-remind"}));
  // A missing or unreadable file yields no tasks rather than an error.
  EXPECT_TRUE(select_due_tasks(dir / "missing.json", now).empty());
  write_file(file, "not json");
  EXPECT_TRUE(select_due_tasks(file, now).empty());
}

TEST(DueTasks, WatchEmitsOnlyWhenTheListChanges) {
  test::FakeHost st;
  auto& fp = st.fp;
  ReminderWatch watch;

  EXPECT_FALSE(watch.check(st));  // empty at start: nothing
  // A due time of 1000 is one second after the epoch, so the task is overdue as soon as it is
  // created.
  auto m = read_mutation(json::parse(R"({"kind":"create","value":{"text":"call","due":1000}})"),
                         read_task);
  auto created = mutate_task(st.paths().tasks_file, *m);
  ASSERT_TRUE(created);
  const std::string id = created->front().meta.id;

  EXPECT_TRUE(watch.check(st));
  EXPECT_FALSE(watch.check(st));  // same list, no emit
  auto events = fp.webview.events_named("tasks-due");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].payload.size(), 1u);
  EXPECT_EQ(events[0].payload[0]["id"], id);
  EXPECT_EQ(events[0].payload[0]["text"], "call");

  // Editing the text re-announces once.
  m = read_mutation(
      json::parse(R"({"kind":"update","id":")" + id + R"(","patch":{"text":"call mum"}})"),
      read_task);
  ASSERT_TRUE(mutate_task(st.paths().tasks_file, *m));
  // The comparison covers the task's content, not just its id, so a new text counts as a changed
  // list.
  EXPECT_TRUE(watch.check(st));
  EXPECT_FALSE(watch.check(st));

  // Completing it leads to one emit of an empty list.
  m = read_mutation(json::parse(R"({"kind":"update","id":")" + id + R"(","patch":{"done":true}})"),
                    read_task);
  ASSERT_TRUE(mutate_task(st.paths().tasks_file, *m));
  EXPECT_TRUE(watch.check(st));
  EXPECT_FALSE(watch.check(st));
  events = fp.webview.events_named("tasks-due");
  // Three changes gave three events: the task, its edited text, then the empty list that lets the
  // page clear the reminder.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].payload, json::array());
}

TEST(DueTasks, ReminderThreadAnnouncesADueTaskOnce) {
  test::FakeHost st;
  auto& fp = st.fp;
  // The file is written before the thread starts, so even its first pass can find the task.
  write_file(st.paths().tasks_file, R"([{"id":"t1","text":"x","due":5}])");
  std::atomic<bool> stop{false};
  // Nothing between here and join may leave the test early, as an ASSERT would: destroying a
  // thread that is still joinable ends the process.
  std::thread loop([&] {
    reminder_loop(st, {std::chrono::milliseconds(10), std::chrono::milliseconds(20), &stop});
  });
  // Polls up to 300 times with 10 ms between, about three seconds, so a slow machine does not fail
  // the test and a fast one does not wait.
  for (int i = 0; i < 300 && fp.webview.events_named("tasks-due").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(
      std::chrono::milliseconds(100));  // a few more passes over the same list
  // The flag must be set before join, or the loop would keep running and join would not return. It
  // is declared before the thread because the loop holds its address.
  stop = true;
  loop.join();
  EXPECT_EQ(fp.webview.events_named("tasks-due").size(), 1u);
}
