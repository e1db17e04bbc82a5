// The IPC commands of the personal records.
#include <fmt/format.h>

#include "host/dispatcher.h"
#include "host/host.h"
#include "records/hosts.h"
#include "records/ics.h"
#include "records/records.h"
#include "records/reminders.h"
#include "records/snippets.h"
#include "records/tasks.h"

namespace vantle::records {

namespace {

using host::Answer;
using host::Args;
using host::Runs;

// Drops the field name that a FieldResult error carries and keeps only its message, because the
// command handlers answer with a plain Result.
template <typename T>
Result<T> plain(FieldResult<T> r) {
  if (!r) return fail(std::move(r.error().what));
  return std::move(*r);
}

// Reads a JSON array element by element and stops at the first bad one, so a list with one invalid
// record fails as a whole and nothing of it reaches the save call. An empty array gives an empty
// list.
template <typename T>
Result<std::vector<T>> read_list(const json& v, FieldResult<T> (*reader)(const json&)) {
  if (!v.is_array()) return fail(json_invalid_type(v, "a sequence"));
  std::vector<T> out;
  for (const json& e : v) {
    auto r = reader(e);
    if (!r) return fail(std::move(r.error().what));
    out.push_back(std::move(*r));
  }
  return out;
}

// Turns a bare status into a command answer: success becomes JSON null, failure keeps its error
// text.
Result<Answer> ok_or(const Status& s) {
  if (!s) return fail(s.error());
  return Answer(nullptr);
}

}  // namespace

// Each handler captures the host by reference, so the host must outlive the dispatcher's use of
// the handlers. VANTLE_TRY leaves the handler with the error as soon as a step fails, which means
// arguments are fully read before any file is changed.
void register_commands(host::Dispatcher& d, host::Host& h) {
  // Tasks
  // A damaged tasks.json is the file's error, not an empty list (a missing
  // file is one), as get_snippets answers.
  d.add("get_tasks", Runs::EventLoop, [&h](const Args&) -> Result<Answer> {
    return write_task_list_json(VANTLE_TRY(load_tasks(h.paths().tasks_file)));
  });
  d.add("save_tasks", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto tasks = VANTLE_TRY(a.record<std::vector<Task>>(
        "tasks", [](const json& v) { return read_list(v, read_task); }));
    // The answer is built from the list that save_tasks returns, not from the list that was sent,
    // so the caller should replace its own copy with it.
    return write_task_list_json(VANTLE_TRY(save_tasks(h.paths().tasks_file, std::move(tasks))));
  });
  d.add("mutate_task", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    // The reader passed here knows the task type. read_mutation handles the common envelope and
    // uses read_task for the record inside it.
    auto change = VANTLE_TRY(a.record<Mutation<Task>>(
        "change", [](const json& v) { return plain(read_mutation(v, read_task)); }));
    return write_task_list_json(VANTLE_TRY(mutate_task(h.paths().tasks_file, change)));
  });
  d.add("get_due_tasks", Runs::EventLoop,
        [&h](const Args&) -> Result<Answer> { return write_task_list_json(select_due_tasks(h)); });
  d.add("save_ics", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto name = VANTLE_TRY(a.text("name"));
    auto content = VANTLE_TRY(a.text("content"));
    // Without a desktop there is nothing to show the file in, so write_ics is called directly and
    // its path is dropped. Both branches answer null on success.
    if (!h.platform().desktop) {
      auto w = write_ics(h.paths().profile_dir, name, content);
      if (!w) return fail(w.error());
      return Answer(nullptr);
    }
    return ok_or(save_ics(h.paths().profile_dir, name, content, *h.platform().desktop));
  });

  // Snippets
  d.add("get_snippets", Runs::EventLoop, [&h](const Args&) -> Result<Answer> {
    return record_list_json(kSnippetCodec, VANTLE_TRY(load_snippets(h.paths().snippets_file)));
  });
  d.add("save_snippets", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto list = VANTLE_TRY(a.record<std::vector<Snippet>>(
        "snippets", [](const json& v) { return read_list(v, read_snippet); }));
    // As with tasks, the caller gets back the list that the save returned.
    return record_list_json(kSnippetCodec,
                            VANTLE_TRY(save_snippets(h.paths().snippets_file, std::move(list))));
  });
  d.add("mutate_snippet", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto change = VANTLE_TRY(a.record<Mutation<Snippet>>(
        "change", [](const json& v) { return plain(read_mutation(v, read_snippet)); }));
    return record_list_json(kSnippetCodec,
                            VANTLE_TRY(mutate_snippet(h.paths().snippets_file, change)));
  });
  d.add("copy_text", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto text = VANTLE_TRY(a.text("text"));
    // The desktop pointer may be null, so it is tested before the clipboard call dereferences it.
    if (!h.platform().desktop) return fail(std::string("clipboard unavailable"));
    return ok_or(h.platform().desktop->set_clipboard_text(text));
  });
  d.add("open_snippets_file", Runs::EventLoop, [&h](const Args&) -> Result<Answer> {
    return ok_or(h.open_in_editor(h.paths().snippets_file.string()));
  });

  // Hosts
  d.add("get_hosts", Runs::EventLoop, [&h](const Args&) -> Result<Answer> {
    Answer arr = Answer::array();
    // The range expression is evaluated before the loop variable comes into scope, so the `h`
    // inside list_hosts(...) is still the captured application host. Within the body `h` is the
    // record.
    for (const Host& h : list_hosts(h.paths().profile_dir)) arr.push_back(write_host_list_json(h));
    return arr;
  });
  d.add("save_host", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto host =
        VANTLE_TRY(a.record<Host>("host", [](const json& v) { return plain(read_host(v)); }));
    // Answers with the single saved host rather than the whole list, including the name, source
    // and metadata that save_host may have filled in.
    return write_host_list_json(VANTLE_TRY(save_host(h.paths().profile_dir, std::move(host))));
  });
  d.add("delete_host", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto id = VANTLE_TRY(a.text("id"));
    return ok_or(delete_host(h.paths().profile_dir, id));
  });
  d.add("connect_host", Runs::EventLoop, [&h](const Args& a) -> Result<Answer> {
    auto id = VANTLE_TRY(a.text("id"));
    auto how = VANTLE_TRY(a.text("how"));
    // Both pointers are required whatever `how` says, because connect_host takes both by reference
    // even though ssh and rdp use only the processes and smb only the desktop.
    if (!h.platform().processes || !h.platform().desktop)
      return fail(std::string("no process launcher"));
    // The caller sends only an id. The address, user and port come from a list read afresh from
    // disk for this call.
    return ok_or(connect_host(list_hosts(h.paths().profile_dir), id, how, *h.platform().processes,
                              *h.platform().desktop));
  });
}

}  // namespace vantle::records
