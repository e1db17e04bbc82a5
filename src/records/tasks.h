#pragma once
// Tasks and meetings, stored in tasks.json ("t" ids).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/mutation.h"
#include "records/record.h"
#include "records/store.h"

namespace vantle::records {

struct Task {
  RecordMeta meta;
  std::string text;
  std::optional<std::string> project;
  std::optional<std::int64_t> due;
  bool important = false;
  bool lowPriority = false;  // written only when true
  bool done = false;
  std::optional<std::int64_t> doneAt;
  std::int64_t created = 0;
  std::optional<std::string> kind;  // "meeting" marks a meeting
  std::optional<std::uint32_t> duration;
  std::optional<std::uint32_t> remindBefore;
};

FieldResult<Task> read_task(const json& v);
extern const RecordCodec<Task> kTaskCodec;

// File functions: the caller holds record_store_lock().
Result<std::vector<Task>> load_tasks_file(const std::filesystem::path& path);
bool normalize_tasks(std::vector<Task>& list);
Status save_tasks_file(const std::filesystem::path& path, const std::vector<Task>& list);

Result<std::vector<Task>> load_tasks_file_locked(const std::filesystem::path& path);
Result<std::vector<Task>> load_tasks(const std::filesystem::path& path);  // live only
std::vector<Task> load_tasks_or_empty(const std::filesystem::path& path);

std::string task_hash(const Task& t);
ordered_json task_to_json_value(const Task& t);
Task task_tombstone(const std::string& id);
ordered_json write_task_list_json(
    const std::vector<Task>& list);  // compact array for answers and events

// Replaces the whole list; answers the live tasks of the given list after normalising.
Result<std::vector<Task>> save_tasks(const std::filesystem::path& path, std::vector<Task> given);
// One edit; answers the live tasks after it.
Result<std::vector<Task>> mutate_task(const std::filesystem::path& path,
                                      const Mutation<Task>& change);

}  // namespace vantle::records
