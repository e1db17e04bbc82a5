#pragma once
// Record files: one JSON array of records of one type, tombstones included.
// Load (with normalisation and write-back), pretty layout, the atomic write
// followed by the save hook, and `record_store_lock`, the one process-wide
// mutex held around every load-modify-save of the six record files.
//
// A record type T has a member `RecordMeta meta` followed by its own fields,
// all of which default to their empty values. It is described by a
// RecordCodec<T>; the generic functions below serve every record file.
//
// The last list each file was read as or written with stays in memory, keyed
// by the file's stamp (device, inode, size, mtime and ctime in nanoseconds):
// an edit reads the file again only when someone else wrote it since.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/record.h"
#include "util/atomic_write.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/os.h"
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

// A type gives either `write_own` or `emit_own`; with `emit_own` its files
// and hashes are written straight from the records.
template <typename T>
struct RecordCodec {
  const char* prefix;  // one-letter id prefix of the file ("s", "t", "h", "m", "k", "g")
  FieldResult<T> (*read)(const json& obj);  // the type's strict reader (sync keys included)
  void (*write_own)(const T& rec, ordered_json& obj);        // own keys, in the written order
  void (*emit_own)(const T& rec, FieldSink& out) = nullptr;  // the same, field by field
};

template <typename T>
void add_own_fields(const RecordCodec<T>& c, const T& rec, ordered_json& o) {
  if (c.emit_own) {
    OrderedJsonSink sink(o);
    c.emit_own(rec, sink);
  } else {
    c.write_own(rec, o);
  }
}

template <typename T>
ordered_json own_fields_json(const RecordCodec<T>& c, const T& rec) {
  ordered_json o = ordered_json::object();
  add_own_fields(c, rec, o);
  return o;
}

// The record as written: sync keys first, then the own keys.
template <typename T>
ordered_json record_to_json(const RecordCodec<T>& c, const T& rec) {
  ordered_json o = ordered_json::object();
  record_meta_to_json(rec.meta, o);
  add_own_fields(c, rec, o);
  return o;
}

template <typename T>
std::string record_hash(const RecordCodec<T>& c, const T& rec) {
  if (!c.emit_own) return own_fields_hash(own_fields_json(c, rec));
  auto& sink = os::thread_scratch<CanonicalSink>();
  c.emit_own(rec, sink);
  return fnv1a64_hex(sink.finish());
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
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  bool changed = false;
  for (T& r : list) {
    if (r.meta.id.empty() || seen.count(r.meta.id)) {
      r.meta.id = new_record_id(prefix);
      changed = true;
    }
    seen.insert(r.meta.id);  // the record (and so its id) stays put while `seen` lives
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

// The same for a list that was normalised before and has since changed only
// at the positions in `touched`: the others keep unique ids, hashes that
// match and clocks above 0, so only the touched ones are looked at. A touched
// record keeps its id unless it is empty (a created record).
template <typename T>
bool normalize_touched(const RecordCodec<T>& c, std::vector<T>& list,
                       const std::vector<std::size_t>& touched) {
  const std::int64_t now = now_ms();
  bool changed = false;
  for (std::size_t i : touched) {
    T& r = list[i];
    if (r.meta.id.empty()) {
      r.meta.id = new_record_id(c.prefix);
      changed = true;
    }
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
  out.reserve(list.size() * 400);
  bool first = true;
  for (const T& r : list) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    if (c.emit_own) {
      out += '{';
      PrettySink sink(out);
      write_record_meta_pretty(r.meta, sink);
      c.emit_own(r, sink);
      out += "\n  }";
    } else {
      append_pretty_json(out, record_to_json(c, r), 1);
    }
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

// Parses a record file's text: one JSON array of objects read by the type's
// reader, element by element. A syntax error anywhere wins over a reader's
// error; of those, the first element's.
template <typename T>
Result<std::vector<T>> parse_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                                         std::string_view text) {
  std::vector<T> out;
  std::optional<std::pair<std::size_t, FieldError>> refused;
  auto parsed = parse_json_elements(text, [&](std::size_t i, json&& el) {
    if (refused) return;
    auto r = c.read(el);
    if (!r)
      refused.emplace(i, std::move(r.error()));
    else
      out.push_back(std::move(*r));
  });
  if (!parsed) return fail(record_file_error(path, parsed.error().text()));
  if (!*parsed) {
    auto doc = parse_json_strict(text);
    FieldError e{"", "invalid type: " + json_type_description(*doc) + ", expected a sequence"};
    return fail(record_file_error(path, locate_field_error(text, std::string_view::npos, e)));
  }
  if (refused)
    return fail(record_file_error(path, locate_field_error(text, refused->first, refused->second)));
  return out;
}

namespace detail {

// What the memory holds of a file besides its records.
struct CachedFile {
  FileStamp stamp;
  // Stamped within the file clock's current tick, so a later write in the
  // same tick could leave the stamp as it was: the text is compared first.
  bool racy = false;
  std::size_t text_hash = 0;  // of the file's bytes, kept when racy
  bool normalised = false;    // the list needs no normalising
};

bool stamp_is_racy(const FileStamp& st, std::int64_t clock_before);
std::size_t text_hash(std::string_view text);

// A record file's bytes with the stamp of the file they were read from.
struct StampedText {
  std::string text;
  FileStamp stamp;
  bool racy = false;
};
// nullopt for a missing file (or folder); errors as read_record_file_text.
// Without `check_utf8` the caller checks the text before it parses it.
Result<std::optional<StampedText>> read_stamped(const std::filesystem::path& path,
                                                bool check_utf8 = true);
Status check_record_text(std::string_view text);

// The state of a file just written from `text`, or nullopt when it is no
// longer the file written (someone replaced or wrote it in between).
// `clock` was read before the write began: another writer in the same tick
// could have left the same stamp, so such a file counts as racy.
std::optional<CachedFile> state_after_write(const std::filesystem::path& path,
                                            const FileStamp& written, std::string_view text,
                                            std::int64_t clock);

// One per record type. Few files are ever open at once; the oldest go first.
template <typename T>
class RecordCache {
 public:
  static RecordCache& get() {
    static RecordCache cache;
    return cache;
  }

  struct Hit {
    CachedFile state;
    std::vector<T> list;
  };
  // The list when the stamp is still the file's; `take` moves it out.
  std::optional<Hit> find(const std::string& key, const FileStamp& st, bool take) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.hit.state.stamp == st)) return std::nullopt;
    it->second.used = ++tick_;
    if (!take) return it->second.hit;
    Hit h = std::move(it->second.hit);
    entries_.erase(it);
    return h;
  }
  void put(const std::string& key, CachedFile state, std::vector<T> list) {
    std::lock_guard lk(mu_);
    auto& e = entries_[key];
    e.hit = Hit{state, std::move(list)};
    e.used = ++tick_;
    if (entries_.size() > kMaxFiles) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      entries_.erase(oldest);
    }
  }
  void erase(const std::string& key) {
    std::lock_guard lk(mu_);
    entries_.erase(key);
  }
  // New knowledge of a file whose list is unchanged.
  void set_state(const std::string& key, const CachedFile& state) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.hit.state.stamp == state.stamp)
      it->second.hit.state = state;
  }

 private:
  static constexpr std::size_t kMaxFiles = 16;
  struct Entry {
    Hit hit;
    std::uint64_t used = 0;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t tick_ = 0;
};

