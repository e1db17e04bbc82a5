#pragma once
// secrets.json: the index of stored secrets ("mail:…", "ai:…", "voice:…"),
// one synced record per credential entry with a revision that changes on
// every store. Values themselves are never written here.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"
#include "records/store.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::config {

struct Secret {
  records::RecordMeta meta;
  std::string kind;  // "mail", "ai" or "voice"
  std::string name;  // the entry's account
  std::string rev;   // 16 hex digits, new on every store
  bool operator==(const Secret&) const = default;
};

extern const records::RecordCodec<Secret> kSecretCodec;
inline constexpr std::string_view kSecretsFile = "secrets.json";

// The caller holds record_store_lock() for these three.
Result<std::vector<Secret>> load_secrets(const std::filesystem::path& path);
bool normalize_secrets(std::vector<Secret>& list);
Status write_secrets(const std::filesystem::path& path, const std::vector<Secret>& list);

std::string secret_hash(const Secret& s);
ordered_json secret_to_json_value(const Secret& s);

// Records (or revives) kind:name with a fresh revision; failures are logged
// as WARN "secrets.json: {}". Takes record_store_lock() itself.
void put_secret_entry(const std::filesystem::path& profile_dir, std::string_view kind,
                      std::string_view name);
// Turns every live kind:name record into a tombstone and rewrites the file.
void remove_secret_entry(const std::filesystem::path& profile_dir, std::string_view kind,
                         std::string_view name);

// What the set-up's reconciliation looks at besides the index.
struct ReconcileSources {
  std::vector<std::string> mail_account_ids;   // live accounts of mail.json, file order
  std::vector<std::string> ai_connection_ids;  // aiConnections of the configuration, list order
};
// Adds index entries for stored credentials that the index lacks; never removes one.
void reconcile_secrets(const std::filesystem::path& profile_dir, platform::Credentials* creds,
                       const ReconcileSources& sources);

}  // namespace vantle::config
