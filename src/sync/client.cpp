/*
 * Talks to the sync service over HTTP with libcurl and turns its JSON answers into typed records.
 * An endpoint function builds a JSON body, passes it to SyncClient::send, and hands the resulting
 * HttpOutcome to a typed reader or to read_null_response. A client comes from sync_http_agent and
 * owns one curl handle, which its requests share one after another, so two threads must not send
 * through one client at once. Transport failures, error statuses and malformed answers end up as a
 * SyncError whose text can be shown to the user.
 */
#include "sync/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "config/credentials.h"
#include "records/unicode.h"
#include "util/capped_transfer.h"
#include "util/os.h"
#include "util/secret_text.h"
#include "util/tr.h"

namespace vantle::sync {

namespace {

// curl_global_init has to come before the first handle. call_once also makes a second thread wait
// until the first has finished it.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The pattern is chosen by language at run time, so fmt cannot check it while compiling; each
// translation must keep its one placeholder.
std::string no_connection(std::string_view detail) {
  return fmt::format(
      fmt::runtime(tr("Нет связи с сервером: {}", "No connection to the server: {}")), detail);
}

// Field access for the wire readers: required and optional keys of one object.
class Fields {
 public:
  Fields(const json& v, std::string_view what) : v_(v), what_(what) {}

  // Run this before reading keys. find() on a non-object simply returns end(), so without the
  // check an array would be reported as a missing field instead of a wrong type.
  Status object() const {
    if (!v_.is_object())
      return fail(
          fmt::format("invalid type: {}, expected struct {}", json_type_description(v_), what_));
    return {};
  }
  Result<std::string> text(const char* key) const {
    const json* f = VANTLE_TRY(required(key));
    return with_key(json_as_string(*f), key);
  }
  Result<std::int64_t> i64(const char* key) const {
    const json* f = VANTLE_TRY(required(key));
    return with_key(json_as_i64(*f), key);
  }
  Result<bool> boolean(const char* key) const {
    const json* f = VANTLE_TRY(required(key));
    return with_key(json_as_bool(*f), key);
  }
  // An absent key and an explicit null both give an empty optional, while a value of the wrong
  // type is still an error.
  Result<std::optional<std::string>> opt_text(const char* key) const {
    auto it = v_.find(key);
    if (it == v_.end() || it->is_null()) return std::optional<std::string>{};
    auto s = with_key(json_as_string(*it), key);
    if (!s) return fail(s.error());
    return std::optional<std::string>(std::move(*s));
  }
  // Only an absent key becomes 0. Unlike in opt_text, a null that is present goes on to
  // json_as_i64.
  Result<std::int64_t> opt_i64(const char* key) const {
    auto it = v_.find(key);
    if (it == v_.end()) return 0;
    return with_key(json_as_i64(*it), key);
  }
  // The pointer leads into the JSON value given to the constructor and is valid only while that
  // value lives unchanged.
  Result<const json*> required(const char* key) const {
    auto it = v_.find(key);
    if (it == v_.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
  }

 private:
  // Adds the key to a conversion error, so the message tells which field of the record was bad.
  template <typename T>
  static Result<T> with_key(Result<T> r, const char* key) {
    if (!r) return fail(fmt::format("{} for `{}`", r.error(), key));
    return r;
  }
  // Borrowed, not copied: the parsed value must outlive this object. The readers meet this by
  // keeping Fields as a local.
  const json& v_;
  std::string_view what_;
};

ordered_json device_json(const DeviceIdentity& d) {
  ordered_json j;
  j["id"] = d.id;
  j["name"] = d.name;
  return j;
}

// Compact output. The replace handler turns invalid UTF-8, for example in a device name, into
// U+FFFD, where the default handler would throw.
std::string dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Sends one request and decodes its answer with the given reader. T is spelled out at each call
// and must match the reader's result type.
template <typename T>
SyncResult<T> call(SyncClient& c, std::string_view method, std::string_view path,
                   const std::optional<std::string>& body, Result<T> (*reader)(const json&)) {
  return read_response<T>(c.send(method, path, body), WireReader<T>(reader));
}

}  // namespace

// ---- Client

struct SyncClient::Impl {
  // Null until curl_easy_init succeeds; the destructor checks for that, so a client abandoned
  // halfway through sync_http_agent is still destroyed properly.
  CURL* curl = nullptr;
  ClientOptions options;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// The moves and the destructor are defined here because Impl is a complete type only from this
// point on.
SyncClient::SyncClient(SyncClient&&) noexcept = default;
SyncClient& SyncClient::operator=(SyncClient&&) noexcept = default;
SyncClient::~SyncClient() {
  if (token_) std::fill(token_->begin(), token_->end(), '\0');
}

// The address is checked first, so a rejected one returns before curl is touched. Without a token
// the client still works, but send() adds no Authorization header.
Result<SyncClient> sync_http_agent(std::string_view server, std::optional<std::string> token,
                                   ClientOptions options) {
  VANTLE_TRY(config::key_service_origin(server));
  ensure_curl();
  SyncClient c;
  c.impl_ = std::make_unique<SyncClient::Impl>();
  c.impl_->curl = curl_easy_init();
  if (!c.impl_->curl) return fail("curl_easy_init failed");
  c.impl_->options = options;
  c.base_url_ = normalize_server_address(server);
  c.token_ = std::move(token);
  return c;
}

namespace {

// curl treats a count other than the one it offered as a write error, so a refused chunk makes
// curl_easy_perform fail and leaves body_complete false.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  // 0 ends the transfer.
  return static_cast<CappedTransfer*>(user)->take({data, size * n}) ? size * n : 0;
}

// Ends a transfer after read_timeout without a byte moving either way.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  // curl keeps calling this about once a second even when nothing moves, which is what lets
  // silence be noticed. A nonzero return aborts the transfer.
  return static_cast<CappedTransfer*>(user)->alive(dlnow, ulnow) ? 0 : 1;
}

}  // namespace

// Failures are reported inside the outcome. No status received leaves answered false; a status
// followed by a broken transfer gives answered true with body_complete false; only a full transfer
// sets both.
HttpOutcome SyncClient::send(std::string_view method, std::string_view path,
                             const std::optional<std::string>& json_body) {
  HttpOutcome out;
  CURL* h = impl_->curl;
  // Reset keeps the connection cache, so consecutive requests may reuse one connection.
  curl_easy_reset(h);
  std::string url = base_url_ + std::string(path);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CappedTransfer tr_state;
  tr_state.silence_limit = impl_->options.read_timeout;
  tr_state.max_body = impl_->options.max_body_bytes;
  // curl copies string options such as this one, so the local may go away later.
  // CURLOPT_POSTFIELDS below is the exception.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed: its 3xx status comes back as the answer, and the bearer token is
  // sent only to the configured server.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl keeps its built-in bundle path; honour SSL_CERT_FILE as OpenSSL does.
  if (auto ca = os::get_env("SSL_CERT_FILE"); ca && !ca->empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(impl_->options.connect_timeout.count()));
  // No overall limit; a stretch of read_timeout without a byte ends the request.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  // The write and progress callbacks share this one state object, so the size cap and the silence
  // check are recorded in the same place.
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &tr_state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &tr_state);

