#pragma once
// Due tasks: not done, with a due time, and now >= due - remindBefore minutes.
// The reminder thread announces every change of that list with `tasks-due`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records/tasks.h"

namespace vantle::host {
class Host;
}

namespace vantle::records {

// Ordered by due, then id (byte order). An unreadable tasks.json gives none.
std::vector<Task> select_due_tasks(const std::filesystem::path& tasks_file, std::int64_t now);
std::vector<Task> select_due_tasks(const host::Host& h);

// The reminder thread's memory: (id, updated) of the last list it emitted.
class ReminderWatch {
 public:
  // One pass: emits `tasks-due` when the due list differs from the last one emitted.
  bool check(host::Host& h);

 private:
  std::vector<std::pair<std::string, std::int64_t>> last_;
};

struct ReminderTiming {
  std::chrono::milliseconds first_wait{4000};
  std::chrono::milliseconds interval{15000};
  const std::atomic<bool>* stop =
      nullptr;  // tests only; the program's thread runs until the process ends
};

// Body of the reminder thread.
void reminder_loop(host::Host& h, ReminderTiming timing = {});

}  // namespace vantle::records
