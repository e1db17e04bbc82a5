/*
 * Converts records between their stored JSON form and the sealed envelopes that are exchanged, and
 * merges downloaded records into the collection files. On the way out, envelope_text builds the
 * plaintext and seal_envelope encrypts it; on the way in, open_incoming decrypts a change and
 * checks its outer header against the sealed copy of the same facts. The collection table gives
 * each collection its list, merge and stored-form functions, all instances of the same templates
 * over a record codec. Listing and merging both take the record store lock, but separately, so a
 * merge has to expect that the file changed since it was listed.
 */
#include "sync/envelope.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "config/credentials.h"
#include "config/secrets.h"
#include "config/shared.h"
#include "records/hosts.h"
#include "records/mail_accounts.h"
#include "records/snippets.h"
#include "records/store.h"
#include "records/tasks.h"
#include "sync/secret_store.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::sync {

namespace fs = std::filesystem;

void remove_sync_fields(json& obj) {
  for (auto k : kSyncFields) obj.erase(std::string(k));
}

namespace {

std::string text_or_empty(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string reader_text(const records::FieldError& e) {
  return e.key.empty() ? e.what : fmt::format("`{}`: {}", e.key, e.what);
}

// The lock covers only the load; the JSON is built from a private copy afterwards. The result is
// therefore a snapshot, which merge_records compares again before it erases a duplicate.
template <typename T>
Result<std::vector<json>> list_records(const records::RecordCodec<T>& c, const fs::path& path) {
  std::vector<T> stored;
  {
    std::lock_guard lk(records::record_store_lock());
    auto loaded = records::load_record_file(c, path);
    if (!loaded) return fail(loaded.error());
    stored = std::move(*loaded);
  }
  std::vector<json> out;
  out.reserve(stored.size());
  for (const T& r : stored) out.emplace_back(records::record_to_json(c, r));
  return out;
}

// Snippets after a merge: live ones first, by order (none last), then id;
// live snippets numbered 0, 1, 2, ... again.
void renumber_snippets(std::vector<records::Snippet>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const records::Snippet& a, const records::Snippet& b) {
                     if (a.meta.deleted != b.meta.deleted) return !a.meta.deleted;
                     if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
                     if (a.order && *a.order != *b.order) return *a.order < *b.order;
                     return a.meta.id < b.meta.id;
                   });
  std::int64_t n = 0;
  for (auto& s : list) {
    if (s.meta.deleted) continue;
    // Only snippets whose number changes get a new hash: orders 0, 2, none become 0, 1, 2, and the
    // first is left untouched. Deleted snippets take no number and keep the order they had.
    if (!s.order || *s.order != n) {
      s.order = n;
      s.meta.hash = records::snippet_hash(s);
    }
    ++n;
  }
}