  curl_slist* headers = nullptr;
  std::string auth;
  if (token_) {
    auth = "Authorization: Bearer " + *token_;
    headers = curl_slist_append(headers, auth.c_str());
  }
  if (json_body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // An empty value removes the header. Otherwise curl may announce a larger body with "Expect:
    // 100-continue" and pause for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
  }
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    // Changes only the verb. After the reset the handle defaults to a GET-style request, so a
    // DELETE without a body goes out with none.
    std::string m(method);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  if (json_body) {
    // curl keeps this pointer without copying, so json_body must stay alive until the transfer
    // ends. The explicit size spares curl from looking for a terminating zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  } else if (method == "POST") {
    // A POST without POSTFIELDS would make curl fetch the body through its read callback, by
    // default from stdin.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no response arrived, for example after a failed connection.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // curl only borrows the list, so it can be freed no earlier than here, after the transfer.
  if (headers) curl_slist_free_all(headers);
  if (!auth.empty()) std::fill(auth.begin(), auth.end(), '\0');
  // The handle must not keep pointers to this frame.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  out.body = std::move(tr_state.body);
  // The two flags are tested before rc because both cases also make curl fail, with a generic
  // callback error that would hide the real reason.
  if (tr_state.body_too_large)
    out.transport_error =
        fmt::format("the server's answer is larger than {} bytes", impl_->options.max_body_bytes);
  else if (tr_state.silent_too_long)
    out.transport_error =
        fmt::format("no data from the server for {} ms", impl_->options.read_timeout.count());
  else if (rc != CURLE_OK)
    out.transport_error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (status > 0) {
    out.answered = true;
    // The status is narrowed to 16 bits, and the clamp prevents wrapping: 65937 would otherwise
    // turn into 401.
    out.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    out.body_complete = rc == CURLE_OK;
  }
  // An error answer is only ever read for its text, which may quote the request.
  out.transport_error = mask_secret(std::move(out.transport_error), token_);
  if (out.status >= 400) out.body = mask_secret(std::move(out.body), token_);
  return out;
}

// ---- Reading answers

std::string cut_text(std::string_view s, std::size_t max_chars) {
  // Counts code points, not bytes, and adds the ellipsis only if something is left over. With
  // max_chars 3, "abc" comes back whole because the loop ends first, while "abcd" becomes "abc…".
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14,
    // so 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0x80 counts as one character.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    // A sequence cut off at the end of the text is taken as far as it goes, which keeps i from
    // passing the end.
    if (i + len > s.size()) len = s.size() - i;
    if (chars == max_chars) {
      out += "…";
      break;
    }
    if (len == 1 && (c < 0x20 || c == 0x7f))
      out.push_back(' ');  // control characters never reach the screen raw
    else
      out.append(s.substr(i, len));
    i += len;
    ++chars;
  }
  return out;
}

