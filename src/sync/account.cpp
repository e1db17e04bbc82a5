/*
 * Carries out the account commands: signing in and up, recovery, password change, signing out, the
 * device list and the import of local records into the account. The three ways into an account
 * each derive keys from what was typed, obtain the vault key and a session token, and end in
 * finish_login, which prepares the account folder, stores the session and starts syncing or asks
 * for a restart. A derived pair has two uses: `auth` goes to the service, while `wrap` encloses or
 * opens the vault key here. Steps that change the stored session or import records hold the pass
 * lock.
 */
#include "sync/account.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "config/config.h"
#include "config/credentials.h"
#include "records/snippets.h"
#include "records/store.h"
#include "records/tasks.h"
#include "records/unicode.h"
#include "util/log.h"
#include "util/os_fs.h"
#include "util/tr.h"

namespace vantle::sync {

namespace fs = std::filesystem;

namespace {

std::string sign_in_first() {
  return tr("Сначала войди в аккаунт", "Sign in first");
}

// The format string is picked at run time by language, which fmt allows only through fmt::runtime.
// Both texts need their one {} placeholder.
std::string with_number(std::string_view ru, std::string_view en, std::size_t n) {
  return fmt::format(fmt::runtime(tr(ru, en)), n);
}

// Counts code points and not bytes: six Cyrillic letters are 12 bytes but count as 6.
std::size_t char_count(std::string_view s) {
  return records::utf8_to_u32(s).size();
}

// The account commands answer with the message of a failed call only.
template <typename T>
Result<T> message_only(SyncResult<T> r) {
  if (!r) return fail(std::move(r.error().message));
  // A void result has no value to move out, so it needs a branch of its own.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The token is left out for calls made before there is a session.
Result<SyncClient> client_for(const std::string& server,
                              std::optional<std::string> token = std::nullopt) {
  return sync_http_agent(server, std::move(token));
}

// Built from the fact of the login, not read from the sync state; the first pass has only been
// requested at this point.
SyncStatus signed_in_status(const std::string& email) {
  SyncStatus s;
  s.loggedIn = true;
  s.localProfile = false;
  s.hasConflicts = false;
  s.email = email;
  s.available = true;
  s.state = "syncing";
  return s;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // equivalent() compares the actual folders, but reports an error when one does not exist. That
  // case falls through to comparing the normalized paths as text.
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// A new account folder starts from the defaults, keeping the settings that
// describe this PC rather than the account.
config::Config seeded_config(const config::Config& current) {
  // A new setting that describes the PC has to be copied here as well, or it returns to its
  // default in every new account folder.
  config::Config c = config::default_config();
  c.projectRoots = current.projectRoots;
  c.scanDepth = current.scanDepth;
  c.editor = current.editor;
  c.updateSource = current.updateSource;
  c.updateFeed = current.updateFeed;
  c.uiLang = current.uiLang;
  c.syncServer = current.syncServer;
  return c;
}

}  // namespace

Result<std::string> require_sync_server(SyncService& svc) {
  auto server = svc.server_url();
  if (!server) return fail(tr("Синхронизация пока недоступна", "Sync is not available yet"));
  // Called only for its check; the address is returned as configured.
  VANTLE_TRY(config::key_service_origin(*server));
  return *server;
}

Result<std::string> normalize_email(std::string_view typed) {
  std::string e = records::lower_full(records::trim_unicode(typed));
  if (e.find('@') == std::string::npos || e.find('.') == std::string::npos)
    return fail(tr("Укажи email", "Enter an email"));
  return e;
}

Status check_password_length(std::string_view password) {
  if (char_count(password) < kMinPasswordChars)
    return fail(with_number("Пароль — не короче {} символов",
                            "The password must be at least {} characters", kMinPasswordChars));
  return {};
}

// The common end of sign_in, sign_up and recover_account. The folder and its config are made
// before the session is written, so a failure there leaves the earlier session in place.
Result<SyncStatus> finish_login(SyncService& svc, const std::string& server,
                                const std::string& email, const std::string& token,
                                const Key32& vault) {
  // sign_out and import_local_records take the same lock, so none of them sees a half-finished
  // login.
  std::lock_guard pass(svc.control().pass_lock);
  fs::path folder = svc.account_folder(server, email);
  if (int err = os::make_private_dirs(folder); err != 0)
    return fail(
        fmt::format("{}: {}", config::path_text(folder), std::generic_category().message(err)));

  fs::path cfg = folder / "config.json";
  std::error_code ec;
  // A folder that already has a config keeps it, so signing in again does not reset the account's
  // settings.
  if (!fs::exists(cfg, ec))
    VANTLE_TRY_STATUS(config::write_config(cfg, seeded_config(svc.host().config())));

  // The session this one replaces, if it still has a live token.
  auto previous = load_sync_session(svc.credentials());
  SessionData s{server, email, token, base64_encode(vault.data(), vault.size())};
  VANTLE_TRY_STATUS(write_session_data(svc.credentials(), s));
  if (previous && previous->token != token) {
    // The replaced token would otherwise stay valid on the service for good.
    if (auto q = svc.revocations().queue(*previous); !q)
      log_warn(fmt::format("sync revocation: {}", q.error()));
  }

  ++svc.control().generation;
  svc.control().request_pass();
  // When the service already runs on this account's folder, syncing can start in place. Otherwise
  // the program is still using another profile folder, and a restart has to switch it.
  if (same_folder(folder, svc.profile_dir())) {
    svc.start_sync_threads();
  } else {
    svc.request_restart();
  }
  return signed_in_status(email);
}

// The password itself is not part of the login request, which carries the derived `auth` key.
// `wrap` then opens the vault key that the service sends back. Nothing is stored until that has
// worked.
Result<SyncStatus> sign_in(SyncService& svc, std::string_view typed_email,
                           std::string_view password) {
  std::string server = VANTLE_TRY(require_sync_server(svc));
  std::string email = VANTLE_TRY(normalize_email(typed_email));

  auto client = VANTLE_TRY(client_for(server));
  PreloginResp pre = VANTLE_TRY(message_only(prelogin(client, email)));
  // These parameters come from the service, so they are checked before any key is derived with
  // them.
  VANTLE_TRY_STATUS(check_kdf(pre.kdf));
  DerivedKeys keys = VANTLE_TRY(derive_keys(password, pre.kdf));
  LoginReq req{email, keys.auth, svc.device()};
  Session session = VANTLE_TRY(message_only(login(client, req)));
  Key32 vault = VANTLE_TRY(unwrap_vault_key(keys.wrap, session.vault_key));
  return finish_login(svc, server, email, session.token, vault);
}

// Makes one vault key and wraps it twice, once under the password and once under the recovery key,
// so either of them can open the same vault later. Everything that can fail locally before the
// request is done first; after register_account the account exists, even if finish_login then
// fails.
Result<SyncStatus> sign_up(SyncService& svc, std::string_view typed_email,
                           std::string_view password, std::string_view recovery,
                           const std::optional<std::string>& invite) {
  std::string server = VANTLE_TRY(require_sync_server(svc));
  std::string email = VANTLE_TRY(normalize_email(typed_email));
  VANTLE_TRY_STATUS(check_password_length(password));
  if (char_count(recovery) < kMinRecoveryChars)
    return fail(with_number("Ключ восстановления — не короче {} символов",
                            "The recovery key must be at least {} characters", kMinRecoveryChars));
  if (recovery == password)
    return fail(tr("Ключ восстановления должен отличаться от пароля",
                   "The recovery key must differ from the password"));

  // Each secret has its own parameters. The service hands both back at prelogin, where sign_in
  // uses `kdf` and recover_account uses `recovery_kdf`.
  Kdf kdf = new_kdf();
  Kdf recovery_kdf = new_kdf();
  DerivedKeys pw = VANTLE_TRY(derive_keys(password, kdf));
  DerivedKeys rk = VANTLE_TRY(derive_keys(recovery, recovery_kdf));
  Key32 vault = new_vault_key();

  RegisterReq req;
  req.email = email;
  req.auth = pw.auth;
  req.kdf = kdf;
  req.vault_key = wrap_vault_key(pw.wrap, vault);
  req.recovery_kdf = recovery_kdf;
  req.recovery_auth = rk.auth;
  req.recovery_vault_key = wrap_vault_key(rk.wrap, vault);
  req.device = svc.device();
  if (invite) {
    std::string code = records::trim_unicode(*invite);
    // An invite of nothing but spaces is treated as no invite.
    if (!code.empty()) req.invite = std::move(code);
  }
  auto client = VANTLE_TRY(client_for(server));
  Session session = VANTLE_TRY(message_only(register_account(client, req)));
  return finish_login(svc, server, email, session.token, vault);
}

// Any failure, from a missing server to a failed request, gives an empty string, so callers cannot
// tell the reasons apart.
std::string registration_mode(SyncService& svc) {
  auto server = require_sync_server(svc);
  if (!server) return {};
  auto client = client_for(*server);
  if (!client) return {};
  auto info = server_info(*client);
  if (!info) return {};
  return info->registration;
}

// Wraps the existing vault key again under the new password; the key itself does not change, so
// the stored session is left as it is. The vault key comes from that session, while the old
// password only supplies the `auth` key sent with the request.
Status change_password(SyncService& svc, std::string_view old_password,
                       std::string_view new_password) {
  VANTLE_TRY_STATUS(check_password_length(new_password));
  auto session = load_sync_session(svc.credentials());
  if (!session) return fail(sign_in_first());

  auto client = VANTLE_TRY(client_for(session->server, session->token));
  PreloginResp pre = VANTLE_TRY(message_only(prelogin(client, session->email)));
  VANTLE_TRY_STATUS(check_kdf(pre.kdf));
  DerivedKeys old_keys = VANTLE_TRY(derive_keys(old_password, pre.kdf));
  auto vault = vault_key_from_base64(session->vault);
  if (!vault) return fail(tr("Повреждённая сессия", "Corrupted session"));
  Kdf kdf = new_kdf();
  DerivedKeys new_keys = VANTLE_TRY(derive_keys(new_password, kdf));
  PasswordReq req{old_keys.auth, new_keys.auth, kdf, wrap_vault_key(new_keys.wrap, *vault)};
  // Calls the overload that takes a client and a request, not this function again.
  return message_only(sync::change_password(client, req));
}

// Uses the recovery key in place of the password. Its `auth` key first fetches the wrapped vault
// key, then accompanies the new password's keys in the final request. A recovery key that cannot
// open the vault fails at the unwrap, before the password is replaced.
Result<SyncStatus> recover_account(SyncService& svc, std::string_view typed_email,
                                   std::string_view recovery, std::string_view new_password) {
  std::string server = VANTLE_TRY(require_sync_server(svc));
  std::string email = VANTLE_TRY(normalize_email(typed_email));
  VANTLE_TRY_STATUS(check_password_length(new_password));
  if (new_password == recovery)
    return fail(tr("Новый пароль должен отличаться от ключа восстановления",
                   "The new password must differ from the recovery key"));

  auto client = VANTLE_TRY(client_for(server));
  PreloginResp pre = VANTLE_TRY(message_only(prelogin(client, email)));
  VANTLE_TRY_STATUS(check_kdf(pre.recovery_kdf));
  DerivedKeys rk = VANTLE_TRY(derive_keys(recovery, pre.recovery_kdf));
  RecoverKeyResp key = VANTLE_TRY(message_only(recover_key(client, email, rk.auth)));
  Key32 vault = VANTLE_TRY(unwrap_vault_key(rk.wrap, key.recovery_vault_key));
  Kdf kdf = new_kdf();
  DerivedKeys pw = VANTLE_TRY(derive_keys(new_password, kdf));
  RecoverReq req{email, rk.auth, pw.auth, kdf, wrap_vault_key(pw.wrap, vault), svc.device()};
  Session session = VANTLE_TRY(message_only(recover(client, req)));
  return finish_login(svc, server, email, session.token, vault);
}

Status sign_out(SyncService& svc) {
  std::lock_guard pass(svc.control().pass_lock);
  // Queued before the entry is deleted, because the entry holds the token. If queueing fails, the
  // user stays signed in and can try again. With no session this step is skipped and the rest
  // still runs.
  if (auto session = load_sync_session(svc.credentials()))
    VANTLE_TRY_STATUS(svc.revocations().queue(*session));
  VANTLE_TRY_STATUS(delete_session_entry(svc.credentials()));
  ++svc.control().generation;
  svc.control().request_pass();
  svc.request_restart();
  return {};
}

Result<AccountInfo> account_summary(SyncService& svc) {
  auto session = load_sync_session(svc.credentials());
  if (!session) return fail(tr("Нет входа в аккаунт", "Not signed in"));
  auto client = VANTLE_TRY(client_for(session->server, session->token));
  return message_only(account_info(client));
}

Result<std::vector<DeviceInfo>> device_list(SyncService& svc) {
  auto session = load_sync_session(svc.credentials());
  if (!session) return fail(sign_in_first());
  auto client = VANTLE_TRY(client_for(session->server, session->token));
  return message_only(list_devices(client));
}

// Only tells the service. The stored session here does not change, whatever id is given.
Status disconnect_device(SyncService& svc, std::string_view id) {
  auto session = load_sync_session(svc.credentials());
  if (!session) return fail(sign_in_first());
  auto client = VANTLE_TRY(client_for(session->server, session->token));
  return message_only(revoke_device(client, id));
}

namespace {

// Takes the list by value and drops records marked as deleted, so an import does not carry local
// deletions into the account.
template <typename T>
std::vector<T> live_records(std::vector<T> list) {
  std::erase_if(list, [](const T& r) { return r.meta.deleted; });
  return list;
}

// Keeps the content but resets the metadata, so the copy enters the account as a new record
// without the local one's history.
template <typename T>
T fresh_copy(const T& r) {
  T out = r;
  out.meta = records::RecordMeta{};
  return out;
}

Status import_snippets(const fs::path& base_file, const fs::path& account_file) {
  std::vector<records::Snippet> base;
  {
    std::lock_guard lk(records::record_store_lock());
    base = live_records(VANTLE_TRY(records::load_snippets_file(base_file)));
  }
  // Held from the load to the save, so a change made by another holder of the lock in between
  // cannot be overwritten. The first lock ended with its block, and `base` is a copy that needs
  // none.
  std::lock_guard lk(records::record_store_lock());
  auto list = VANTLE_TRY(records::load_snippets_file(account_file));
  bool appended = false;
  for (const auto& b : base) {
    std::string want = records::snippet_hash(b);
    bool present = std::any_of(list.begin(), list.end(), [&](const records::Snippet& a) {
      if (a.meta.deleted) return false;
      records::Snippet probe = a;
      // An imported copy gets a new position, so the position is evened out before comparing. A
      // base snippet at 0 whose copy went to 8 is still found, and a second import does not add it
      // again.
      if (b.order) probe.order = b.order;
      return records::snippet_hash(probe) == want;
    });
    if (present) continue;
    records::Snippet add = fresh_copy(b);
    if (b.order) {
      std::optional<std::int64_t> top;
      for (const auto& a : list)
        if (!a.meta.deleted && a.order) top = std::max(top.value_or(a.order.value()), *a.order);
      // Places the copy after the last live snippet that has a position: with 3 and 7 taken it
      // gets 8, and the next one 9, since the list already holds the first. With none taken it
      // starts at 0. The saturating add keeps the largest value from wrapping round.
      add.order = top ? sat_add(*top, 1) : 0;
    }
    list.push_back(std::move(add));
    appended = true;
  }
  // Nothing new means no write, so the account file stays untouched.
  if (!appended) return {};
  records::normalize_snippets(list);
  return records::save_snippets_file(account_file, list);
}

// Follows the same steps as import_snippets, but compares the hashes directly, with no position to
// even out.
Status import_tasks(const fs::path& base_file, const fs::path& account_file) {
  std::vector<records::Task> base;
  {
    std::lock_guard lk(records::record_store_lock());
    base = live_records(VANTLE_TRY(records::load_tasks_file(base_file)));
  }
  std::lock_guard lk(records::record_store_lock());
  auto list = VANTLE_TRY(records::load_tasks_file(account_file));
  bool appended = false;
  for (const auto& b : base) {
    std::string want = records::task_hash(b);
    bool present = std::any_of(list.begin(), list.end(), [&](const records::Task& a) {
      return !a.meta.deleted && records::task_hash(a) == want;
    });
    if (present) continue;
    list.push_back(fresh_copy(b));
    appended = true;
  }
  if (!appended) return {};
  records::normalize_tasks(list);
  return records::save_tasks_file(account_file, list);
}

}  // namespace

Status import_local_records(SyncService& svc) {
  std::lock_guard pass(svc.control().pass_lock);
  auto session = load_sync_session(svc.credentials());
  // The running profile must be the folder of the signed-in account. Between a login and the
  // restart it asked for, the two can differ, and the records would land in the wrong profile.
  if (!session || svc.local_profile() ||
      !same_folder(svc.account_folder(session->server, session->email), svc.profile_dir()))
    return fail(tr("Войди в облачный аккаунт", "Sign in to a cloud account"));

  // The two files are saved one after the other. If the tasks fail, the snippets stay imported,
  // and a repeat skips those already present.
  VANTLE_TRY_STATUS(
      import_snippets(svc.data_dir() / "snippets.json", svc.profile_dir() / "snippets.json"));
  VANTLE_TRY_STATUS(import_tasks(svc.data_dir() / "tasks.json", svc.profile_dir() / "tasks.json"));
  svc.host().emit("sync-changed", json::array({"tasks", "snippets"}));
  svc.control().request_pass();
  return {};
}

// Having no conflicts, or no desktop to open a folder with, counts as success and does nothing.
Status open_conflicts(SyncService& svc) {
  if (!svc.has_conflicts()) return {};
  auto* desktop = svc.host().platform().desktop;
  if (!desktop) return {};
  return desktop->open(config::path_text(svc.profile_dir() / "sync-conflicts"));
}

}  // namespace vantle::sync
