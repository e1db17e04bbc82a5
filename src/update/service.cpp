/*
 * Carries out the update commands and keeps the background feed check running. Both install paths
 * follow the same order: make a private update folder, put a verified copy of the release in it,
 * start the process that takes over through `hand_over`, and then ask the host to exit. A failure
 * on the way removes the folder and leaves the program running. The background thread stores the
 * version it found under `status_mu_`, where the status call reads it; `stop_mu_` and its
 * condition variable only serve to end the loop.
 */
#include "update/service.h"

#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "config/config.h"
#include "config/paths.h"
#include "records/unicode.h"
#include "update/feed.h"
#include "update/local_builds.h"
#include "update/minisign.h"
#include "update/module.h"
#include "update/release.h"
#include "update/swap.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/os.h"
#include "util/random.h"
#include "util/tr.h"

#ifndef VANTLE_VERSION
#define VANTLE_VERSION "0.0.0"
#endif

namespace vantle::update {
namespace fs = std::filesystem;

namespace {

const ordered_json kNull = nullptr;
// update-error.txt holds one message written by the swap script.
constexpr std::size_t kMaxErrorFileBytes = 64 << 10;

// Invalid UTF-8 is replaced during the dump, and parsing gives the cleaned string back. Without
// this, a path with such bytes would make the JSON library throw when the reply is serialised.
std::string lossy(const std::string& s) {
  return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

// Errors are ignored, so a failed cleanup never hides the error being reported. A folder that is
// already gone is fine.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

Facts default_facts() {
  Facts f;
  f.running_version = VANTLE_VERSION;
  f.install_kind = [] { return config::install_kind(); };
  f.current_exe = [] { return config::current_exe_path(); };
  f.env = config::sys::process_env();
  f.pubkey = [] { return updater_pubkey(); };
  f.pid = [] { return os::process_id(); };
  f.platform = std::string(platform_key());
  f.feed_get.max_bytes = 1 << 20;
  // 512 << 20 is 536,870,912 bytes (512 MiB); the feed limit above is 1 MiB.
  f.download_get.max_bytes = std::size_t(512) << 20;
  // A manifest is read in a minute or not at all; an installer gets half an hour.
  f.feed_get.total_timeout = std::chrono::minutes(1);
  f.download_get.total_timeout = std::chrono::minutes(30);
  f.random_hex = [](std::size_t n) { return vantle::random_hex(n); };
  return f;
}

Service::Service(host::Host& h, Facts f) : host_(h), facts_(std::move(f)) {}

std::string Service::effective_feed() const {
  std::string feed = records::trim_unicode(host_.config().updateFeed);
  return feed.empty() ? std::string(config::kDefaultUpdateFeed) : feed;
}

fs::path Service::update_error_file() const {
  return host_.paths().profile_dir / "update-error.txt";
}

// Reports local state only and makes no feed request. An error file that cannot be read or is not
// UTF-8 leaves `lastError` null.
Result<ordered_json> Service::update_info() {
  config::Config cfg = host_.config();
  std::string kind = facts_.install_kind();
  auto local = newest_local_build(cfg.updateSource, facts_.running_version, kind);
  ordered_json last_error = kNull;
  if (auto text = os::read_regular_file(update_error_file(), kMaxErrorFileBytes);
      text && is_utf8(*text))
    last_error = *text;
  ordered_json out = ordered_json::object();
  out["version"] = facts_.running_version;
  out["kind"] = kind;
  out["feed"] = effective_feed();
  out["source"] = cfg.updateSource;
  out["local"] = local ? ordered_json(local->version) : kNull;
  out["lastError"] = last_error;
  return out;
}

namespace {

// The updater for this copy: refused for managed installs and bad addresses.
Result<UpdaterSettings> build_updater(const Facts& facts, const std::string& feed) {
  if (facts.install_kind() == "managed") return fail(config::managed_install_text());
  UpdaterSettings s;
  s.feed_url = VANTLE_TRY(feed_address(feed));
  s.pubkey = facts.pubkey();
  s.running_version = facts.running_version;
  s.target = facts.platform;
  s.feed_get = facts.feed_get;
  s.download_get = facts.download_get;
  return s;
}

std::string check_failure(std::string_view detail) {
  return fmt::format(
      fmt::runtime(tr("Не удалось проверить обновления: {}", "Could not check for updates: {}")),
      detail);
}

std::string install_failure(std::string_view detail) {
  return fmt::format(
      fmt::runtime(tr("Обновление не установилось: {}", "The update was not installed: {}")),
      detail);
}

}  // namespace

// Null means that there is no update, which is not an error. Only failures of the check itself get
// the "could not check" wording; a refusal from `build_updater` is passed on as it is.
Result<ordered_json> Service::check_update() {
  auto s = VANTLE_TRY(build_updater(facts_, effective_feed()));
  auto release = check_release(s);
  if (!release) return fail(check_failure(release.error()));
  if (!*release) return kNull;
  ordered_json out = ordered_json::object();
  out["version"] = (*release)->version;
  out["notes"] = (*release)->notes ? ordered_json(*(*release)->notes) : kNull;
  return out;
}

Result<fs::path> Service::make_update_folder() const {
  // The random part keeps one attempt's folder apart from another's, and mode 0700 limits it to
  // the owner.
  fs::path folder = host_.paths().profile_dir / ("update-" + facts_.random_hex(12));
  if (int err = os::make_dir(folder, 0700); err != 0) return fail(system_error_text(err));
  return folder;
}

Result<ordered_json> Service::install_update() {
  // Checks the feed afresh instead of relying on an earlier `check_update` or on `found_`.
  auto s = VANTLE_TRY(build_updater(facts_, effective_feed()));
  auto release = VANTLE_TRY(check_release(s));
  if (!release) return fail(tr("Обновлений нет", "No updates"));
  auto folder = make_update_folder();
  if (!folder) return fail(install_failure(folder.error()));
  fs::path copy = *folder / release_copy_name();
  // The page shows how far the download is; a few events a second at most.
  auto last = std::chrono::steady_clock::time_point{};
  auto progress = [this, &last](std::uint64_t done, std::uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    // The last event, with `done` equal to `total`, passes even within the 200 ms, so the page
    // gets to see the end of the download.
    if (done != total && now - last < std::chrono::milliseconds(200)) return;
    last = now;
    ordered_json p = ordered_json::object();
    p["done"] = done;
    p["total"] = total;
    host_.emit("update-download", p);
  };
  auto verified = download_release(s, *release, copy, progress);
  if (!verified) {
    remove_folder(*folder);
    return fail(install_failure(verified.error()));
  }
  auto started = hand_over(copy, *verified, true);
  if (!started) {
    // On POSIX the hand-over deletes this folder itself once the archive is unpacked, so it may no
    // longer exist here.
    remove_folder(*folder);
    return fail(install_failure(started.error()));
  }
  log_info(fmt::format("обновление {}: установка запущена", release->version));
  host_.exit_app(0);
  return kNull;
}

// Success means only that the process was started; the replacement itself happens later. When the
// start fails, the leftovers made beside the program are removed here, but the update folder stays
// the caller's to remove.
Status Service::hand_over(const fs::path& copy, const VerifiedInstaller& verified, bool from_feed) {
  HandOver h;
  h.copy = copy;
  h.sha256 = verified.sha256;
  h.install_kind = facts_.install_kind();
  h.running = VANTLE_TRY(facts_.current_exe());
  h.env = facts_.env;
  h.pid = facts_.pid();
  h.result = update_error_file();
  h.from_feed = from_feed;
  h.random = facts_.random_hex(12);
  auto prepared = VANTLE_TRY(prepare_hand_over(h));
  auto* procs = host_.platform().processes;
  auto started = procs ? procs->spawn(prepared.spec) : fail("no process launcher");
  if (!started) {
    for (const auto& p : prepared.leftovers) remove_folder(p);
    return fail(started.error());
  }
  return {};
}

Result<ordered_json> Service::apply_local_update() {
  config::Config cfg = host_.config();
  std::string kind = facts_.install_kind();
  const std::string none_text =
      tr("В папке сборки нет новой версии", "No new version in the builds folder");
  // Asked first so that the usual "nothing new" answer creates no folder.
  if (!newest_local_build(cfg.updateSource, facts_.running_version, kind)) return fail(none_text);

  Version running = parse_version(facts_.running_version).value_or(Version{});
  auto builds = list_local_builds(cfg.updateSource);
  std::string pubkey = facts_.pubkey();
  fs::path folder = VANTLE_TRY(make_update_folder());
  fs::path copy = folder / release_copy_name();
  // Each build is copied while it is checked, so the copy holds exactly the
  // bytes that passed and no release file is ever held in memory whole.
  std::optional<VerifiedInstaller> verified;
  std::optional<std::string> last_failure;
  // Goes from the end of the list and stops at the first build that passes. If the last one fails
  // its check, its error is kept and the one before it is tried; should that pass, the error is
  // dropped.
  for (auto it = builds.rbegin(); it != builds.rend() && !verified; ++it) {
    if (!is_eligible(it->version, running, kind)) continue;
    // Clears what a failed earlier round wrote, since every round uses the same file name.
    os::remove_file(copy);
    int fd = os::open_new_file(copy, 0700);
    if (fd < 0) {
      // Saved before the cleanup, which can overwrite errno.
      int err = errno;
      remove_folder(folder);
      return fail(system_error_text(err));
    }
    auto r = verify_installer_signature(pubkey, it->path, [fd](std::string_view piece) -> Status {
      if (int err = os::write_all(fd, piece); err != 0) return fail(system_error_text(err));
      return {};
    });
    // Only a verified copy is worth syncing. A sync error turns the result into a failure, so the
    // loop moves on to the next build.
    int err = r ? os::sync_file(fd) : 0;
    os::close_file(fd);
    if (r && err != 0) r = fail(system_error_text(err));
    if (r)
      verified = std::move(*r);
    else
      last_failure = r.error();
  }
  if (!verified) {
    remove_folder(folder);
    // The fallback text applies when no build was eligible in this second listing, for example
    // because the folder changed after the first look.
    return fail(last_failure.value_or(none_text));
  }

  // A failed attempt leaves nothing behind.
  if (auto started = hand_over(copy, *verified, false); !started) {
    remove_folder(folder);
    return fail(started.error());
  }
  log_info("обновление из папки сборок: скрипт замены запущен");
  // The command runs on the event loop, so the exit is requested from another thread after
  // `exit_delay`, 300 ms by default, which lets this call return first. The captured pointer keeps
  // the service alive until then.
  std::thread([self = shared_from_this()] {
    std::this_thread::sleep_for(self->facts_.exit_delay);
    self->host_.exit_app(0);
  }).detach();
  return kNull;
}

Result<ordered_json> Service::pick_update_source() {
  auto* app = host_.platform().app;
  if (!app) return fail("the folder dialog is not available");
  auto picked =
      app->pick_folder(tr("Папка со сборками Vantle (release)", "Vantle builds folder (release)"));
  if (!picked) return fail(picked.error());
  // A pick without a folder gives null. The chosen path is only returned; the configuration is not
  // changed here.
  if (!*picked) return kNull;
  return lossy(**picked);
}

std::optional<std::string> Service::found_version() const {
  std::lock_guard lk(status_mu_);
  return found_;
}

void Service::add_status(ordered_json& out) const {
  config::Config cfg = host_.config();
  std::optional<std::string> channel, version;
  // A local build wins over the feed, even when the feed has a higher version: with 1.4 in the
  // builds folder and 1.5 found in the feed, the status says "local" and 1.4.
  if (auto local =
          newest_local_build(cfg.updateSource, facts_.running_version, facts_.install_kind())) {
    channel = "local";
    version = local->version;
  } else if (auto feed = found_version()) {
    channel = "feed";
    version = *feed;
  }
  out["updateAvailable"] = version.has_value();
  out["updateChannel"] = channel ? ordered_json(*channel) : ordered_json(nullptr);
  out["updateVersion"] = version ? ordered_json(*version) : ordered_json(nullptr);
}

// A failed check is logged and leaves the earlier finding in place, while a successful one without
// a release clears it.
void Service::background_check() {
  auto s = build_updater(facts_, effective_feed());
  Result<std::optional<Release>> release = s ? check_release(*s) : fail(s.error());
  if (s && !release) release = fail(check_failure(release.error()));
  if (!release) {
    log_warn(fmt::format("обновления: {}", release.error()));
    return;
  }
  std::optional<std::string> v;
  if (*release) v = (*release)->version;
  bool changed;
  {
    std::lock_guard lk(status_mu_);
    changed = found_ != v;
    found_ = v;
  }
  // Emitted after the lock is released: a listener that asks for the status would take
  // `status_mu_` again, and the mutex is not recursive.
  if (changed) host_.emit("config-changed", nullptr);
}

void Service::start_background() {
  std::thread([self = shared_from_this()] {
    auto wait = [&](std::chrono::milliseconds d) {
      std::unique_lock lk(self->stop_mu_);
      // True when the time ran out, false once `stopping_` is set. The flag is tested before
      // sleeping too, so a stop that came during a check ends the loop at once.
      return !self->stop_cv_.wait_for(lk, d, [&] { return self->stopping_; });
    };
    if (!wait(self->facts_.first_check)) return;
    do {
      self->background_check();
    } while (wait(self->facts_.check_interval));
  }).detach();
}

// Does not wait for the thread: a check in progress runs to its end. The flag is never reset, so a
// loop started after this ends at its first wait.
void Service::stop() {
  {
    // Setting the flag under the mutex keeps the waiting thread from missing the notification
    // between its test and its sleep.
    std::lock_guard lk(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
}

}  // namespace vantle::update