// Holds the lock from load to save, so no other holder can write the file in between and have its
// change overwritten. Returns the ids that were dealt with; a record that `decide` rejects or the
// codec cannot read is logged and left out, without stopping the others.
template <typename T>
Result<std::vector<std::string>> merge_records(const records::RecordCodec<T>& c,
                                               const fs::path& path, std::vector<json>& incoming,
                                               const std::vector<std::string>& duplicate_ids,
                                               const CollectionRecords& listed,
                                               const DecideFn& decide) {
  std::lock_guard lk(records::record_store_lock());
  auto loaded = records::load_record_file(c, path);
  if (!loaded) return fail(loaded.error());
  std::vector<T>& list = *loaded;
  bool changed = false;

  if (!duplicate_ids.empty()) {
    const std::set<std::string_view> dups(duplicate_ids.begin(), duplicate_ids.end());
    std::erase_if(list, [&](const T& r) {
      if (!dups.count(r.meta.id)) return false;
      auto it = listed.find(r.meta.id);
      // Edited since it was listed: it is no longer the duplicate that was found.
      if (it == listed.end() || json(records::record_to_json(c, r)) != it->second) return false;
      changed = true;
      return true;
    });
  }

  // Where each id first stands in the file, so a download of thousands of
  // records does not search the whole list for every one of them.
  std::unordered_map<std::string, std::size_t> index;
  // Must be built after the duplicates are erased, since erasing shifts positions. Later steps
  // only replace in place or append, so the positions stay valid. With a repeated id, emplace
  // keeps the first.
  index.reserve(list.size() + incoming.size());
  for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].meta.id, i);

  std::vector<std::string> applied;
  for (json& in : incoming) {
    std::string id = text_or_empty(in, "id");
    auto at = index.find(id);
    // The iterator is made anew from the position each round, because a push_back may reallocate
    // the list.
    auto found = at == index.end() ? list.end() : list.begin() + std::ptrdiff_t(at->second);
    std::optional<json> stored;
    if (found != list.end()) stored = json(records::record_to_json(c, *found));
    auto d = decide(in, stored ? &*stored : nullptr);
    if (!d) {
      log_warn(fmt::format("sync: {}/{}: {}", c.prefix, id, d.error()));
      continue;
    }
    // Keeping the stored record also counts as applied, but it does not set `changed`, so a merge
    // that keeps everything and erases nothing leaves the file unwritten.
    if (*d == Decision::Keep) {
      applied.push_back(id);
      continue;
    }
    auto rec = c.read(in);
    if (!rec) {
      log_warn(fmt::format("sync: {}/{}: {}", c.prefix, id, reader_text(rec.error())));
      continue;
    }
    if (!rec->meta.deleted) rec->meta.hash = records::record_hash(c, *rec);
    if (found != list.end()) {
      *found = std::move(*rec);
    } else {
      // The size before the append is the new record's position: with three records it is 3. A
      // later incoming record with the same id then meets this one as its stored version.
      index.emplace(id, list.size());
      list.push_back(std::move(*rec));
    }
    applied.push_back(id);
    changed = true;
  }

  if constexpr (std::is_same_v<T, records::Snippet>) {
    bool any_order =
        std::any_of(list.begin(), list.end(), [](const auto& s) { return s.order.has_value(); });
    // A list in which no snippet has an order stays unnumbered.
    if (changed && any_order) renumber_snippets(list);
  }
  // If the save fails, the applied ids are dropped and the caller gets only the error.
  if (changed) {
    auto w = records::save_record_file(c, path, list);
    if (!w) return fail(w.error());
  }
  return applied;
}

// Takes a record through the same read, hash and write steps as merge_records, giving the form a
// merge would store before any snippet renumbering. The codec is a template argument, so each
// instance is a plain function that fits in the table.
template <const auto& Codec>
Result<json> stored_form_op(const json& in) {
  auto rec = Codec.read(in);
  if (!rec) return fail(reader_text(rec.error()));
  if (!rec->meta.deleted) rec->meta.hash = records::record_hash(Codec, *rec);
  return json(records::record_to_json(Codec, *rec));
}

template <const auto& Codec>
Result<std::vector<json>> list_op(const fs::path& p) {
  return list_records(Codec, p);
}
template <const auto& Codec>
Result<std::vector<std::string>> merge_op(const fs::path& p, std::vector<json>& in,
                                          const std::vector<std::string>& d,
                                          const CollectionRecords& l, const DecideFn& f) {
  return merge_records(Codec, p, in, d, l, f);
}

}  // namespace

// Built on the first call and kept for the life of the program, so the pointers find_collection
// returns stay valid.
const std::array<SyncCollection, 6>& collection_table() {
  static const std::array<SyncCollection, 6> table = {{
      {"snippets", "snippets.json", "s", list_op<records::kSnippetCodec>,
       merge_op<records::kSnippetCodec>, stored_form_op<records::kSnippetCodec>},
      {"tasks", "tasks.json", "t", list_op<records::kTaskCodec>, merge_op<records::kTaskCodec>,
       stored_form_op<records::kTaskCodec>},
      {"hosts", "hosts.json", "h", list_op<records::kHostCodec>, merge_op<records::kHostCodec>,
       stored_form_op<records::kHostCodec>},
      {"mail", "mail.json", "m", list_op<records::kAccountCodec>, merge_op<records::kAccountCodec>,
       stored_form_op<records::kAccountCodec>},
      {"secrets", "secrets.json", "k", list_op<config::kSecretCodec>,
       merge_op<config::kSecretCodec>, stored_form_op<config::kSecretCodec>},
      {"shared", "shared.json", "g", list_op<config::kSharedCodec>, merge_op<config::kSharedCodec>,
       stored_form_op<config::kSharedCodec>},
  }};
  return table;
}

const SyncCollection* find_collection(std::string_view name) {
  for (const auto& row : collection_table())
    if (row.name == name) return &row;
  return nullptr;
}