// Gives nothing for a body that is not a JSON object, such as a proxy's HTML page, or that lacks a
// text "error". A missing "code" is accepted, but one of another type rejects the whole body.
std::optional<ErrorResp> read_error_response(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Fields f(*parsed, "ErrorResp");
  auto error = f.text("error");
  auto code = f.opt_text("code");
  if (!error || !code) return std::nullopt;
  return ErrorResp{std::move(*error), std::move(*code)};
}

// An unknown code gives nothing, so outcome_error falls back to the service's own text.
std::optional<std::string> error_code_message(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  if (*code == "device_limit")
    return tr(
        "К аккаунту уже подключено максимальное число ПК — отключи старый в списке устройств на "
        "другом ПК",
        "The account already has the maximum number of PCs — disconnect an old one in the device "
        "list on "
        "another PC");
  if (*code == "storage_full") return tr("Место в облаке закончилось", "Cloud storage is full");
  return std::nullopt;
}

// The description can quote the server's data, hence the cut. The status is 0 here even though the
// server did answer.
SyncError parse_error(std::string_view description) {
  return SyncError{fmt::format(fmt::runtime(tr("Ответ сервера не разобрать: {}",
                                               "Cannot parse the server response: {}")),
                               cut_text(description)),
                   std::nullopt, 0};
}

// Picks the most specific text available: a translated message for a known code, then the
// service's text, then the bare status. A 500 with {"error":"  "} trims to nothing and becomes
// "Server error 500". An answer below 400 reaches the last line, which reports the transport error
// as an unreadable response.
SyncError outcome_error(const HttpOutcome& o) {
  if (!o.answered) return SyncError{no_connection(o.transport_error), std::nullopt, 0};
  if (o.status >= 400) {
    auto server_error = [&] {
      return fmt::format(fmt::runtime(tr("Ошибка сервера {}", "Server error {}")), o.status);
    };
    auto body = read_error_response(o.body);
    if (!body) return SyncError{server_error(), std::nullopt, o.status};
    if (auto known = error_code_message(body->code)) return SyncError{*known, body->code, o.status};
    std::string text = cut_text(records::trim_unicode(body->error));
    // A blank service text would show an empty error; the status says more.
    if (text.empty()) text = server_error();
    return SyncError{std::move(text), body->code, o.status};
  }
  return parse_error(o.transport_error);
}

// For endpoints whose success body is the JSON value null. Completeness is checked before parsing,
// so a broken transfer is reported by its cause and not as a syntax error in half a body.
SyncResult<void> read_null_response(const HttpOutcome& o) {
  if (!o.answered || o.status >= 400) return std::unexpected(outcome_error(o));
  if (!o.body_complete) return std::unexpected(parse_error(o.transport_error));
  auto parsed = parse_json(o.body);
  if (!parsed) return std::unexpected(parse_error(parsed.error()));
  if (!parsed->is_null())
    return std::unexpected(parse_error(
        fmt::format("invalid type: {}, expected null", json_type_description(*parsed))));
  return {};
}

