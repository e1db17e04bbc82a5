#pragma once
// Applying downloaded changes: freshness checks, envelope checks, the merge
// decision per record and the conflict copies in "sync-conflicts".
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/crypto.h"
#include "sync/envelope.h"
#include "sync/secret_store.h"
#include "sync/sync_state.h"
#include "util/result.h"

namespace vantle::sync {

inline constexpr std::string_view kConflictsFolder = "sync-conflicts";
// Changes stamped further ahead than this are not believed.
inline constexpr std::int64_t kMaxFutureMs = 86'400'000;

// What a pass hands to the apply step.
struct PassContext {
  std::filesystem::path profile_dir;
  std::string device_id;
  Key32 vault;
  SyncSecretStore* secrets = nullptr;
};

struct DecisionContext {
  const SyncCollection& row;
  const std::map<std::string, std::int64_t>& synced;
  const std::map<std::string, Change>& pending;  // record id -> accepted change
  const PassContext& pass;
};

// Take or keep the downloaded record; an error text leaves its change for a
// later pass. Local edits the service has not seen survive as conflict
// copies; a downloaded version older than the stored one never replaces it.
Result<Decision> decide_record_merge(const DecisionContext& ctx, json& incoming,
                                     const json* stored);

// Writes one conflict copy ("<collection>-<24 hex>.json"); answers its path.
Result<std::filesystem::path> write_conflict_copy(const std::filesystem::path& profile_dir,
                                                  std::string_view collection, const json& record);

using LocalRecords = std::map<std::string, CollectionRecords>;  // collection -> id -> record
using DuplicatesMap = std::map<std::string, std::vector<std::string>>;  // collection -> local ids

// Brings downloaded changes (and the waiting ones of `retry`) into the
// record files. Never fails: per-record problems are logged and kept in
// `retry`. Answers the names of the collections it changed.
std::set<std::string> apply_remote_changes(const PassContext& ctx, SyncState& state,
                                           const LocalRecords& local,
                                           const std::vector<Change>& downloaded,
                                           const DuplicatesMap& duplicates);

}  // namespace vantle::sync
