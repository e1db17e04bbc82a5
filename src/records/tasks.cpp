/*
 * Binds the Task record to the shared record code: read_task parses and emit_task_own writes, and
 * kTaskCodec joins the two. The load, save, normalise, hash and JSON functions are thin calls that
 * hand this codec on, so a change to the stored form belongs in the reader and the emitter.
 * Whole-list saves and single edits both end in a list of tasks, which load_tasks and save_tasks
 * filter through live_only before answering.
 */
#include "records/tasks.h"

#include <mutex>

namespace vantle::records {

FieldResult<Task> read_task(const json& v) {
  if (auto o = expect_object(v, "Task"); !o) return std::unexpected(o.error());
  Task t;
  FieldReader f(v);
  // The chain short-circuits: after the first field that fails, the rest are not read and
  // f.error() is returned. The half-filled Task is dropped.
  if (!(f.text("text", t.text) && f.opt_text("project", t.project) && f.opt_i64("due", t.due) &&
        f.boolean("important", t.important) && f.boolean("lowPriority", t.lowPriority) &&
        f.boolean("done", t.done) && f.opt_i64("doneAt", t.doneAt) && f.i64("created", t.created) &&
        f.opt_text("kind", t.kind) && f.opt_u32("duration", t.duration) &&
        f.opt_u32("remindBefore", t.remindBefore)))
    return f.error();
  auto m = read_record_meta(v);
  if (!m) return std::unexpected(m.error());
  t.meta = std::move(*m);
  return t;
}

namespace {
// Writes only the fields of Task itself; the meta that read_task fills is not handled here. A new
// field needs a line both here and in read_task, under the same key.
void emit_task_own(const Task& t, FieldSink& o) {
  o.text("text", t.text);
  o.opt_text("project", t.project);
  o.opt_integer("due", t.due);
  o.boolean("important", t.important);
  if (t.lowPriority) o.boolean("lowPriority", true);
  o.boolean("done", t.done);
  o.opt_integer("doneAt", t.doneAt);
  o.integer("created", t.created);
  o.opt_text("kind", t.kind);
  o.opt_integer("duration", t.duration);
  o.opt_integer("remindBefore", t.remindBefore);
}
}  // namespace

// A const at namespace scope has internal linkage by default; the extern declaration in tasks.h is
// what makes this one visible to other sources.
const RecordCodec<Task> kTaskCodec{"t", read_task, nullptr, emit_task_own};

Result<std::vector<Task>> load_tasks_file(const std::filesystem::path& path) {
  return load_record_file(kTaskCodec, path);
}
bool normalize_tasks(std::vector<Task>& list) {
  return normalize_records(kTaskCodec, list);
}
Status save_tasks_file(const std::filesystem::path& path, const std::vector<Task>& list) {
  return save_record_file(kTaskCodec, path, list);
}
Result<std::vector<Task>> load_tasks_file_locked(const std::filesystem::path& path) {
  return load_record_file_locked(kTaskCodec, path);
}
Result<std::vector<Task>> load_tasks(const std::filesystem::path& path) {
  auto all = load_tasks_file_locked(path);
  if (!all) return fail(all.error());
  return live_only(std::move(*all));
}
// A failed load and a list with no live tasks look the same here, because the error is dropped.
// Callers that must tell them apart use load_tasks.
std::vector<Task> load_tasks_or_empty(const std::filesystem::path& path) {
  auto r = load_tasks(path);
  return r ? std::move(*r) : std::vector<Task>{};
}

std::string task_hash(const Task& t) {
  return record_hash(kTaskCodec, t);
}
ordered_json task_to_json_value(const Task& t) {
  return record_to_json(kTaskCodec, t);
}
Task task_tombstone(const std::string& id) {
  return make_tombstone<Task>(id);
}
ordered_json write_task_list_json(const std::vector<Task>& list) {
  return record_list_json(kTaskCodec, list);
}

Result<std::vector<Task>> save_tasks(const std::filesystem::path& path, std::vector<Task> given) {
  auto saved = replace_whole_list(kTaskCodec, path, std::move(given));
  if (!saved) return fail(saved.error());
  // Records sent as tombstones stay in the file but are not part of the answer.
  return live_only(std::move(*saved));
}

Result<std::vector<Task>> mutate_task(const std::filesystem::path& path,
                                      const Mutation<Task>& change) {
  EditStore<Task> store;
  // The store keeps a bare pointer, which is fine because kTaskCodec lives as long as the program.
  store.codec = &kTaskCodec;
  store.path = path;
  // These keys match the ones in read_task and emit_task_own, except that "created" is left out.
  store.patch_keys = {"text", "project", "due",  "important", "lowPriority",
                      "done", "doneAt",  "kind", "duration",  "remindBefore"};
  return apply_mutation(store, change);
}

}  // namespace vantle::records
