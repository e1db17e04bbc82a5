#pragma once
// Credential-store entries and origin binding. Passwords and keys are stored
// as "vantle-bound-v1:" + {"origin":…,"secret":…} and handed out only for the
// origin they were stored for. Secret values never reach a file, the log or
// an error text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::config {

inline constexpr std::string_view kMailService = "Vantle Mail";
inline constexpr std::string_view kAiService = "Vantle AI";
inline constexpr std::string_view kVoiceService = "Vantle Voice";
inline constexpr std::string_view kSyncService = "Vantle Sync";
inline constexpr std::string_view kBoundPrefix = "vantle-bound-v1:";

// One (service, account) pair of the credential store.
class CredentialEntry {
 public:
  CredentialEntry(platform::Credentials* store, std::string service, std::string account)
      : store_(store), service_(std::move(service)), account_(std::move(account)) {}
  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }
  // nullopt when nothing is stored under the pair.
  Result<std::optional<std::string>> read() const;
  Status write(std::string_view value) const;
  Status remove() const;  // a missing entry counts as removed

 private:
  platform::Credentials* store_;
  std::string service_;
  std::string account_;
};

// The service name with the credential suffix in parentheses while it is set
// (for "Vantle Mail", "Vantle AI" and "Vantle Voice").
std::string suffixed_service(std::string_view service);

Result<CredentialEntry> open_credential_entry(platform::Credentials* store,
                                              std::string_view service, std::string_view account);
Result<CredentialEntry> ai_key_entry(platform::Credentials* store, std::string_view connection_id);
// The stored text (not unbound), or nullopt for an empty id, a failure, nothing stored or "".
std::optional<std::string> read_ai_key_entry(platform::Credentials* store,
                                             std::string_view connection_id);

// "Vantle Sync" entries: never suffixed; with VANTLE_DATA_DIR set their
// accounts end in account_folder_id(that value, "dev").
Result<CredentialEntry> session_entry(platform::Credentials* store);
Result<CredentialEntry> revocations_entry(platform::Credentials* store);

// A service address as parse_url accepts it.
struct ParsedUrl {
  std::string scheme;                 // "http" or "https"
  std::string host;                   // normalised: lower case, ASCII, IPv6 in brackets
  std::optional<std::uint16_t> port;  // nullopt for the scheme's default
};
std::optional<ParsedUrl> parse_url(std::string_view address);
// scheme://host[:port] of an acceptable address; nullopt otherwise.
std::optional<std::string> service_origin(std::string_view address);

// The origin a key may be sent to: https anywhere, plain http only to
// localhost, 127.0.0.1 and [::1]. Call it where a key or password is about
// to be sent, not only when the address is saved.
Result<std::string> key_service_origin(std::string_view address);

struct Bound {
  std::string origin;
  std::string secret;
};
std::string bound_form(std::string_view origin, std::string_view secret);
std::optional<Bound> parse_bound_secret(std::string_view stored);
Status bind_secret(const CredentialEntry& entry, std::string_view origin, std::string_view secret);

// key-origins.json (read only): set once by the set-up.
void set_key_origins_path(std::filesystem::path path);
std::optional<std::filesystem::path> key_origins_path();

// The secret when `stored` is bound to `expected_origin`; a bare older value
// only when key-origins.json vouches for `entry_name` with that origin.
Result<std::string> unbind_secret(std::string_view stored, std::string_view expected_origin,
                                  std::optional<std::string_view> entry_name = std::nullopt);

// The binding refusal text for an origin.
std::string not_bound_text(std::string_view origin);

// Reads the key of an AI connection or speech preset for sending it to
// `address`: the https rule, the stored value, then the binding check.
// nullopt when no key is stored.
Result<std::optional<std::string>> read_key_for_address(const CredentialEntry& entry,
                                                        std::string_view address,
                                                        std::string_view entry_name);

}  // namespace vantle::config
