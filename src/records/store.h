#pragma once
// Record files: one JSON array of records of one type, tombstones included.
// Load (with normalisation and write-back), pretty layout, the atomic write
// followed by the save hook, and `record_store_lock`, the one process-wide
// mutex held around every load-modify-save of the six record files.
//
// A record type T has a member `RecordMeta meta` followed by its own fields,
// all of which default to their empty values. It is described by a
// RecordCodec<T>; the generic functions below serve every record file.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::records {

// Not re-entrant. Holders call the save hook while they hold it and take no
// other lock of the record store.
std::mutex& record_store_lock();

// The save hook slot: empty at start, filled once (later calls are ignored),
// never emptied. The sync engine installs `request_sync_pass` here.
void install_save_hook(std::function<void()> hook);
bool save_hook_installed();
void call_save_hook();  // does nothing while the slot is empty

// The atomic JSON write (util/atomic_write) followed by the save hook on success.
Status write_record_text(const std::filesystem::path& path, std::string_view text);

// Reads a record file's text. A missing file (or folder) is nullopt; other
// failures are the system's or the UTF-8 check's description.
Result<std::optional<std::string>> read_record_file_text(const std::filesystem::path& path);

// "Ошибка в {}: {}" / "Error in {}: {}" with the file's last path component.
std::string record_file_error(const std::filesystem::path& path, std::string_view what);

// Line and column of the value that a reader refused: element `index` of the
// top-level array (the whole document when `index` is npos), and within it
// the value of `key` (the element itself when `key` is empty). Text must be
// the valid JSON the records came from. Answers "<what> at line L column C".
std::string locate_field_error(std::string_view text, std::size_t index, const FieldError& e);

template <typename T>
struct RecordCodec {
  const char* prefix;  // one-letter id prefix of the file ("s", "t", "h", "m", "k", "g")
  FieldResult<T> (*read)(const json& obj);  // the type's strict reader (sync keys included)
  void (*write_own)(const T& rec, ordered_json& obj);  // own keys, in the written order
};

template <typename T>
ordered_json own_fields_json(const RecordCodec<T>& c, const T& rec) {
  ordered_json o = ordered_json::object();
  c.write_own(rec, o);
  return o;
}

// The record as written: sync keys first, then the own keys.
template <typename T>
ordered_json record_to_json(const RecordCodec<T>& c, const T& rec) {
  ordered_json o = ordered_json::object();
  record_meta_to_json(rec.meta, o);
  c.write_own(rec, o);
  return o;
}

template <typename T>
std::string record_hash(const RecordCodec<T>& c, const T& rec) {
  return own_fields_hash(own_fields_json(c, rec));
}

// A tombstone of the type: the id, empty own fields, deleted, empty hash, updated = now.
template <typename T>
T make_tombstone(const std::string& id) {
  T t{};
  t.meta.id = id;
  t.meta.deleted = true;
  t.meta.updated = now_ms();
  return t;
}

// New ids for empty or repeated ids; a fresh hash and a stamp for every live
// record whose hash no longer matches or whose `updated` is 0. Tombstones
// keep their hash and clock. Answers whether anything changed.
template <typename T>
bool normalize_records(const RecordCodec<T>& c, std::vector<T>& list, std::string_view prefix) {
  const std::int64_t now = now_ms();
  std::set<std::string> seen;
  bool changed = false;
  for (T& r : list) {
    if (r.meta.id.empty() || seen.count(r.meta.id)) {
      r.meta.id = new_record_id(prefix);
      changed = true;
    }
    seen.insert(r.meta.id);
    if (r.meta.deleted) continue;
    std::string h = record_hash(c, r);
    if (h != r.meta.hash || r.meta.updated == 0) {
      r.meta.hash = std::move(h);
      r.meta.updated = stamp_rule(r.meta.updated, now);
      changed = true;
    }
  }
  return changed;
}
template <typename T>
bool normalize_records(const RecordCodec<T>& c, std::vector<T>& list) {
  return normalize_records(c, list, c.prefix);
}

// The pretty file text (two-space indentation, no final line feed).
template <typename T>
std::string format_record_file(const RecordCodec<T>& c, const std::vector<T>& list) {
  if (list.empty()) return "[]";
  std::string out = "[";
  out.reserve(list.size() * 320);
  bool first = true;
  for (const T& r : list) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_pretty_json(out, record_to_json(c, r), 1);
  }
  out += "\n]";
  return out;
}

