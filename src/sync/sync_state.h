#pragma once
// sync-state.json: where this device stands in the service's change stream
// for one account, and the wire record of one change.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace vantle::sync {

inline constexpr std::string_view kSyncStateFile = "sync-state.json";

// One record on the wire (and in `retry`).
struct Change {
  std::string collection;
  std::string id;
  std::int64_t updated = 0;
  bool deleted = false;
  std::optional<std::string> blob;
  std::string device;
  std::optional<std::int64_t> base_revision;
  std::int64_t revision = 0;
  bool operator==(const Change&) const = default;
};

// Keys in wire order; base_revision only when present.
ordered_json change_to_json(const Change& c);
// collection, id and updated are required; the text names the fault.
Result<Change> read_change(const json& v);

// "{collection}/{id}": the key of synced, revisions and retry, and the
// associated data every envelope is sealed under.
std::string record_key(std::string_view collection, std::string_view id);

struct SyncState {
  std::int64_t cursor = 0;
  std::map<std::string, std::int64_t> synced;
  std::map<std::string, std::int64_t> revisions;
  std::optional<std::string> epoch;
  std::map<std::string, Change> retry;
  std::uint64_t issues = 0;
  bool operator==(const SyncState&) const = default;
};

ordered_json sync_state_to_json(const SyncState& s);
// Never fails: a missing, damaged or invalid file is the default state, so
// the account simply starts over with a full download.
SyncState load_sync_state(const std::filesystem::path& profile_dir);
Status save_sync_state(const std::filesystem::path& profile_dir, const SyncState& s);

}  // namespace vantle::sync
