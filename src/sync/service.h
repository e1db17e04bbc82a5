#pragma once
// The sync block of the running program: the status the page shows, the
// session generation, the pass request flag and the pass lock, the
// revocation queue, and the seam where the record exchange plugs in.
// One SyncService per process (the module owns it); tests make their own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "sync/identity.h"
#include "sync/session.h"
#include "util/json.h"

namespace vantle::sync {

// The address used while neither a session nor the syncServer setting names one.
inline constexpr std::string_view kDefaultSyncServer = "https://sync.vantle.app";

struct SyncStatus {
  bool loggedIn = false;
  bool localProfile = true;
  bool hasConflicts = false;
  std::string email;
  bool available = false;
  std::string state = "idle";  // "syncing", "idle", "error" or "offline"
  std::optional<std::int64_t> lastSync;
  std::optional<std::string> error;
  bool operator==(const SyncStatus&) const = default;
};

ordered_json status_json(const SyncStatus& s);

struct SyncControl {
  std::mutex status_mu;
  SyncStatus status;  // under status_mu
  std::atomic<std::uint64_t> generation{0};
  std::mutex pending_mu;
  std::condition_variable wake;
  bool pending = false;  // under pending_mu
  // Held for the whole of every pass, and by sign-in, sign-out and the import.
  std::mutex pass_lock;

  void request_pass();
};

class SyncService {
 public:
  // Starts the record exchange's threads for one session generation.
  using EngineStarter = std::function<void(SyncService&, std::uint64_t generation)>;

  explicit SyncService(host::Host& h);

  host::Host& host() { return host_; }
  platform::Credentials* credentials() { return host_.platform().credentials; }
  SyncControl& control() { return *control_; }
  RevocationQueue& revocations() { return revocations_; }

  void set_engine_starter(EngineStarter fn);

  const std::filesystem::path& data_dir() const { return host_.paths().data_dir; }
  const std::filesystem::path& profile_dir() const { return host_.paths().profile_dir; }
  bool local_profile() const;
  bool has_conflicts() const;
  std::filesystem::path account_folder(std::string_view server, std::string_view email) const;

  // The server of the stored session while its account folder is the active
  // profile, else the syncServer setting, else the built-in address.
  std::optional<std::string> server_url();
  // What sync_status answers.
  SyncStatus status();
  // Whether the page shows the sync section for a status.
  bool available(const SyncStatus& s);
  // Copies the status block with the computed flags refreshed and emits "sync-status".
  void emit_status();

  // Nothing without a stored signed-in session; else a new generation with
  // the status marked signed in and the engine's threads started.
  void start_sync_threads();

  // Who this PC is towards the service: the data directory's device id.
  DeviceIdentity device();

  // The program starts again (into the profile the stored session names).
  void request_restart();

 private:
  host::Host& host_;
  // Shared with the save hook, which may outlive a test's service.
  std::shared_ptr<SyncControl> control_ = std::make_shared<SyncControl>();
  RevocationQueue revocations_;
  std::mutex engine_mu_;
  EngineStarter engine_;
};

}  // namespace vantle::sync
