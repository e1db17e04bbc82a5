#pragma once
// The command dispatcher: one table from command name to handler. Each
// module registers its own commands. Matching is exact (byte for byte).
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "util/json.h"
#include "util/result.h"

namespace vantle::host {

// Reads one command's JSON arguments, one key at a time. The first failure is
// the answer of the whole call ("invalid args `key` for command `cmd`: ...").
class Args {
 public:
  Args(std::string cmd, const json& obj) : cmd_(std::move(cmd)), obj_(obj) {}

  const std::string& command() const { return cmd_; }
  const json& object() const { return obj_; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<double>> opt_number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // A required value of any JSON type, for the record readers.
  Result<json> value(std::string_view key) const;

  // A record argument read by its Part's reader; the reader's error text
  // becomes the reason of the "invalid args" text.
  template <typename T, typename Reader>
  Result<T> record(std::string_view key, Reader&& reader) const {
    auto v = value(key);
    if (!v) return fail(v.error());
    Result<T> r = reader(*v);
    if (!r) return fail(invalid(key, r.error()));
    return r;
  }

  std::string invalid(std::string_view key, std::string_view reason) const;
  std::string missing(std::string_view key) const;

 private:
  const json* find(std::string_view key) const;
  std::string cmd_;
  const json& obj_;
};

enum class Runs { EventLoop, Async };

// Answers keep the key order they were built in, through the bridge to the
// page.
using Answer = ordered_json;
// A handler keeps whatever state it needs in its own capture (its module).
using Handler = std::function<Result<Answer>(const Args&)>;
using Reply = std::function<void(Result<Answer>)>;

// A handler's own return type must be Result<Answer>: a Result<json> would
// convert silently, its objects already sorted by key.
template <typename F, typename... A>
concept AnswersInOrder = std::is_same_v<std::invoke_result_t<F&, A...>, Result<Answer>>;

class Dispatcher {
 public:
  // Async commands run on this runner (the program's thread pool); tests may run them inline.
  void set_async_runner(std::function<void(std::function<void()>)> runner);

  template <AnswersInOrder<const Args&> F>
  void add(std::string name, Runs runs, F handler) {
    add_handler(std::move(name), runs, Handler(std::move(handler)));
  }
  bool has(std::string_view name) const;

  // Answers exactly once through `reply`. Unknown names get "Command {} not found".
  void dispatch(const std::string& name, const json& args, Reply reply);

  // Blocking helper for tests and the control socket: waits for the answer.
  Result<Answer> call(const std::string& name, const json& args);

 private:
  void add_handler(std::string name, Runs runs, Handler handler);
  struct Entry {
    Runs runs;
    Handler handler;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> table_;
  std::function<void(std::function<void()>)> runner_;
};

std::string command_not_found_text(std::string_view name);

}  // namespace vantle::host