// Compact JSON array of the records as written (command answers, events).
template <typename T>
ordered_json record_list_json(const RecordCodec<T>& c, const std::vector<T>& list) {
  ordered_json arr = ordered_json::array();
  for (const T& r : list) arr.push_back(record_to_json(c, r));
  return arr;
}

// Parses a record file's text: one JSON array of objects read by the type's reader.
template <typename T>
Result<std::vector<T>> parse_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                                         std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return fail(record_file_error(path, doc.error().text()));
  if (!doc->is_array()) {
    FieldError e{"", "invalid type: " + json_type_description(*doc) + ", expected a sequence"};
    return fail(record_file_error(path, locate_field_error(text, std::string_view::npos, e)));
  }
  std::vector<T> out;
  out.reserve(doc->size());
  std::size_t i = 0;
  for (const json& el : *doc) {
    auto r = c.read(el);
    if (!r) return fail(record_file_error(path, locate_field_error(text, i, r.error())));
    out.push_back(std::move(*r));
    ++i;
  }
  return out;
}

// Writes the whole list (pretty layout, atomic write, then the save hook).
// The caller holds record_store_lock().
template <typename T>
Status save_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                        const std::vector<T>& list) {
  return write_record_text(path, format_record_file(c, list));
}

// Loads every record (tombstones included), normalises, and writes the file
// back when the normalisation changed anything. A missing file is an empty
// list and is not created. The caller holds record_store_lock().
template <typename T>
Result<std::vector<T>> load_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                                        std::string_view prefix) {
  auto text = read_record_file_text(path);
  if (!text) return fail(text.error());
  if (!*text) return std::vector<T>{};
  auto list = parse_record_file(c, path, **text);
  if (!list) return list;
  if (normalize_records(c, *list, prefix)) {
    auto w = save_record_file(c, path, *list);
    if (!w) return fail(w.error());
  }
  return list;
}
template <typename T>
Result<std::vector<T>> load_record_file(const RecordCodec<T>& c,
                                        const std::filesystem::path& path) {
  return load_record_file(c, path, c.prefix);
}

// Same, taking and releasing record_store_lock() around the load.
template <typename T>
Result<std::vector<T>> load_record_file_locked(const RecordCodec<T>& c,
                                               const std::filesystem::path& path) {
  std::lock_guard lk(record_store_lock());
  return load_record_file(c, path);
}

// A whole-list save from the interface, under record_store_lock(): given
// records without an id take the sync fields of the first live stored record
// with the same content hash; records with an id take those of the stored
// record with that id (revived when it was a tombstone). After normalising,
// stored records left out follow as tombstones. Answers the given list as
// normalised (records sent as tombstones included).
template <typename T>
Result<std::vector<T>> replace_whole_list(const RecordCodec<T>& c,
                                          const std::filesystem::path& path, std::vector<T> given) {
  std::lock_guard lk(record_store_lock());
  auto stored = load_record_file(c, path);
  if (!stored) return fail(stored.error());
  for (T& g : given) {
    if (!g.meta.id.empty()) continue;
    std::string h = record_hash(c, g);
    for (const T& s : *stored)
      if (!s.meta.deleted && s.meta.hash == h) {
        g.meta = s.meta;
        break;
      }
  }
  for (T& g : given) {
    if (g.meta.id.empty()) continue;
    for (const T& s : *stored)
      if (s.meta.id == g.meta.id) {
        g.meta = s.meta;
        g.meta.deleted = false;
        break;
      }
  }
  normalize_records(c, given);
  std::set<std::string> ids;
  for (const T& g : given) ids.insert(g.meta.id);
  const std::int64_t now = now_ms();
  std::vector<T> file = given;
  for (const T& s : *stored) {
    if (ids.count(s.meta.id)) continue;
    if (s.meta.deleted) {
      file.push_back(s);
    } else {
      T t = make_tombstone<T>(s.meta.id);
      t.meta.updated = stamp_rule(s.meta.updated, now);
      file.push_back(std::move(t));
    }
  }
  VANTLE_TRY_STATUS(save_record_file(c, path, file));
  return given;
}

template <typename T>
std::vector<T> live_only(std::vector<T> list) {
  std::erase_if(list, [](const T& r) { return r.meta.deleted; });
  return list;
}

}  // namespace vantle::records
