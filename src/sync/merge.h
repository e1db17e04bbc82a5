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
  const std::map<std::string, std::int64_t>& revisions;
  const std::map<std::string, Change>& pending;  // record id -> accepted change
  const PassContext& pass;
};

// Take or keep the downloaded record; an error text leaves its change for a
// later pass. Local edits the service has not seen survive as conflict
// copies, and so does a stored version that the incoming one was not made
// from (a service that lets the last writer win); a downloaded version older
// than the stored one never replaces it. No copy is made of a version the
// folder of copies already holds.
Result<Decision> decide_record_merge(const DecisionContext& ctx, json& incoming,
                                     const json* stored);

// Writes one conflict copy ("<collection>-<24 hex>.json"); answers its path.
Result<std::filesystem::path> write_conflict_copy(const std::filesystem::path& profile_dir,
                                                  std::string_view collection, const json& record);

// True when "sync-conflicts" already holds this version of the record
// (same id, deletion flag and content).
bool conflict_copy_exists(const std::filesystem::path& profile_dir, std::string_view collection,
                          const json& record);

using LocalRecords = std::map<std::string, CollectionRecords>;  // collection -> id -> record
using DuplicatesMap = std::map<std::string, std::vector<std::string>>;  // collection -> local ids

// Changes that waited in `retry` for a check they keep failing: beyond this
// many, further ones are counted but not kept (a flood of them would
// otherwise travel in every state write).
inline constexpr std::size_t kMaxWaitingRefused = 1'000;

// What the apply steps of one pass refused: a count, and the first few keys
// with their reasons, so the log gets a handful of lines per pass.
struct ApplyReport {
  static constexpr std::size_t kListed = 20;
  std::size_t refused = 0;                   // check failures, every exchange counted
  std::size_t dropped = 0;                   // of those, not kept in `retry` (over the bound)
  std::map<std::string, std::string> first;  // record key -> reason
  void note(const std::string& key, const std::string& reason);
  // Writes the listed lines and one summary line; empties the report.
  void flush();
};

// Brings downloaded changes (and the waiting ones of `retry`) into the
// record files. Never fails: per-record problems are kept in `retry` and
// noted in `report` (logged at once without one). Answers the names of the
// collections it changed.
std::set<std::string> apply_remote_changes(const PassContext& ctx, SyncState& state,
                                           const LocalRecords& local,
                                           const std::vector<Change>& downloaded,
                                           const DuplicatesMap& duplicates,
                                           ApplyReport* report = nullptr);

}  // namespace vantle::sync