// Writes the list and remembers it under the new file's stamp.
template <typename T>
Status save_and_keep(const RecordCodec<T>& c, const std::filesystem::path& path,
                     std::vector<T> list, bool normalised) {
  auto& cache = RecordCache<T>::get();
  const std::string text = format_record_file(c, list);
  const std::int64_t clock = file_clock_ns();
  FileStamp written;
  if (auto w = atomic_write(path, text, &written); !w) {
    cache.erase(os::path_to_utf8(path));
    return w;
  }
  if (auto state = state_after_write(path, written, text, clock)) {
    state->normalised = normalised;
    cache.put(os::path_to_utf8(path), *state, std::move(list));
  } else {
    cache.erase(os::path_to_utf8(path));
  }
  call_save_hook();
  return {};
}

// The load of a record file. With `state` given, a list that memory held is
// moved out of it and `state` receives what to put back with `keep_list`
// (nullopt when there is nothing to put back).
template <typename T>
Result<std::vector<T>> load_list(const RecordCodec<T>& c, const std::filesystem::path& path,
                                 std::string_view prefix, std::optional<CachedFile>* state) {
  auto& cache = RecordCache<T>::get();
  const std::string key = os::path_to_utf8(path);
  const bool take = state != nullptr;
  if (take) state->reset();
  std::optional<StampedText> read;  // the bytes, when they had to be read
  bool gone = false;                // the file vanished while it was looked at

  if (auto st = file_stamp(path)) {
    if (auto hit = cache.find(key, *st, take)) {
      bool fresh = !hit->state.racy;
      if (!fresh) {
        // Most likely the bytes written last: compared before anything else is done with them.
        auto r = read_stamped(path, false);
        if (!r) return fail(r.error());
        if (!*r) {
          gone = true;
        } else if ((*r)->stamp == hit->state.stamp &&
                   text_hash((*r)->text) == hit->state.text_hash) {
          fresh = true;
          hit->state.racy = (*r)->racy;
        } else {
          VANTLE_TRY_STATUS(check_record_text((*r)->text));
          read = std::move(**r);
        }
      }
      if (fresh) {
        if (!hit->state.normalised && normalize_records(c, hit->list, prefix)) {
          VANTLE_TRY_STATUS(save_and_keep(c, path, hit->list, true));
          return std::move(hit->list);
        }
        hit->state.normalised = true;
        if (take)
          *state = hit->state;
        else
          cache.set_state(key, hit->state);
        return std::move(hit->list);
      }
    }
  }

  if (!read && !gone) {
    auto r = read_stamped(path);
    if (!r) return fail(r.error());
    if (*r)
      read = std::move(**r);
    else
      gone = true;
  }
  if (gone) {
    cache.erase(key);
    return std::vector<T>{};
  }
  auto list = parse_record_file(c, path, read->text);
  if (!list) {
    cache.erase(key);
    return list;
  }
  if (normalize_records(c, *list, prefix)) {
    VANTLE_TRY_STATUS(save_and_keep(c, path, *list, true));
    return list;
  }
  CachedFile fresh{read->stamp, read->racy, read->racy ? text_hash(read->text) : 0, true};
  if (take)
    *state = fresh;
  else
    cache.put(key, fresh, *list);
  return list;
}

// Puts back a list that `load_list` handed out and that was not changed.
template <typename T>
void keep_list(const std::filesystem::path& path, const std::optional<CachedFile>& state,
               std::vector<T> list) {
  if (state) RecordCache<T>::get().put(os::path_to_utf8(path), *state, std::move(list));
}

}  // namespace detail

// Writes the whole list (pretty layout, atomic write, then the save hook).
// The caller holds record_store_lock().
template <typename T>
Status save_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                        const std::vector<T>& list) {
  return detail::save_and_keep(c, path, list, false);
}

// Loads every record (tombstones included), normalises, and writes the file
// back when the normalisation changed anything. A missing file is an empty
// list and is not created. The caller holds record_store_lock().
template <typename T>
Result<std::vector<T>> load_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                                        std::string_view prefix) {
  return detail::load_list(c, path, prefix, nullptr);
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
