#pragma once
// The sync service's blocking HTTP client (libcurl, certificate checks always
// on) and the one mapping of every outcome to a SyncError. One client per
// command or sync-thread iteration; never shared between threads.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/crypto.h"
#include "sync/identity.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::sync {

struct SyncError {
  std::string message;              // ready to show, in the user's language
  std::optional<std::string> code;  // the error body's `code`
  std::uint16_t status = 0;         // 0: no answer, or an unreadable success answer
};

template <typename T>
using SyncResult = std::expected<T, SyncError>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Longest silence while waiting for or reading an answer.
  std::chrono::milliseconds read_timeout{45'000};
  // Answers past this size are refused before they fill the memory.
  std::size_t max_body_bytes = 64u << 20;
};

// What came back from one request, before any reading.
struct HttpOutcome {
  bool answered = false;  // a status line arrived
  std::uint16_t status = 0;
  std::string body;
  bool body_complete = true;    // false when the body broke off or stalled
  std::string transport_error;  // the HTTP client's description when something failed
};

class SyncClient {
 public:
  SyncClient(SyncClient&&) noexcept;
  SyncClient& operator=(SyncClient&&) noexcept;
  ~SyncClient();

  const std::string& base_url() const { return base_url_; }
  bool has_token() const { return token_.has_value(); }

  // One request to base URL + path ("{}{}"); the bearer token rides along
  // when the client has one. A body is sent as compact JSON.
  HttpOutcome send(std::string_view method, std::string_view path,
                   const std::optional<std::string>& json_body = std::nullopt);

 private:
  friend Result<SyncClient> sync_http_agent(std::string_view server,
                                            std::optional<std::string> token,
                                            ClientOptions options);
  SyncClient() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string base_url_;
  std::optional<std::string> token_;
};

// Builds a client for one server address and optional token; the address
// passes the key rule first (https, or plain http only to this PC).
Result<SyncClient> sync_http_agent(std::string_view server, std::optional<std::string> token,
                                   ClientOptions options = {});

// ---- Reading answers.

struct ErrorResp {
  std::string error;
  std::optional<std::string> code;
};

std::optional<ErrorResp> read_error_response(std::string_view body);
std::optional<std::string> error_code_message(const std::optional<std::string>& code);

// Reads one record from a parsed success body; the error is the reader's description.
template <typename T>
using WireReader = std::function<Result<T>(const json&)>;

// The shared mapping: no answer, error answer (>= 400), success answer read as T.
SyncError outcome_error(const HttpOutcome& o);
SyncError parse_error(std::string_view description);

template <typename T>
SyncResult<T> read_response(const HttpOutcome& o, const WireReader<T>& reader) {
  if (!o.answered || o.status >= 400) return std::unexpected(outcome_error(o));
  if (!o.body_complete) return std::unexpected(parse_error(o.transport_error));
  auto parsed = parse_json(o.body);
  if (!parsed) return std::unexpected(parse_error(parsed.error()));
  auto rec = reader(*parsed);
  if (!rec) return std::unexpected(parse_error(rec.error()));
  return std::move(*rec);
}

// Success answers that carry no data must be the JSON literal null.
SyncResult<void> read_null_response(const HttpOutcome& o);

// ---- Wire records of the account endpoints.

struct PreloginResp {
  Kdf kdf;
  Kdf recovery_kdf;
};

struct Session {
  std::string token;
  std::string vault_key;  // sealed text
};

struct RecoverKeyResp {
  std::string recovery_vault_key;
};

struct ServerInfo {
  std::string registration;
};

struct AccountInfo {
  std::string email;
  std::int64_t devices = 0;
  std::int64_t maxDevices = 0;
  std::int64_t bytesUsed = 0;
  std::int64_t maxBytes = 0;
};

struct DeviceInfo {
  std::string id;
  std::string name;
  std::int64_t created = 0;
  std::int64_t last_seen = 0;
  bool current = false;
};

struct LoginReq {
  std::string email;
  std::string auth;
  DeviceIdentity device;
};

struct RegisterReq {
  std::string email;
  std::string auth;
  Kdf kdf;
  std::string vault_key;
  Kdf recovery_kdf;
  std::string recovery_auth;
  std::string recovery_vault_key;
  DeviceIdentity device;
  std::optional<std::string> invite;
};

struct RecoverReq {
  std::string email;
  std::string recovery_auth;
  std::string auth;
  Kdf kdf;
  std::string vault_key;
  DeviceIdentity device;
};

struct PasswordReq {
  std::string auth;
  std::string new_auth;
  Kdf kdf;
  std::string vault_key;
};

// Readers (exposed for the engine and tests).
Result<PreloginResp> read_prelogin_resp(const json& v);
Result<Session> read_session(const json& v);
Result<RecoverKeyResp> read_recover_key_resp(const json& v);
Result<ServerInfo> read_server_info(const json& v);
Result<AccountInfo> read_account_info(const json& v);
Result<DeviceInfo> read_device_info(const json& v);
Result<std::vector<DeviceInfo>> read_device_list(const json& v);

// Bodies (compact JSON, keys in wire order).
std::string login_body(const LoginReq& r);
std::string register_body(const RegisterReq& r);
std::string recover_body(const RecoverReq& r);
std::string password_body(const PasswordReq& r);

// Interface forms (what the commands answer with).
ordered_json account_info_json(const AccountInfo& a);
ordered_json device_info_json(const DeviceInfo& d);

// ---- Endpoints.
SyncResult<PreloginResp> prelogin(SyncClient& c, std::string_view email);
SyncResult<Session> login(SyncClient& c, const LoginReq& r);
SyncResult<Session> register_account(SyncClient& c, const RegisterReq& r);
SyncResult<RecoverKeyResp> recover_key(SyncClient& c, std::string_view email,
                                       std::string_view recovery_auth);
SyncResult<Session> recover(SyncClient& c, const RecoverReq& r);
SyncResult<void> change_password(SyncClient& c, const PasswordReq& r);
SyncResult<ServerInfo> server_info(SyncClient& c);
SyncResult<AccountInfo> account_info(SyncClient& c);
SyncResult<std::vector<DeviceInfo>> list_devices(SyncClient& c);
SyncResult<void> revoke_device(SyncClient& c, std::string_view device_id);
// Token revocation after a sign-out: POST /v1/logout with {}.
SyncResult<void> logout(SyncClient& c);

// Percent-encodes everything outside the unreserved set (one path segment).
std::string encode_path_segment(std::string_view s);

// A text from the service cut to a length fit to show (on a character boundary, "…" appended).
std::string cut_text(std::string_view s, std::size_t max_chars = 300);

}  // namespace vantle::sync
