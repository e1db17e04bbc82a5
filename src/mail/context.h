#pragma once
// The mail module's shared state: the host it runs in, the unread cache, the
// new-mail marks, the refresh request, the running IDLE watchers and the
// locks between them. One instance lives as long as the module; its threads
// hold it through a shared_ptr.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "mail/imap_session.h"
#include "mail/unread.h"

namespace vantle::mail {

// Time as the poller and the watchers see it. Tests swap in a clock whose
// sleeps return at once and are recorded.
class MailClock {
 public:
  virtual ~MailClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Sleeps, or returns early once the context is stopping.
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

struct MailTiming {
  std::chrono::milliseconds first_pass{5000};    // the poller's first pass after its start
  std::chrono::milliseconds tick{2000};          // how often the poller looks for a request
  std::chrono::milliseconds idle_wait{1140000};  // one IDLE read
  std::chrono::seconds retry_first{30};          // a watcher's first wait after a failure
  std::chrono::seconds retry_cap{300};           // the next wait is twice min(wait, cap)
};

// The cached unread state of one mailbox.
struct InboxEntry {
  std::string account_id;
  std::string origin;  // mailbox_origin it was fetched for; "" when the server or login was invalid
  std::uint32_t unseen = 0;
  std::vector<InboxItem> items;
  std::optional<std::string> error;
  std::int64_t checked_at = 0;
};

// The new-mail mark of one mailbox.
struct MailSeen {
  std::string origin;
  std::uint32_t uid_validity = 0;
  std::uint32_t highest_uid = 0;
};

template <typename T>
struct Locked {
  mutable std::mutex mu;
  T value{};
};

struct MailContext : std::enable_shared_from_this<MailContext> {
  MailContext(host::Host& h, std::shared_ptr<MailClock> c = nullptr);

  host::Host& host;
  std::shared_ptr<MailClock> clock;
  MailTiming timing;
  SessionOptions session;  // time-outs of every IMAP session

  // Short sections that change mailboxes, passwords, the cache or the marks.
  // Never held across a network round trip, so nothing waits on a slow server
  // behind it (a deletion in particular).
  std::mutex mail_lock;
  // One refresh at a time (held during its fetch), and one save or password
  // change at a time (held during its login test).
  std::mutex refresh_lock;
  std::mutex change_lock;

  Locked<std::map<std::string, InboxEntry>> unread_cache;
  Locked<std::map<std::string, MailSeen>> mail_seen;
  Locked<std::optional<std::chrono::steady_clock::time_point>> refresh_request;
  Locked<std::set<std::string>> watchers;

  // Set when the module stops: threads end at their next look.
  std::atomic<bool> stopping{false};
  std::mutex wake_mu;
  std::condition_variable wake;  // stop and refresh requests
  std::atomic<int> threads{0};   // poller and watchers still running

  std::filesystem::path folder() const { return host.paths().profile_dir; }
  void stop();
  void thread_ended();
  // Tests: waits until every thread of this context has ended.
  bool wait_threads(std::chrono::milliseconds limit);
};

}  // namespace vantle::mail
