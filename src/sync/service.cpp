/*
 * Answers and emits the sync status, picks the server address and starts the record exchange for a
 * stored session. The status lives in one control block under status_mu, while the flags read from
 * disk or the credential store are worked out outside that lock. Starting raises the generation,
 * marks the status signed in, hooks record saves to the pass request and then calls the engine
 * starter, which has to be set beforehand for an exchange to begin.
 */
#include "sync/service.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config.h"
#include "records/store.h"
#include "records/unicode.h"

namespace vantle::sync {

namespace fs = std::filesystem;

ordered_json status_json(const SyncStatus& s) {
  ordered_json j;
  j["loggedIn"] = s.loggedIn;
  j["localProfile"] = s.localProfile;
  j["hasConflicts"] = s.hasConflicts;
  j["email"] = s.email;
  j["available"] = s.available;
  j["state"] = s.state;
  // An unset time or error becomes null, so the key is there either way.
  j["lastSync"] = s.lastSync ? ordered_json(*s.lastSync) : ordered_json(nullptr);
  j["error"] = s.error ? ordered_json(*s.error) : ordered_json(nullptr);
  return j;
}

void SyncControl::request_pass() {
  {
    // The flag changes under the mutex so that a waiter testing it there cannot miss the wake
    // between its test and its wait. Repeated requests merge into the one flag.
    std::lock_guard lk(pending_mu);
    pending = true;
  }
  wake.notify_all();
}

SyncService::SyncService(host::Host& h)
    : host_(h), revocations_([this] { return host_.platform().credentials; }) {}

void SyncService::set_engine_starter(EngineStarter fn) {
  std::lock_guard lk(engine_mu_);
  engine_ = std::move(fn);
}

namespace {
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // This compares the real folders, but gives false with an error when one is missing. The
  // normalised text then decides, so "/a/./b" still matches "/a/b".
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}
}  // namespace

bool SyncService::local_profile() const {
  return same_path(data_dir(), profile_dir());
}

bool SyncService::has_conflicts() const {
  std::error_code ec;
  return fs::is_directory(profile_dir() / "sync-conflicts", ec);
}

fs::path SyncService::account_folder(std::string_view server, std::string_view email) const {
  return data_dir() / "accounts" / account_folder_id(server, email);
}

std::optional<std::string> SyncService::server_url() {
  std::string candidate;
  auto s = read_session_entry(credentials());
  // The token is not looked at, so a session with an empty token still names its server.
  if (s && same_path(account_folder(s->server, s->email), profile_dir())) {
    candidate = s->server;
  } else {
    candidate = records::trim_unicode(host_.config().syncServer);
    if (candidate.empty()) candidate = std::string(kDefaultSyncServer);
  }
  candidate = normalize_server_address(candidate);
  // An address that normalises to nothing yields none; the default stands in only for a blank
  // setting.
  if (candidate.empty()) return std::nullopt;
  return candidate;
}

bool SyncService::available(const SyncStatus& s) {
  return s.loggedIn || server_url().has_value() || !s.localProfile;
}

SyncStatus SyncService::status() {
  SyncStatus out;
  {
    std::lock_guard lk(control_->status_mu);
    out.loggedIn = control_->status.loggedIn;
    out.email = control_->status.email;
    out.state = control_->status.state;
    out.lastSync = control_->status.lastSync;
    out.error = control_->status.error;
  }
  // Must come before available(), which reads this flag; its default of true would hide an account
  // profile.
  out.localProfile = local_profile();
  out.available = available(out);
  out.hasConflicts = has_conflicts();
  return out;
}

// The event carries what sync_status would answer, in the same key order:
// the page takes it whole, and an event saying "unavailable" would hide
// the sync section while a pass runs or fails.
void SyncService::emit_status() {
  SyncStatus copy;
  bool local = local_profile();
  bool conflicts = has_conflicts();
  {
    std::lock_guard lk(control_->status_mu);
    control_->status.localProfile = local;
    control_->status.hasConflicts = conflicts;
    copy = control_->status;
  }
  // Worked out on the copy, after the lock is released, since it may read the credential store.
  copy.available = available(copy);
  host_.emit("sync-status", status_json(copy));
}

void SyncService::start_sync_threads() {
  auto session = load_sync_session(credentials());
  if (!session) return;
  std::uint64_t gen = ++control_->generation;
  {
    std::lock_guard lk(control_->status_mu);
    control_->status.loggedIn = true;
    control_->status.email = session->email;
  }
  // The slot takes the first hook of the process and keeps it.
  records::install_save_hook([weak = std::weak_ptr<SyncControl>(control_)] {
    if (auto c = weak.lock()) c->request_pass();
  });
  EngineStarter engine;
  {
    std::lock_guard lk(engine_mu_);
    // Copied out so that the starter runs without engine_mu_ held and may itself set a new one.
    engine = engine_;
  }
  if (engine) engine(*this, gen);
}

namespace {
// An unreadable file, bad JSON or a deviceId that is not a string all give an empty id.
std::string device_id_in(const fs::path& state_file) {
  std::ifstream in(state_file, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = parse_json(ss.str());
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("deviceId");
  if (it == doc->end() || !it->is_string()) return {};
  return it->get<std::string>();
}
}  // namespace

DeviceIdentity SyncService::device() {
  // The profile's state.json carries the same id (the set-up copies it there).
  return device_identity(device_id_in(data_dir() / "state.json"),
                         device_id_in(host_.paths().state_file));
}

void SyncService::request_restart() {
  if (auto* app = host_.platform().app) app->restart();
}

}  // namespace vantle::sync
