#pragma once
// The stored sync session and the tokens still to be revoked, both kept in
// the credential store ("Vantle Sync"), never in a file. The revocation
// queue is worked off by one long-lived thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::sync {

struct SessionData {
  std::string server;  // trimmed, no trailing "/"
  std::string email;   // trimmed, lower case
  std::string token;   // empty: the service ended the session
  std::string vault;   // the 32-byte vault key, padded Base64
  bool operator==(const SessionData&) const = default;
};

// Compact JSON, keys server, email, token, vault.
std::string session_text(const SessionData& s);
// All four keys required as texts, others ignored, nothing but white space after the object.
std::optional<SessionData> parse_session_text(std::string_view text);

// The stored session whatever its token; none on any failure. Never logs.
std::optional<SessionData> read_session_entry(platform::Credentials* store);
// The one test of "signed in": as above, but an empty token is no session.
std::optional<SessionData> load_sync_session(platform::Credentials* store);
Status write_session_data(platform::Credentials* store, const SessionData& s);
// A missing entry counts as deleted.
Status delete_session_entry(platform::Credentials* store);

struct Revocation {
  std::string server;
  std::string token;
  bool operator==(const Revocation&) const = default;
};

std::string revocations_text(const std::vector<Revocation>& list);
// One bad element makes the whole list unreadable.
Result<std::vector<Revocation>> parse_revocations_text(std::string_view text);

// The pending tokens. The lock is held around every read-modify-write of the
// entry and never while a request is on the network.
class RevocationQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Sends one revocation; true when it is finished (success, or the service
  // no longer knows the token).
  using Sender = std::function<bool(const Revocation&)>;

  // The store is looked up on each use: the module exists before the platform is wired.
  explicit RevocationQueue(std::function<platform::Credentials*()> store)
      : store_(std::move(store)) {}

  // Appends the session's token unless it is queued already; the list is
  // written back either way. A list that cannot be read is never overwritten.
  Status queue(const SessionData& session);
  Result<std::vector<Revocation>> pending();

  // One cycle: every element that is due is sent once; finished ones leave
  // the list. A failing element waits 30 s, then twice as long after every
  // further failure, at most an hour; it stays queued until it succeeds.
  void run_cycle(const Sender& send, Clock::time_point now);
  // When the element with this token will next be tried (tests).
  std::optional<Clock::time_point> next_try(const std::string& token) const;

  static constexpr std::chrono::seconds kCycle{30};
  static constexpr std::chrono::seconds kMaxBackoff{3600};

 private:
  struct Backoff {
    Clock::time_point next;
    std::chrono::seconds delay{0};
  };
  std::function<platform::Credentials*()> store_;
  std::mutex lock_;  // the revocation lock
  mutable std::mutex backoff_mu_;
  std::map<std::string, Backoff> backoff_;  // by token
};

// POST /v1/logout with the element's token; finished on success or 401.
bool send_revocation(const Revocation& r);

}  // namespace vantle::sync
