#pragma once
// One short-lived, blocking IMAP session over implicit TLS: resolve, connect
// (every address in turn), verify the server certificate and name, log in,
// EXAMINE INBOX, run commands, IDLE, LOGOUT. Every blocking step waits at
// most `step`, and the whole session at most `overall`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_host.h"
#include "mail/imap_protocol.h"
#include "util/result.h"

namespace vantle::mail {

struct SessionStats {
  std::uint64_t bytes_read = 0;     // IMAP bytes received (after TLS)
  std::uint64_t bytes_written = 0;  // IMAP bytes sent
};

struct SessionOptions {
  std::chrono::milliseconds step{20000};  // connect, each read, each write
  std::chrono::milliseconds overall{
      180000};                    // the whole session, so a trickling server cannot hold on
  SessionStats* stats = nullptr;  // accumulated when given
  // Untagged responses one command may read (kept or not) and keep: a server
  // that floods a command with them gets "The server response is too large".
  std::size_t max_untagged = 1000000;
  std::size_t max_kept = 10000;
  // Tests only: IP addresses to use instead of the system resolver's answer.
  std::function<std::vector<std::string>(const std::string& host)> resolve_for_test;
};

struct MailboxStatus {
  std::optional<std::uint32_t> uid_validity;
  std::uint32_t exists = 0;
};

struct CommandResult {
  std::vector<ImapResponse> untagged;
  ImapResponse done;  // the tagged OK
};

// What one command gathers. `keep`: names of the untagged responses it needs
// (others are read and dropped); nothing keeps them all. `max_bytes`: what
// the responses it keeps may add up to, literals included.
struct CommandLimits {
  std::optional<std::vector<std::string>> keep;
  std::uint64_t max_bytes = 40u << 20;
};

// One argument of a command: sent as an atom, a quoted string, or a literal
// when it has 8-bit characters.
struct CommandArg {
  std::string text;
  bool atom = false;
};

class ImapSession {
 public:
  struct Impl;
  explicit ImapSession(std::unique_ptr<Impl> impl);
  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  // Sends "<tag> <command>" and reads up to its tagged completion. A NO or
  // BAD answer, a broken stream or a time-out is an error text.
  Result<CommandResult> command(std::string_view command, const CommandLimits& limits = {});
  Result<CommandResult> command(std::string_view verb, const std::vector<CommandArg>& args,
                                const CommandLimits& limits = {});

  // IDLE: start (the answer must be a "+" continuation), wait for one server
  // line other than "* OK Still here", end with DONE. The whole wait lasts at
  // most `timeout`, however the server dribbles its bytes; then it is Quiet.
  enum class IdleEvent { Changed, Quiet };
  Status idle_start();
  Result<IdleEvent> idle_wait(std::chrono::milliseconds timeout);
  Status idle_done();

  // Replaces the per-step time-out (20 s by default).
  void set_step_timeout(std::chrono::milliseconds step);

 private:
  std::unique_ptr<Impl> impl_;
};

// Resolves, connects, secures and logs in. Texts: the host/user/password
// checks, "Server {} not found: {}", "Server not found", "No connection: {}",
// "TLS: {}", the greeting's failure, "Sign-in failed: {}". The password never
// appears in any text.
Result<std::unique_ptr<ImapSession>> mail_connect(const ImapAccount& account,
                                                  std::string_view password,
                                                  const SessionOptions& options = {});

// EXAMINE "INBOX": read-only, so no flag changes through the mailbox state.
Result<MailboxStatus> mail_examine_inbox(ImapSession& session);

// LOGOUT; the result does not matter to any caller.
void mail_logout(ImapSession& session);

}  // namespace vantle::mail
