#pragma once
// A loopback sync service for tests: the account endpoints under /v1/, the
// exchange /v1/sync and the long poll /v1/wait, kept in memory. It records
// every request and takes scripted faults (statuses, stalls, broken bodies)
// and state changes (new epochs, revoked tokens, limits).
//
// Plain http on 127.0.0.1 with a free port; starts in the constructor and
// stops in the destructor, so parallel test runs never share it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vantle::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: raw path and query
  std::map<std::string, std::string> query;
  std::optional<std::string> authorization;  // the header, when present
  std::optional<std::string> content_type;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
};

// A scripted fault for requests that match `method` (empty: any) and `path`
// (exact; a trailing "*" matches a prefix). Applied `times` times (-1: always).
struct Fault {
  std::string method;
  std::string path;
  int times = 1;
  // Wait this long before doing anything else (a silent server).
  std::chrono::milliseconds delay{0};
  // Answer with this instead of the real handling (status 0: handle normally).
  std::optional<Reply> reply;
  // Send the status line, headers and only this much of the body, then go silent.
  std::optional<std::string> partial_body;
  // Handle the request for real first (an upload is stored), then answer
  // as above: a store whose answer is lost, fails or comes too late.
  bool after_handling = false;
  // Only exchanges that upload at least this many changes match.
  std::size_t min_changes = 0;
};

// Builders for the usual faults (method empty: any method).
Fault answer_with(std::string path, Reply reply, std::string method = "");
Fault stall(std::string path, std::chrono::milliseconds delay, std::string method = "");
Fault cut_body(std::string path, Reply head, std::string partial, std::string method = "");
// An exchange of at least `min_changes` uploads is stored, then answered
// with `reply` (a 500, say) instead of its real answer.
Fault stored_then(Reply reply, std::size_t min_changes = 1);
// The same, with the real answer held back for `delay` (past the client's limit).
Fault stored_then_silent(std::chrono::milliseconds delay, std::size_t min_changes = 1);

// How the exchange treats an upload made against an older revision than
// the one it holds for the record.
enum class StaleUploads {
  LastWriterWins,  // stores it as the newest version
  Refuse,          // refuses the whole request: 400, code "stale"
};

class SyncServer {
 public:
  SyncServer();
  ~SyncServer();
  SyncServer(const SyncServer&) = delete;
  SyncServer& operator=(const SyncServer&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // ---- Knobs
  void set_registration(
      std::string mode);  // the `registration` of /v1/info ("", "invite", "closed", ...)
  void add_invite(std::string code);     // one-time invitation codes
  void set_max_devices(std::int64_t n);  // default 5
  void set_max_bytes(std::int64_t n);    // default 100 MiB
  void set_max_blob(std::size_t chars);  // larger blobs are refused with 400; default 524288
  void set_page_size(std::size_t n);     // changes per /v1/sync answer; default 500
  void set_wait_hold(
      std::chrono::milliseconds d);  // how long /v1/wait holds an idle poll; default 20 s
  // After this many refused sign-in or recovery attempts for one address,
  // further attempts get 429 with the text below (0: no limit, the default).
  void set_attempt_limit(int failures);
  void set_stale_uploads(StaleUploads policy);  // default LastWriterWins
  static constexpr std::string_view kStaleText = "Stale revision";
  static constexpr std::string_view kRateLimitText =
      "Too many attempts — try again in a few minutes";
  void add_fault(Fault f);
  void clear_faults();
  // Runs before the built-in handling; a returned reply is the answer.
  void set_override(std::function<std::optional<Reply>(const RecordedRequest&)> fn);

  // ---- Account state
  // Replaces the account's data set: new epoch, empty change stream.
  void replace_data_set(std::string_view email);
  // Sets the epoch reported for the account (nullopt: answers carry null).
  void set_epoch(std::string_view email, std::optional<std::string> epoch);
  std::optional<std::string> epoch(std::string_view email) const;
  std::int64_t head_cursor(std::string_view email) const;
  // Adds a change as if another device had sent it; returns its revision.
  std::int64_t inject_change(std::string_view email, const json& change,
                             std::string_view device_id);
  // Latest stored change of every record, in stream order.
  std::vector<json> stored_changes(std::string_view email) const;
  bool has_account(std::string_view email) const;
  // The stored account as the service keeps it (auth, kdf, vault_key, ...).
  json account(std::string_view email) const;
  // Refuses the token from now on (as after a revocation elsewhere).
  void expire_token(std::string_view token);
  std::vector<std::string> tokens(std::string_view email) const;

  // ---- Recorder
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Bytes of the answer bodies the service wrote to `path` since the last clear_requests.
  std::size_t answer_bytes_to(std::string_view path) const;
  // Waits until at least n requests to `path` have been recorded.
  bool wait_for_requests(std::string_view path, std::size_t n,
                         std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantle::test