// ---- Wire records

Result<PreloginResp> read_prelogin_resp(const json& v) {
  Fields f(v, "PreloginResp");
  VANTLE_TRY_STATUS(f.object());
  PreloginResp r;
  // Errors from inside the nested object get the outer key appended, since kdf_from_json cannot
  // know which of the two records it was given.
  auto kdf = kdf_from_json(*VANTLE_TRY(f.required("kdf")));
  if (!kdf) return fail(fmt::format("{} in `kdf`", kdf.error()));
  auto rkdf = kdf_from_json(*VANTLE_TRY(f.required("recovery_kdf")));
  if (!rkdf) return fail(fmt::format("{} in `recovery_kdf`", rkdf.error()));
  r.kdf = std::move(*kdf);
  r.recovery_kdf = std::move(*rkdf);
  return r;
}

Result<Session> read_session(const json& v) {
  Fields f(v, "Session");
  VANTLE_TRY_STATUS(f.object());
  Session s;
  s.token = VANTLE_TRY(f.text("token"));
  s.vault_key = VANTLE_TRY(f.text("vault_key"));
  return s;
}

Result<RecoverKeyResp> read_recover_key_resp(const json& v) {
  Fields f(v, "RecoverKeyResp");
  VANTLE_TRY_STATUS(f.object());
  return RecoverKeyResp{VANTLE_TRY(f.text("recovery_vault_key"))};
}

Result<ServerInfo> read_server_info(const json& v) {
  Fields f(v, "ServerInfo");
  VANTLE_TRY_STATUS(f.object());
  return ServerInfo{VANTLE_TRY(f.text("registration"))};
}

// Every field may be absent and then reads as an empty text or 0, so 0 can also mean that the
// service did not say. A wrong type still fails the whole record.
Result<AccountInfo> read_account_info(const json& v) {
  Fields f(v, "AccountInfo");
  VANTLE_TRY_STATUS(f.object());
  AccountInfo a;
  a.email = VANTLE_TRY(f.opt_text("email")).value_or("");
  a.devices = VANTLE_TRY(f.opt_i64("devices"));
  a.maxDevices = VANTLE_TRY(f.opt_i64("maxDevices"));
  a.bytesUsed = VANTLE_TRY(f.opt_i64("bytesUsed"));
  a.maxBytes = VANTLE_TRY(f.opt_i64("maxBytes"));
  return a;
}

// Unlike the account record, all five keys are required here.
Result<DeviceInfo> read_device_info(const json& v) {
  Fields f(v, "DeviceInfo");
  VANTLE_TRY_STATUS(f.object());
  DeviceInfo d;
  d.id = VANTLE_TRY(f.text("id"));
  d.name = VANTLE_TRY(f.text("name"));
  d.created = VANTLE_TRY(f.i64("created"));
  d.last_seen = VANTLE_TRY(f.i64("last_seen"));
  d.current = VANTLE_TRY(f.boolean("current"));
  return d;
}

// One malformed entry fails the whole list; no partial list is returned. An empty array is a
// valid, empty result.
Result<std::vector<DeviceInfo>> read_device_list(const json& v) {
  if (!v.is_array())
    return fail(fmt::format("invalid type: {}, expected a sequence", json_type_description(v)));
  std::vector<DeviceInfo> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(VANTLE_TRY(read_device_info(e)));
  return out;
}

std::string login_body(const LoginReq& r) {
  ordered_json j;
  j["email"] = r.email;
  j["auth"] = r.auth;
  j["device"] = device_json(r.device);
  return dump(j);
}

std::string register_body(const RegisterReq& r) {
  ordered_json j;
  j["email"] = r.email;
  j["auth"] = r.auth;
  j["kdf"] = kdf_to_json(r.kdf);
  j["vault_key"] = r.vault_key;
  j["recovery_kdf"] = kdf_to_json(r.recovery_kdf);
  j["recovery_auth"] = r.recovery_auth;
  j["recovery_vault_key"] = r.recovery_vault_key;
  j["device"] = device_json(r.device);
  // The key is left out entirely when there is no invite, not sent as null.
  if (r.invite) j["invite"] = *r.invite;
  return dump(j);
}

