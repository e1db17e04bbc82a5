#pragma once
// The credential access of the secrets collection: secrets.json holds only
// the index; the values travel sealed in the envelopes and land in the
// credential store unchanged (origin binding included).
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::sync {

// "Vantle Mail", "Vantle AI" or "Vantle Voice" for the kinds mail, ai and voice.
std::optional<std::string_view> credential_service_of(std::string_view kind);

class SyncSecretStore {
 public:
  explicit SyncSecretStore(platform::Credentials* store) : store_([store] { return store; }) {}
  // The store looked up on each use (the module exists before the platform is wired).
  explicit SyncSecretStore(std::function<platform::Credentials*()> store)
      : store_(std::move(store)) {}

  // The stored text, or none on any failure (never reported).
  std::optional<std::string> read(std::string_view kind, std::string_view name) const;
  // A value without origin binding is not stored: it is noted (see
  // unbound_arrivals) and logged, and counts as success.
  Status write(std::string_view kind, std::string_view name, std::string_view value);
  // A missing credential counts as deleted.
  Status remove(std::string_view kind, std::string_view name);

  // "kind:name" of every entry that arrived in the unbound form during the
  // life of this store.
  std::set<std::string> unbound_arrivals() const;
  // Drops the noted entries whose credential is now stored in the bound
  // form (the user entered it again).
  void forget_rebound();

 private:
  std::function<platform::Credentials*()> store_;
  mutable std::mutex mu_;
  std::set<std::string> unbound_;
};

// The receipt check of a live secrets envelope (sync fields already
// removed): "kind" and "name" give the record id, "value" is a text, and a
// kind ending in "-bound" carries a bound value. On success "kind" holds the
// kind without the suffix.
bool check_secret_entry(json& obj, std::string_view record_id);

}  // namespace vantle::sync
