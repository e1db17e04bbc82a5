#pragma once
// Self-update as one object: the update commands, the background feed check
// and the status keys. The module wraps one; tests build one with their own
// facts (running version, install kind, paths, key, timings).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/system.h"
#include "host/host.h"
#include "update/http_get.h"
#include "update/local_builds.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::update {

struct Facts {
  std::string running_version;
  std::function<std::string()> install_kind;
  std::function<Result<std::filesystem::path>()> current_exe;
  config::sys::EnvFn env;
  std::function<std::string()> pubkey;  // the updater public key in force
  std::function<long long()> pid;
  std::string platform;  // manifest key
  std::chrono::milliseconds first_check{60'000};
  std::chrono::milliseconds check_interval{3'600'000};
  std::chrono::milliseconds exit_delay{300};
  GetOptions feed_get;
  GetOptions download_get;
  std::function<std::string(std::size_t)> random_hex;
};

// The program's own facts.
Facts default_facts();

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(host::Host& h, Facts f);

  Result<ordered_json> update_info();
  Result<ordered_json> check_update();
  Result<ordered_json> install_update();
  Result<ordered_json> apply_local_update();
  Result<ordered_json> pick_update_source();

  // updateAvailable, updateChannel ("local" or "feed") and updateVersion.
  void add_status(ordered_json& out) const;
  std::optional<std::string> found_version() const;

  // One pass of the background check (store the result, emit on change).
  void background_check();
  // The hourly loop on a thread of its own; stop() ends it at its next wait.
  void start_background();
  void stop();

 private:
  std::string effective_feed() const;
  std::filesystem::path update_error_file() const;
  Result<std::filesystem::path> make_update_folder() const;
  // Starts what puts the verified release file in place once the program ends.
  Status hand_over(const std::filesystem::path& copy, const VerifiedInstaller& verified,
                   bool from_feed);

  host::Host& host_;
  Facts facts_;
  mutable std::mutex status_mu_;
  std::optional<std::string> found_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace vantle::update
