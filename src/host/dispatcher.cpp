/*
 * Routes a named command with JSON arguments to its registered handler and passes the result to a
 * reply callback. Args reads the arguments by key and turns a missing or wrongly typed value into
 * an error text naming the key and the command. dispatch looks the handler up under the mutex,
 * then runs it unlocked, either on the calling thread or through the async runner. call wraps
 * dispatch in a promise to make it blocking.
 */
#include "host/dispatcher.h"

#include <fmt/format.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <thread>

namespace vantle::host {

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

const json* Args::find(std::string_view key) const {
  // Arguments that are not an object, such as null, behave like an object without keys. The
  // returned pointer refers into the caller's JSON and lasts only as long as that does.
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(std::string(key));
  return it == obj_.end() ? nullptr : &*it;
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, reason);
}

std::string Args::missing(std::string_view key) const {
  // The reason is nested in the general text: key "id" of command "save" gives "invalid args `id`
  // for command `save`: command save missing required key id".
  return invalid(key, fmt::format("command {} missing required key {}", cmd_, key));
}

Result<json> Args::value(std::string_view key) const {
  const json* v = find(key);
  if (!v) return fail(missing(key));
  // An explicit null counts as present and is returned as a value.
  return *v;
}

namespace {

// A required argument read by one of util's typed readers.
template <typename T, typename Read>
Result<T> required(const Args& a, const json* v, std::string_view key, Read read) {
  // Only an absent key is missing here; null goes on to the reader, unlike in optional().
  if (!v) return fail(a.missing(key));
  auto r = read(*v);
  if (!r) return fail(a.invalid(key, r.error()));
  return r;
}

// An optional one: a missing key or null is absent.
template <typename T, typename Read>
Result<std::optional<T>> optional(const Args& a, const json* v, std::string_view key, Read read) {
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = read(*v);
  if (!r) return fail(a.invalid(key, r.error()));
  return std::optional<T>(std::move(*r));
}

}  // namespace

Result<std::string> Args::text(std::string_view key) const {
  return required<std::string>(*this, find(key), key, json_as_string);
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  return optional<std::string>(*this, find(key), key, json_as_string);
}

Result<double> Args::number(std::string_view key) const {
  return required<double>(*this, find(key), key, json_as_f64);
}

Result<std::optional<double>> Args::opt_number(std::string_view key) const {
  return optional<double>(*this, find(key), key, json_as_f64);
}

Result<bool> Args::boolean(std::string_view key) const {
  return required<bool>(*this, find(key), key, json_as_bool);
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  return required<std::uint64_t>(*this, find(key), key, json_as_u64);
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  return required<std::int64_t>(*this, find(key), key, json_as_i64);
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
  // The lambda gives json_as_int the one-argument form that required() expects.
  return required<std::uint32_t>(
      *this, find(key), key, [](const json& v) { return json_as_int<std::uint32_t>(v, "u32"); });
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  const json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_array()) return fail(invalid(key, json_invalid_type(*v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& e : *v) {
    auto r = json_as_string(e);
    // One bad element fails the whole list, while an empty array is a valid empty result.
    if (!r) return fail(invalid(key, r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

void Dispatcher::set_async_runner(std::function<void(std::function<void()>)> runner) {
  std::lock_guard lk(mu_);
  runner_ = std::move(runner);
}

void Dispatcher::add_handler(std::string name, Runs runs, Handler handler) {
  std::lock_guard lk(mu_);
  // Registering a name again replaces its earlier handler.
  table_[std::move(name)] = Entry{runs, std::move(handler)};
}

bool Dispatcher::has(std::string_view name) const {
  std::lock_guard lk(mu_);
  return table_.count(std::string(name)) != 0;
}

void Dispatcher::dispatch(const std::string& name, const json& args, Reply reply) {
  Entry entry;
  std::function<void(std::function<void()>)> runner;
  {
    std::lock_guard lk(mu_);
    auto it = table_.find(name);
    if (it == table_.end()) {
      reply(fail(command_not_found_text(name)));
      return;
    }
    // Handler and runner are copied out so that the handler runs without the mutex: it may call
    // the dispatcher itself, and a new registration cannot destroy it while it runs.
    entry = it->second;
    runner = runner_;
  }
  // Without a runner, Async commands also run here, and the reply comes before dispatch returns.
  if (entry.runs == Runs::EventLoop || !runner) {
    Args a(name, args);
    reply(entry.handler(a));
    return;
  }
  // Args keeps only a reference to the JSON, so the task owns a copy; the caller's object may be
  // gone by the time it runs.
  runner([name, args, handler = entry.handler, reply = std::move(reply)] {
    Args a(name, args);
    reply(handler(a));
  });
}

Result<Answer> Dispatcher::call(const std::string& name, const json& args) {
  std::promise<Result<Answer>> p;
  auto f = p.get_future();
  // Reply is a std::function, which needs a copyable callable, and a promise can only be moved;
  // the shared pointer bridges the two.
  auto shared = std::make_shared<std::promise<Result<Answer>>>(std::move(p));
  dispatch(name, args, [shared](Result<Answer> r) { shared->set_value(std::move(r)); });
  // Blocks until the reply has been given, so an Async command needs a runner that can make
  // progress while this thread waits.
  return f.get();
}

}  // namespace vantle::host
