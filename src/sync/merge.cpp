/*
 * Turns downloaded changes into record file updates, one collection at a time in table order.
 * apply_remote_changes pools the changes waiting in state.retry with the new downloads, drops
 * stale ones, opens the envelopes and hands the records to the collection's merge with
 * decide_record_merge as its callback. That decision weighs the two stamps, the last synced stamp
 * and the revisions, and saves a losing version as a conflict copy where an edit could get lost.
 * Applied ids update state.synced and state.revisions; accepted changes that were not applied
 * return to state.retry.
 */
#include "sync/merge.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "util/atomic_write.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/os.h"
#include "util/os_fs.h"
#include "util/random.h"

namespace vantle::sync {

namespace fs = std::filesystem;

namespace {

struct Stamps {
  std::string id;
  std::int64_t updated = 0;
  bool deleted = false;
};

// A missing field or one of the wrong type keeps its default, so a record without a usable stamp
// counts as updated at 0 and as live.
Stamps stamps_of(const json& obj) {
  Stamps s;
  if (auto it = obj.find("id"); it != obj.end() && it->is_string()) s.id = it->get<std::string>();
  if (auto it = obj.find("updated"); it != obj.end())
    if (auto v = json_as_i64(*it)) s.updated = *v;
  if (auto it = obj.find("deleted"); it != obj.end() && it->is_boolean())
    s.deleted = it->get<bool>();
  return s;
}

json content_of(json obj) {
  remove_sync_fields(obj);
  return obj;
}

// Moves the credential out of the record into the credential store, so the record that goes on to
// the file holds only the index entry.
Status carry_secret(const DecisionContext& ctx, json& incoming, const Stamps& in) {
  // Split at the first colon, so a name may contain colons itself: "mail:a:b" gives kind "mail"
  // and name "a:b".
  auto colon = in.id.find(':');
  if (colon == std::string::npos) return fail("Invalid secret id");
  std::string kind = in.id.substr(0, colon);
  std::string name = in.id.substr(colon + 1);
  if (!ctx.pass.secrets) return fail("Unknown credential service");
  // Answered before the value checks, because a deletion needs no value.
  if (in.deleted) return ctx.pass.secrets->remove(kind, name);
  auto it = incoming.find("value");
  if (it == incoming.end()) return fail("Missing secret");
  if (!it->is_string()) return fail("Invalid secret");
  std::string value = it->get<std::string>();
  incoming.erase(it);
  return ctx.pass.secrets->write(kind, name, value);
}

}  // namespace

Result<fs::path> write_conflict_copy(const fs::path& profile_dir, std::string_view collection,
                                     const json& record) {
  fs::path folder = profile_dir / kConflictsFolder;
  if (int err = os::make_private_dirs(folder); err != 0)
    return fail(std::generic_category().message(err));
  // The random part gives several copies from one collection separate files, so a new copy does
  // not replace an earlier one.
  std::string name = fmt::format("{}-{}", collection, random_hex(12));
  fs::path target = folder / (name + ".json");
  std::string text;
  // An exception while writing out the JSON becomes an error result here, so the caller can leave
  // the change for a later pass.
  try {
    text = json_pretty(record);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  VANTLE_TRY_STATUS(atomic_write(target, text));
  return target;
}

// The updated stamp is not compared: the same content stamped 100 and 200 counts as one version.
// This keeps a change that is retried pass after pass from piling up copies.
bool conflict_copy_exists(const fs::path& profile_dir, std::string_view collection,
                          const json& record) {
  const Stamps want = stamps_of(record);
  const json want_content = content_of(record);
  const std::string prefix = fmt::format("{}-", collection);
  std::error_code ec;
  // A folder that does not exist yet sets ec, the loop is skipped and the answer is false.
  for (auto it = fs::directory_iterator(profile_dir / kConflictsFolder, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto copy = parse_json(text.str());
    if (!copy || !copy->is_object()) continue;
    const Stamps have = stamps_of(*copy);
    if (have.id == want.id && have.deleted == want.deleted && content_of(*copy) == want_content)
      return true;
  }
  return false;
}

namespace {

// A copy of `record` unless the folder already holds that version.
Status keep_copy(const DecisionContext& ctx, const json& record) {
  if (conflict_copy_exists(ctx.pass.profile_dir, ctx.row.name, record)) return {};
  auto w = write_conflict_copy(ctx.pass.profile_dir, ctx.row.name, record);
  if (!w) return fail(w.error());
  return {};
}

}  // namespace

Result<Decision> decide_record_merge(const DecisionContext& ctx, json& incoming,
                                     const json* stored) {
  // Read and removed first, since the mark is no part of the record and would upset the content
  // comparisons below.
  bool own = incoming.contains("_own_update");
  incoming.erase("_own_update");
  const Stamps in = stamps_of(incoming);
  const std::string key = record_key(ctx.row.name, in.id);
  const bool secrets = ctx.row.name == "secrets";

  if (stored) {
    const Stamps st = stamps_of(*stored);
    auto sync_it = ctx.synced.find(key);
    // True when the stored version was never synced or was edited since: with 100 in synced and
    // 150 in the file, the edit at 150 has not been exchanged yet.
    bool stored_changed = sync_it == ctx.synced.end() || sync_it->second != st.updated;
    if (own && st.updated > in.updated && stored_changed) return Decision::Keep;

    // The record's clock only moves forward on every device, so an older
    // version can only be a concurrent edit or a replay: it never replaces a
    // newer stored one. The stored version then goes out again with the next
    // exchange; another device's older live version is kept as a conflict
    // copy, in the form the record file would hold it.
    if (st.updated > in.updated) {
      // Secrets get no copy: the incoming object still carries its value here, and the copy would
      // put it into a plain JSON file.
      if (!own && !secrets && !in.deleted && content_of(incoming) != content_of(*stored)) {
        auto copy = ctx.row.stored_form(incoming);
        if (!copy) return fail(copy.error());
        VANTLE_TRY_STATUS(keep_copy(ctx, *copy));
      }
      return Decision::Keep;
    }

    // Both sides are the same deletion, uploaded by this device. The two fields are taken over
    // from the stored tombstone, so that replacing it does not lose them.
    if (st.deleted && in.deleted && st.updated == in.updated) {
      auto p = ctx.pending.find(in.id);
      if (p != ctx.pending.end() && p->second.device == ctx.pass.device_id) {
        for (const char* k : {"deletedFrom", "deletedFromHash"})
          if (auto it = stored->find(k); it != stored->end()) incoming[k] = *it;
      }
    }
    // Made against an older revision than the stored version's: the
    // service took it over ours without its author having seen ours.
    bool not_seen = false;
    if (auto p = ctx.pending.find(in.id);
        !own && p != ctx.pending.end() && p->second.base_revision) {
      // With revision 7 known for the record, an incoming change based on revision 4 was made
      // without sight of 5 to 7, so not_seen is true; one based on 7 gives false.
      auto known = ctx.revisions.find(key);
      not_seen = known != ctx.revisions.end() && *p->second.base_revision < known->second;
    }
    // Reached only when the incoming stamp is equal or newer. The copy is written before Take is
    // answered, and a failed copy returns an error, so the stored version is not given up without
    // one.
    if ((stored_changed || not_seen) &&
        (st.deleted != in.deleted || content_of(incoming) != content_of(*stored)) && !secrets)
      VANTLE_TRY_STATUS(keep_copy(ctx, *stored));
  }
  // Done last, after the record has won, so a refused or older version never touches the
  // credential. A failure here returns an error instead of Take.
  if (secrets) VANTLE_TRY_STATUS(carry_secret(ctx, incoming, in));
  return Decision::Take;
}

// A key noted twice is counted twice but keeps its first reason. With 25 different keys, refused
// is 25 and first holds 20.
void ApplyReport::note(const std::string& key, const std::string& reason) {
  ++refused;
  if (first.size() < kListed) first.emplace(key, reason);
}

void ApplyReport::flush() {
  for (const auto& [key, reason] : first) log_warn(fmt::format("sync: {}: {}", key, reason));
  if (refused > first.size())
    log_warn(
        fmt::format("sync: отказов при проверке записей: {}, в журнале первые {}; не "
                    "оставлено для повтора: {}",
                    refused, first.size(), dropped));
  *this = ApplyReport{};
}

std::set<std::string> apply_remote_changes(const PassContext& ctx, SyncState& state,
                                           const LocalRecords& local,
                                           const std::vector<Change>& downloaded,
                                           const DuplicatesMap& duplicates, ApplyReport* report) {
  // The waiting list is emptied up front and rebuilt during the walk, so a change stays in it only
  // if this pass puts it back.
  std::map<std::string, Change> candidates = std::move(state.retry);
  state.retry.clear();
  // A downloaded change replaces a waiting one with the same key, and of several downloads for one
  // key the last counts.
  for (const Change& c : downloaded) candidates.insert_or_assign(record_key(c.collection, c.id), c);

  const std::int64_t now = now_ms();
  std::set<std::string> changed;
  static const CollectionRecords kNoRecords;

  for (const SyncCollection& row : collection_table()) {
    const CollectionRecords& listed = [&]() -> const CollectionRecords& {
      auto it = local.find(std::string(row.name));
      return it == local.end() ? kNoRecords : it->second;
    }();
    std::vector<json> incoming;
    std::map<std::string, Change> pending;
    for (const auto& [key, c] : candidates) {
      if (c.collection != row.name) continue;
      // Freshness: a revision the service already gave us, a stamp from the
      // far future, or an older stamp than the stored record is no news.
      // A negative revision is treated like an unnumbered one.
      if (c.revision > 0) {
        // With revision 7 known, 7 and below are skipped and 8 goes on. A skipped change is not
        // put back into retry.
        auto r = state.revisions.find(key);
        if (r != state.revisions.end() && r->second >= c.revision) continue;
      } else {
        if (c.updated > sat_add(now, kMaxFutureMs)) continue;
        if (auto l = listed.find(c.id); l != listed.end()) {
          std::int64_t local_updated = stamps_of(l->second).updated;
          if (local_updated > c.updated) continue;
          // Equal stamps are settled by device id: the greater one wins, with this device's id
          // standing for the stored record. Comparing the same two ids gives both devices the same
          // winner.
          if (local_updated == c.updated && ctx.device_id > c.device) continue;
        }
      }
      auto obj = open_incoming(ctx.vault, c, ctx.device_id);
      if (!obj) {
        // A deletion without a blob has nothing to open, so it is dropped without a note or a
        // retry.
        if (c.deleted && !c.blob) continue;
        if (report)
          report->note(key, obj.error());
        else
          log_warn(fmt::format("sync: {}: {}", key, obj.error()));
        if (state.retry.size() < kMaxWaitingRefused)
          state.retry[key] = c;
        else if (report)
          ++report->dropped;
        continue;
      }
      incoming.push_back(std::move(*obj));
      pending[c.id] = c;
    }

    auto dup = duplicates.find(std::string(row.name));
    bool has_dups = dup != duplicates.end() && !dup->second.empty();
    // Duplicates alone are enough to call merge, even when no change was accepted.
    if (!incoming.empty() || has_dups) {
      // Holds references to state and pending, which is why both are updated only after merge has
      // returned.
      DecisionContext dctx{row, state.synced, state.revisions, pending, ctx};
      DecideFn decide = [&dctx](json& in, const json* st) {
        return decide_record_merge(dctx, in, st);
      };
      static const std::vector<std::string> kNone;
      auto applied = row.merge(ctx.profile_dir / row.file, incoming, has_dups ? dup->second : kNone,
                               listed, decide);
      // Nothing is taken out of pending in this case, so the collection's accepted changes all
      // wait for the next pass.
      if (!applied) {
        log_warn(fmt::format("sync: {}: {}", row.name, applied.error()));
      } else {
        for (const std::string& id : *applied) {
          auto p = pending.find(id);
          // An id without an accepted change has no stamp or revision to record.
          if (p == pending.end()) continue;
          std::string key = record_key(row.name, id);
          // This is the stamp stored_changed is measured against next time, so a later local edit
          // shows up as a difference.
          state.synced[key] = p->second.updated;
          state.revisions[key] = p->second.revision;
          pending.erase(p);
        }
        if (has_dups || !applied->empty()) changed.insert(std::string(row.name));
      }
    }
    for (auto& [id, c] : pending) state.retry[record_key(row.name, id)] = std::move(c);
  }
  return changed;
}

}  // namespace vantle::sync
