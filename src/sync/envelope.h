#pragma once
// The six synced collections and the sealed record envelope: what a record
// looks like on the wire, how it is sealed under the vault key with its
// record key as associated data, and the checks a downloaded envelope must
// pass before its record may touch a local file.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/crypto.h"
#include "sync/sync_state.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::sync {

// The six sync keys every stored record carries.
inline constexpr std::array<std::string_view, 6> kSyncFields = {
    "id", "updated", "deleted", "deletedFrom", "deletedFromHash", "hash"};
void remove_sync_fields(json& obj);

// What the merge decision answers about one downloaded record.
enum class Decision { Take, Keep };
// incoming may be changed; stored is the stored record's JSON object, if any.
using DecideFn = std::function<Result<Decision>(json& incoming, const json* stored)>;

// Record id -> the record's JSON object as stored (sync keys included).
using CollectionRecords = std::map<std::string, json>;

struct SyncCollection {
  std::string_view name;
  std::string_view file;
  std::string_view code;
  // Every stored record, tombstones included, as its JSON object (file order);
  // loads under record_store_lock and releases it.
  Result<std::vector<json>> (*list)(const std::filesystem::path& file);
  // Writes accepted downloaded records into the file under
  // record_store_lock; answers the ids applied.
  Result<std::vector<std::string>> (*merge)(const std::filesystem::path& file,
                                            std::vector<json>& incoming,
                                            const std::vector<std::string>& duplicate_ids,
                                            const CollectionRecords& listed,
                                            const DecideFn& decide);
  // A downloaded record object as the file would hold it (sync keys and
  // hash included); the reader's text when it refuses the object.
  Result<json> (*stored_form)(const json& record);
};

// snippets, tasks, hosts, mail, secrets, shared: the order of every walk.
const std::array<SyncCollection, 6>& collection_table();
const SyncCollection* find_collection(std::string_view name);

// ---- Envelopes.

// The plaintext of an outgoing envelope: compact, keys sorted at every
// level. For a live secrets entry `secret_value` is the stored credential
// text (the caller skips the entry when there is none).
std::string envelope_text(std::string_view collection, const json& record,
                          std::string_view device_id,
                          const std::optional<std::string>& secret_value = std::nullopt);
std::string seal_envelope(const Key32& vault, std::string_view collection, std::string_view id,
                          std::string_view plaintext);

// The content of a downloaded change for duplicate detection; nothing when
// it has no blob or does not open.
std::optional<std::pair<std::string, json>> open_envelope_content(const Key32& vault,
                                                                  const Change& c);

// Opens a downloaded envelope and checks it against the clear header of its
// change. Answers the record object (content plus id, updated, deleted and
// "_own_update" for this device's own uploads) or the reason it was refused.
Result<json> open_incoming(const Key32& vault, const Change& c, std::string_view this_device);

// The refusal texts (user's language).
std::string unsigned_record_text();
std::string header_mismatch_text();

}  // namespace vantle::sync
