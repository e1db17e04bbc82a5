#pragma once
// The account operations behind the sync_ commands: sign-up, sign-in,
// password change and recovery, sign-out, devices, account information, the
// import of the signed-out records and the conflict folder. Network and key
// derivation block: callers run them off the UI thread (except the few that
// say they are quick).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/client.h"
#include "sync/crypto.h"
#include "sync/service.h"
#include "util/result.h"

namespace vantle::sync {

inline constexpr std::size_t kMinPasswordChars = 10;
inline constexpr std::size_t kMinRecoveryChars = 16;

// The server for an account command ("Sync is not available yet", or the address rule's text).
Result<std::string> require_sync_server(SyncService& svc);
// Trimmed and lower-cased; needs an "@" and a "." somewhere ("Enter an email").
Result<std::string> normalize_email(std::string_view typed);
// At least ten characters (code points, not bytes).
Status check_password_length(std::string_view password);

// Stores the new session and starts syncing in its folder, restarting the
// program when another folder is active. Holds the pass lock throughout.
Result<SyncStatus> finish_login(SyncService& svc, const std::string& server,
                                const std::string& email, const std::string& token,
                                const Key32& vault);

Result<SyncStatus> sign_in(SyncService& svc, std::string_view email, std::string_view password);
Result<SyncStatus> sign_up(SyncService& svc, std::string_view email, std::string_view password,
                           std::string_view recovery, const std::optional<std::string>& invite);
// The service's registration mode; the empty text on any failure.
std::string registration_mode(SyncService& svc);
Status change_password(SyncService& svc, std::string_view old_password,
                       std::string_view new_password);
Result<SyncStatus> recover_account(SyncService& svc, std::string_view email,
                                   std::string_view recovery, std::string_view new_password);
// Queues the token for revocation, forgets the session and restarts.
Status sign_out(SyncService& svc);

Result<AccountInfo> account_summary(SyncService& svc);
Result<std::vector<DeviceInfo>> device_list(SyncService& svc);
Status disconnect_device(SyncService& svc, std::string_view id);

// Copies the signed-out snippets and tasks into the signed-in account's files.
Status import_local_records(SyncService& svc);
// Opens the conflict copies' folder when there is one.
Status open_conflicts(SyncService& svc);

}  // namespace vantle::sync