// Sends the recovery proof along with a complete new set of auth, kdf and vault_key. The device is
// included because the answer is a Session, as with a login.
std::string recover_body(const RecoverReq& r) {
  ordered_json j;
  j["email"] = r.email;
  j["recovery_auth"] = r.recovery_auth;
  j["auth"] = r.auth;
  j["kdf"] = kdf_to_json(r.kdf);
  j["vault_key"] = r.vault_key;
  j["device"] = device_json(r.device);
  return dump(j);
}

// Carries the current auth beside the new one, and no device: the answer is null, so no new token
// comes from this call.
std::string password_body(const PasswordReq& r) {
  ordered_json j;
  j["auth"] = r.auth;
  j["new_auth"] = r.new_auth;
  j["kdf"] = kdf_to_json(r.kdf);
  j["vault_key"] = r.vault_key;
  return dump(j);
}

// Uses the same keys that read_account_info reads; a renamed key must change in both.
ordered_json account_info_json(const AccountInfo& a) {
  ordered_json j;
  j["email"] = a.email;
  j["devices"] = a.devices;
  j["maxDevices"] = a.maxDevices;
  j["bytesUsed"] = a.bytesUsed;
  j["maxBytes"] = a.maxBytes;
  return j;
}

ordered_json device_info_json(const DeviceInfo& d) {
  ordered_json j;
  j["id"] = d.id;
  j["name"] = d.name;
  j["created"] = d.created;
  j["last_seen"] = d.last_seen;
  j["current"] = d.current;
  return j;
}

// ---- Endpoints

SyncResult<PreloginResp> prelogin(SyncClient& c, std::string_view email) {
  ordered_json j;
  j["email"] = std::string(email);
  return call<PreloginResp>(c, "POST", "/v1/prelogin", dump(j), read_prelogin_resp);
}

SyncResult<Session> login(SyncClient& c, const LoginReq& r) {
  return call<Session>(c, "POST", "/v1/login", login_body(r), read_session);
}

SyncResult<Session> register_account(SyncClient& c, const RegisterReq& r) {
  return call<Session>(c, "POST", "/v1/register", register_body(r), read_session);
}

// Takes the same recovery_auth that recover() sends later, but returns only the stored
// recovery_vault_key and opens no session.
SyncResult<RecoverKeyResp> recover_key(SyncClient& c, std::string_view email,
                                       std::string_view recovery_auth) {
  ordered_json j;
  j["email"] = std::string(email);
  j["recovery_auth"] = std::string(recovery_auth);
  return call<RecoverKeyResp>(c, "POST", "/v1/recover/key", dump(j), read_recover_key_resp);
}

SyncResult<Session> recover(SyncClient& c, const RecoverReq& r) {
  return call<Session>(c, "POST", "/v1/recover", recover_body(r), read_session);
}

SyncResult<void> change_password(SyncClient& c, const PasswordReq& r) {
  return read_null_response(c.send("POST", "/v1/password", password_body(r)));
}

SyncResult<ServerInfo> server_info(SyncClient& c) {
  return call<ServerInfo>(c, "GET", "/v1/info", std::nullopt, read_server_info);
}

SyncResult<AccountInfo> account_info(SyncClient& c) {
  return call<AccountInfo>(c, "GET", "/v1/account", std::nullopt, read_account_info);
}

SyncResult<std::vector<DeviceInfo>> list_devices(SyncClient& c) {
  return call<std::vector<DeviceInfo>>(c, "GET", "/v1/devices", std::nullopt, read_device_list);
}

// The id is encoded so that it stays a single path segment: "a/b" is sent as "a%2Fb".
SyncResult<void> revoke_device(SyncClient& c, std::string_view device_id) {
  return read_null_response(c.send("DELETE", "/v1/devices/" + encode_path_segment(device_id)));
}

// The body is an empty object; what identifies the session is the bearer token in the header, so
// the client needs to have been built with one.
SyncResult<void> logout(SyncClient& c) {
  return read_null_response(c.send("POST", "/v1/logout", std::string("{}")));
}

// Keeps the URL-unreserved characters and escapes each other byte separately, so "é" (C3 A9 in
// UTF-8) becomes "%C3%A9".
std::string encode_path_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: with a signed char, 0xC3 would be negative and c >> 4 would index
  // before kHex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace vantle::sync
