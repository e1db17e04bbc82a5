/*
 * Reads, writes and deletes synced credentials, mapping a record's kind to a credential service
 * and opening the entry there anew for each call. Values that arrive without an origin binding are
 * held back and remembered as "kind:name" in unbound_, under mu_, until a bound value is stored or
 * the entry is removed. check_secret_entry vets a received entry without touching the store.
 */
#include "sync/secret_store.h"

#include <fmt/format.h>

#include "config/credentials.h"
#include "util/log.h"

namespace vantle::sync {

std::optional<std::string_view> credential_service_of(std::string_view kind) {
  if (kind == "mail") return config::kMailService;
  if (kind == "ai") return config::kAiService;
  if (kind == "voice") return config::kVoiceService;
  return std::nullopt;
}

std::optional<std::string> SyncSecretStore::read(std::string_view kind,
                                                 std::string_view name) const {
  auto service = credential_service_of(kind);
  if (!service) return std::nullopt;
  auto entry = config::open_credential_entry(store_(), *service, name);
  if (!entry) return std::nullopt;
  auto value = entry->read();
  // A failed read, an absent credential and an unknown kind look the same to the caller.
  if (!value || !*value) return std::nullopt;
  return **value;
}

Status SyncSecretStore::write(std::string_view kind, std::string_view name,
                              std::string_view value) {
  if (!config::parse_bound_secret(value)) {
    log_warn("sync: сохранённый секрет старого формата нужно ввести заново");
    std::lock_guard lk(mu_);
    unbound_.insert(fmt::format("{}:{}", kind, name));
    return {};
  }
  auto service = credential_service_of(kind);
  if (!service) return fail("Unknown credential service");
  auto entry = VANTLE_TRY(config::open_credential_entry(store_(), *service, name));
  VANTLE_TRY_STATUS(entry.write(value));
  // Locked only after the store has accepted the value, so mu_ is not held during the store call
  // and a failed write leaves the note in place.
  std::lock_guard lk(mu_);
  unbound_.erase(fmt::format("{}:{}", kind, name));
  return {};
}

Status SyncSecretStore::remove(std::string_view kind, std::string_view name) {
  auto service = credential_service_of(kind);
  if (!service) return fail("Unknown credential service");
  auto entry = VANTLE_TRY(config::open_credential_entry(store_(), *service, name));
  VANTLE_TRY_STATUS(entry.remove());
  std::lock_guard lk(mu_);
  unbound_.erase(fmt::format("{}:{}", kind, name));
  return {};
}

std::set<std::string> SyncSecretStore::unbound_arrivals() const {
  std::lock_guard lk(mu_);
  return unbound_;
}

void SyncSecretStore::forget_rebound() {
  // Walks a copy, so erasing from unbound_ cannot upset the loop and read runs without the lock.
  for (const auto& entry : unbound_arrivals()) {
    auto colon = entry.find(':');
    auto value = read(entry.substr(0, colon), entry.substr(colon + 1));
    if (value && config::parse_bound_secret(*value)) {
      std::lock_guard lk(mu_);
      unbound_.erase(entry);
    }
  }
}

bool check_secret_entry(json& obj, std::string_view record_id) {
  auto text_of = [&](const char* key) -> std::string {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string kind = text_of("kind");
  std::string name = text_of("name");
  auto value = obj.find("value");
  if (value == obj.end() || !value->is_string()) return false;
  constexpr std::string_view kSuffix = "-bound";
  // Kind "mail-bound" with name "work" needs a bound value and then matches record id "mail:work".
  if (kind.size() >= kSuffix.size() && std::string_view(kind).ends_with(kSuffix)) {
    if (!config::parse_bound_secret(value->get_ref<const std::string&>())) return false;
    kind.resize(kind.size() - kSuffix.size());
  }
  if (fmt::format("{}:{}", kind, name) != record_id) return false;
  // Changed only once the checks have passed, so a refused object keeps its original kind.
  obj["kind"] = kind;
  return true;
}

}  // namespace vantle::sync