// A missing or non-integer `updated` is sent as 0. A deleted record sends none of its content,
// just `_deleted`, `_updated` and `_device`; a live one carries no `_deleted`.
std::string envelope_text(std::string_view collection, const json& record,
                          std::string_view device_id,
                          const std::optional<std::string>& secret_value) {
  std::int64_t updated = 0;
  if (auto it = record.find("updated"); it != record.end())
    if (auto v = json_as_i64(*it)) updated = *v;
  bool deleted = false;
  if (auto it = record.find("deleted"); it != record.end() && it->is_boolean())
    deleted = it->get<bool>();
  json env = json::object();
  if (!deleted) {
    env = record;
    remove_sync_fields(env);
    // The value travels only when the caller passes one. If it parses as a bound secret, the kind
    // gains a suffix, so "password" becomes "password-bound".
    if (collection == "secrets" && secret_value) {
      if (config::parse_bound_secret(*secret_value))
        env["kind"] = fmt::format("{}-bound", text_or_empty(env, "kind"));
      env["value"] = *secret_value;
    }
  } else {
    env["_deleted"] = true;
  }
  env["_updated"] = updated;
  env["_device"] = std::string(device_id);
  return json_compact(env);
}

// Whoever opens the blob must pass the same record key, which both opening functions rebuild from
// the change's collection and id.
std::string seal_envelope(const Key32& vault, std::string_view collection, std::string_view id,
                          std::string_view plaintext) {
  return seal(vault, plaintext, record_key(collection, id));
}

// Yields content for comparison, so `order` and `value` are removed along with the bookkeeping
// fields: two snippets that differ only in position come out equal. Every failure gives nullopt,
// with no reason.
std::optional<std::pair<std::string, json>> open_envelope_content(const Key32& vault,
                                                                  const Change& c) {
  if (!c.blob) return std::nullopt;
  auto plain = open_sealed(vault, *c.blob, record_key(c.collection, c.id));
  if (!plain) return std::nullopt;
  auto doc = parse_json_strict(*plain);
  if (!doc || !doc->is_object()) return std::nullopt;
  json obj = std::move(*doc);
  remove_sync_fields(obj);
  for (const char* k : {"value", "order", "_updated", "_deleted", "_device"}) obj.erase(k);
  return std::make_pair(c.id, std::move(obj));
}

std::string unsigned_record_text() {
  return tr("Запись без подписи — пропущена", "Unsigned record — skipped");
}
std::string header_mismatch_text() {
  return tr("Заголовок записи не совпадает с содержимым — пропущена",
            "Record header does not match its content — skipped");
}

Result<json> open_incoming(const Key32& vault, const Change& c, std::string_view this_device) {
  if (!c.blob) return fail(unsigned_record_text());
  auto plain = open_sealed(vault, *c.blob, record_key(c.collection, c.id));
  if (!plain) return fail(plain.error());
  auto doc = parse_json_strict(*plain);
  if (!doc) return fail(doc.error().text());
  if (!doc->is_object()) return fail(tr("Не объект", "Not an object"));
  json obj = std::move(*doc);
  bool mismatch = false;

  if (auto it = obj.find("_updated"); it != obj.end()) {
    auto v = json_as_i64(*it);
    // An integer must equal the header: 7 under a header of 9 is a mismatch. A missing or
    // non-integer `_updated` is accepted for a live record but not for a deletion.
    if (v ? *v != c.updated : c.deleted) mismatch = true;
    obj.erase(it);
  } else if (c.deleted) {
    mismatch = true;
  }
  std::optional<std::string> device;
  if (auto it = obj.find("_device"); it != obj.end()) {
    if (it->is_string()) {
      device = it->get<std::string>();
      if (*device != c.device) mismatch = true;
    }
    obj.erase(it);
  }
  // Dropped from the content so that the flag can come only from the device comparison at the end.
  obj.erase("_own_update");
  if (auto it = obj.find("_deleted"); it != obj.end()) {
    // A non-boolean value is treated like a missing one: it passes for a live record and fails for
    // a deletion.
    if (it->is_boolean() ? it->get<bool>() != c.deleted : c.deleted) mismatch = true;
    obj.erase(it);
  } else if (c.deleted) {
    mismatch = true;
  }
  if (!mismatch) {
    // A deletion keeps nothing from the envelope; the result has just the fields set below.
    if (c.deleted) {
      obj = json::object();
    } else {
      remove_sync_fields(obj);
      if (c.collection == "secrets" && !check_secret_entry(obj, c.id)) mismatch = true;
    }
  }
  if (mismatch) return fail(header_mismatch_text());
  obj["id"] = c.id;
  obj["updated"] = c.updated;
  obj["deleted"] = c.deleted;
  // Compares the sealed device name, which by now equals the header's; an envelope without one is
  // never marked as our own.
  if (device && *device == this_device) obj["_own_update"] = true;
  return obj;
}

}  // namespace vantle::sync
