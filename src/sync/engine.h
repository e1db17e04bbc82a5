#pragma once
// The record exchange: the sync pass (full download, batched upload, epochs),
// the worker and waiter threads of one session generation, and what a pass
// reports afterwards (status, "sync-status" / "sync-changed", synced
// settings).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/client.h"
#include "sync/merge.h"
#include "sync/secret_store.h"
#include "sync/service.h"
#include "sync/sync_state.h"

namespace vantle::sync {

struct EngineOptions {
  std::chrono::milliseconds debounce{800};
  std::chrono::milliseconds idle_wait{300'000};
  std::chrono::milliseconds backoff_start{5'000};
  std::chrono::milliseconds backoff_max{120'000};
  // A full download stops (and the pass fails) past these bounds, so a
  // service that keeps answering "more" cannot hold the pass lock for ever.
  std::size_t max_full_pages = 2'000;
  std::uint64_t max_full_bytes = 256ull << 20;
  ClientOptions client;
};

inline constexpr std::size_t kStartBudget = 262'144;
inline constexpr std::size_t kMaxBlobChars = 524'288;
inline constexpr std::size_t kMaxBatch = 1'000;
inline constexpr int kMaxExchanges = 50;

struct SyncResp {
  std::int64_t cursor = 0;
  std::vector<Change> changes;
  std::optional<std::string> epoch;
  bool more = false;
};
Result<SyncResp> read_sync_resp(const json& v);

// POST /v1/sync. Failures: the transport text; "auth:" + text for 401;
// "record:" + text for 400 and 507; the parse text for an unreadable answer.
// `status` receives the answer's HTTP status (0 without one).
Result<SyncResp> post_sync(SyncClient& client, std::int64_t cursor,
                           const std::vector<Change>& changes,
                           const std::optional<std::string>& epoch,
                           std::uint16_t* status = nullptr);

// Local live records not yet exchanged whose content (without `order`)
// equals a downloaded record of another id, per collection (first match).
DuplicatesMap detect_duplicates(const Key32& vault, const std::vector<Change>& downloaded,
                                const LocalRecords& local, const SyncState& state);

// The outgoing list of one exchange: every record whose version was not
// exchanged yet, sealed, sorted by collection and id.
std::vector<Change> build_outgoing(const LocalRecords& local, const SyncState& state,
                                   const Key32& vault, const std::string& device_id,
                                   const SyncSecretStore& secrets);

// The upload cost of a change: 64 + blob, id and collection lengths.
std::size_t change_cost(const Change& c);

class SyncEngine {
 public:
  explicit SyncEngine(SyncService& svc, EngineOptions options = {});
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // Becomes the service's engine: start_sync_threads starts our threads.
  void attach();

  struct PassOutcome {
    bool ran = false;                  // false: an early return (no session, other folder, bad key)
    std::optional<std::string> error;  // the text a failed pass ended with
    std::set<std::string> changed;     // collections the pass changed
    std::size_t refusals = 0;          // uploads the service did not take
    std::size_t state_saves = 0;       // writes of sync-state.json
  };
  // One pass under the pass lock, with its status, events and log.
  PassOutcome run_pass();

  // The worker and the waiter for one generation (detached threads).
  void start_threads(std::uint64_t generation);
  // Ends this engine's threads: a new generation, then waits for them.
  void stop_threads(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int live_threads() const { return live_->load(); }

  SyncSecretStore& secrets() { return secrets_; }

 private:
  struct PassResult {
    std::set<std::string> changed;
    std::uint64_t issues = 0;  // as the pass saved them in the sync state
    bool storage_full = false;
    std::size_t refusals = 0;
    std::size_t state_saves = 0;
  };
  struct PassWork;
  Status pass_body(const SessionData& session, const Key32& vault, PassResult& out);
  Status exchanges(PassWork& w, SyncClient& client);
  Result<LocalRecords> load_local(const std::filesystem::path& profile);
  void after_failure(const std::string& text);
  void after_success(const PassResult& result);
  void end_sync_session(const std::string& text);
  void mark_syncing();
  // A pass from the threads, held back while earlier ones kept failing.
  void paced_pass(std::uint64_t gen);
  void worker(std::uint64_t gen);
  void waiter(std::uint64_t gen);
  // Sleeps, waking early when the generation moves on.
  void nap(std::chrono::milliseconds d, std::uint64_t gen);

  SyncService& svc_;
  EngineOptions opt_;
  SyncSecretStore secrets_;
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
  std::mutex nap_mu_;
  std::condition_variable nap_cv_;
  std::mutex pace_mu_;
  std::chrono::steady_clock::time_point next_pass_{};  // under pace_mu_
  std::chrono::milliseconds pass_backoff_{0};          // under pace_mu_
};

}  // namespace vantle::sync
