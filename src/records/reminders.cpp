/*
 * Selects tasks whose reminder time has come and polls for changes: each pass rebuilds the list,
 * and ReminderWatch compares it with the last one emitted.
 */
#include "records/reminders.h"

#include <algorithm>
#include <thread>

#include "host/host.h"
#include "util/clock.h"

namespace vantle::records {

std::vector<Task> select_due_tasks(const std::filesystem::path& tasks_file, std::int64_t now) {
  std::vector<Task> due;
  for (Task& t : load_tasks_or_empty(tasks_file)) {
    if (t.done || !t.due) continue;
    // Minutes to milliseconds: remindBefore 10 gives 600,000, so a task due at 3,600,000 is
    // selected from 3,000,000 on.
    std::int64_t before = sat_mul(static_cast<std::int64_t>(t.remindBefore.value_or(0)), 60'000);
    if (now >= sat_sub(*t.due, before)) due.push_back(std::move(t));
  }
  std::stable_sort(due.begin(), due.end(), [](const Task& a, const Task& b) {
    if (*a.due != *b.due) return *a.due < *b.due;
    return a.meta.id < b.meta.id;
  });
  return due;
}

std::vector<Task> select_due_tasks(const host::Host& h) {
  return select_due_tasks(h.paths().tasks_file, now_ms());
}

bool ReminderWatch::check(host::Host& h) {
  auto due = select_due_tasks(h);
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  pairs.reserve(due.size());
  for (const Task& t : due) pairs.emplace_back(t.meta.id, t.meta.updated);
  // An edit changes `updated` and so is announced again; an empty first list is not, as last_
  // starts empty.
  if (pairs == last_) return false;
  h.emit("tasks-due", write_task_list_json(due));
  last_ = std::move(pairs);
  return true;
}

void reminder_loop(host::Host& h, ReminderTiming timing) {
  std::this_thread::sleep_for(timing.first_wait);
  ReminderWatch watch;
  // A stop request takes effect only after the current sleep.
  while (!(timing.stop && timing.stop->load())) {
    watch.check(h);
    std::this_thread::sleep_for(timing.interval);
  }
}

}  // namespace vantle::records
