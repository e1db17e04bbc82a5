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
#include <algorithm>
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
  // Room for every key at once: a list answer builds thousands of these.
  o.get_ref<ordered_json::object_t&>().reserve(20);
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

// One record of the pretty file layout, at nesting level 1.
template <typename T>
void append_record_pretty(const RecordCodec<T>& c, const T& r, std::string& out) {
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

// The pretty file text (two-space indentation, no final line feed), built
// in `out` (emptied first; its capacity is reused). `starts`, when given,
// receives where each record's object begins in it.
template <typename T>
void format_record_file_into(const RecordCodec<T>& c, const std::vector<T>& list, std::string& out,
                             std::vector<std::size_t>* starts = nullptr) {
  out.clear();
  if (starts) starts->clear();
  if (list.empty()) {
    out = "[]";
    return;
  }
  out.reserve(list.size() * 400);
  if (starts) starts->reserve(list.size());
  out += '[';
  bool first = true;
  for (const T& r : list) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    if (starts) starts->push_back(out.size());
    append_record_pretty(c, r, out);
  }
  out += "\n]";
}

// Brings `text`, written by format_record_file_into from an earlier list
// with its records at `starts`, up to `list`, which differs from that list
// only at the positions in `touched` (records appended at the end among
// them): only those records are written, the rest of the bytes are moved.
// Answers false, having changed nothing, when the text cannot be brought up
// that way; the caller then writes it whole.
template <typename T>
bool splice_record_file(const RecordCodec<T>& c, const std::vector<T>& list,
                        std::vector<std::size_t> touched, std::string& text,
                        std::vector<std::size_t>& starts) {
  constexpr std::size_t kBetween = 4;  // ",\n  " before every record but the first
  constexpr std::size_t kClose = 2;    // "\n]"
  const std::size_t old_n = starts.size();
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  if (old_n == 0 || list.size() < old_n || touched.size() > 16 ||
      text.size() < starts.back() + kClose)
    return false;
  const std::size_t appended = list.size() - old_n;
  const auto first_new = std::lower_bound(touched.begin(), touched.end(), old_n);
  if (static_cast<std::size_t>(touched.end() - first_new) != appended) return false;

  thread_local std::string piece;
  for (auto it = touched.begin(); it != first_new; ++it) {
    const std::size_t i = *it;
    const std::size_t begin = starts[i];
    const std::size_t end = i + 1 < old_n ? starts[i + 1] - kBetween : text.size() - kClose;
    piece.clear();
    append_record_pretty(c, list[i], piece);
    text.replace(begin, end - begin, piece);
    const std::size_t grown = piece.size(), was = end - begin;
    for (std::size_t j = i + 1; j < old_n; ++j) starts[j] = starts[j] - was + grown;
  }
  if (appended > 0) {
    text.resize(text.size() - kClose);
    for (std::size_t i = old_n; i < list.size(); ++i) {
      text += ",\n  ";
      starts.push_back(text.size());
      append_record_pretty(c, list[i], text);
    }
    text += "\n]";
  }
  return true;
}

template <typename T>
std::string format_record_file(const RecordCodec<T>& c, const std::vector<T>& list) {
  std::string out;
  format_record_file_into(c, list, out);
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

// What the memory holds of a file besides its records and bytes.
struct CachedFile {
  FileStamp stamp;
  // Stamped within the file clock's current tick, so a later write in the
  // same tick could leave the stamp as it was: the bytes are compared first.
  bool racy = false;
  bool normalised = false;  // the list needs no normalising
};

bool stamp_is_racy(const FileStamp& st, std::int64_t clock_before);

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

// Whether the file still holds exactly `expected` under the stamp `st`,
// read a piece at a time (nothing the size of the file is allocated).
// `racy` receives whether the file's stamp is still within the clock's tick.
struct SameBytes {
  bool gone = false;  // the file (or folder) no longer exists
  bool same = false;
  bool racy = false;
};
Result<SameBytes> compare_file_bytes(const std::filesystem::path& path, const FileStamp& st,
                                     std::string_view expected);

// The state of a file just written from `text`, or nullopt when it is no
// longer the file written (someone replaced or wrote it in between).
// `clock` was read before the write began: another writer in the same tick
// could have left the same stamp, so such a file counts as racy.
std::optional<CachedFile> state_after_write(const std::filesystem::path& path,
                                            const FileStamp& written, std::int64_t clock);

// What memory holds of one file: its state, its records and the bytes they
// were read from or written as (the buffer of the next write, too).
template <typename T>
struct Kept {
  CachedFile state;
  std::vector<T> list;
  std::string text;
  // Where each record's object begins in `text` when the text was written
  // from `list`; empty when it came from elsewhere.
  std::vector<std::size_t> starts;
};

// One per record type. Few files are ever open at once; the oldest go first.
template <typename T>
class RecordCache {
 public:
  static RecordCache& get() {
    static RecordCache cache;
    return cache;
  }

  // Moves out what is kept of the file; the caller puts it back (or something newer).
  std::optional<Kept<T>> take(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    Kept<T> k = std::move(it->second.kept);
    entries_.erase(it);
    return k;
  }
  void put(const std::string& key, Kept<T> kept) {
    std::lock_guard lk(mu_);
    auto& e = entries_[key];
    e.kept = std::move(kept);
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

 private:
  static constexpr std::size_t kMaxFiles = 16;
  struct Entry {
    Kept<T> kept;
    std::uint64_t used = 0;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t tick_ = 0;
};

// Writes the list and keeps it with its bytes under the new file's stamp.
// `base` is what memory kept of the file: its text is the buffer of the new
// one, and with `touched` (the positions an edit changed; nullptr when the
// whole list may have moved) only the changed records are written.
template <typename T>
Status save_and_keep(const RecordCodec<T>& c, const std::filesystem::path& path,
                     std::vector<T> list, bool normalised, Kept<T> base = {},
                     const std::vector<std::size_t>* touched = nullptr) {
  auto& cache = RecordCache<T>::get();
  std::string buffer = std::move(base.text);
  std::vector<std::size_t> starts = std::move(base.starts);
  if (!touched || !splice_record_file(c, list, *touched, buffer, starts))
    format_record_file_into(c, list, buffer, &starts);
  const std::int64_t clock = file_clock_ns();
  FileStamp written;
  if (auto w = atomic_write(path, buffer, &written); !w) {
    cache.erase(os::path_to_utf8(path));
    return w;
  }
  if (auto state = state_after_write(path, written, clock)) {
    state->normalised = normalised;
    cache.put(os::path_to_utf8(path),
              Kept<T>{*state, std::move(list), std::move(buffer), std::move(starts)});
  } else {
    cache.erase(os::path_to_utf8(path));
  }
  call_save_hook();
  return {};
}

// The load of a record file. With `out` given, what memory held of the file
// is handed over in it instead of being kept: its list is the answer, and
// the caller puts it back with `keep_list` or writes it with `save_and_keep`.
// Without it, memory keeps the file and the answer is a copy.
template <typename T>
Result<std::vector<T>> load_list(const RecordCodec<T>& c, const std::filesystem::path& path,
                                 std::string_view prefix, std::optional<Kept<T>>* out) {
  auto& cache = RecordCache<T>::get();
  const std::string key = os::path_to_utf8(path);
  if (out) out->reset();
  // Hands the kept file to the caller, or keeps it and answers a copy.
  auto hand_over = [&](Kept<T> k) -> std::vector<T> {
    if (out) {
      std::vector<T> list = std::move(k.list);
      *out = std::move(k);
      return list;
    }
    std::vector<T> copy = k.list;
    cache.put(key, std::move(k));
    return copy;
  };
  // A list the load itself changed is written back at once; the caller
  // then gets the written state with an empty list beside the answer.
  auto save_normalised = [&](std::vector<T> list, std::string text) -> Result<std::vector<T>> {
    std::vector<T> answer = list;
    Kept<T> base;
    base.text = std::move(text);
    VANTLE_TRY_STATUS(save_and_keep(c, path, std::move(list), true, std::move(base)));
    if (out && (*out = cache.take(key))) (*out)->list.clear();
    return answer;
  };
  std::optional<StampedText> read;  // the bytes, when they had to be read
  bool gone = false;                // the file vanished while it was looked at

  std::optional<Kept<T>> hit = cache.take(key);
  if (hit) {
    auto st = file_stamp(path);
    bool fresh = st && *st == hit->state.stamp;
    if (fresh && hit->state.racy) {
      // Most likely the bytes written last: compared before anything else is done with them.
      auto same = compare_file_bytes(path, hit->state.stamp, hit->text);
      if (!same) return fail(same.error());
      gone = same->gone;
      fresh = same->same;
      hit->state.racy = same->racy;
    }
    if (fresh) {
      if (!hit->state.normalised && normalize_records(c, hit->list, prefix)) {
        return save_normalised(std::move(hit->list), std::move(hit->text));
      }
      hit->state.normalised = true;
      return hand_over(std::move(*hit));
    }
  }

  if (!gone) {
    auto r = read_stamped(path);
    if (!r) return fail(r.error());
    if (*r)
      read = std::move(**r);
    else
      gone = true;
  }
  if (gone) return std::vector<T>{};
  auto list = parse_record_file(c, path, read->text);
  if (!list) return list;
  if (normalize_records(c, *list, prefix)) {
    return save_normalised(std::move(*list), std::move(read->text));
  }
  return hand_over(Kept<T>{
      CachedFile{read->stamp, read->racy, true}, std::move(*list), std::move(read->text), {}});
}

// Puts back what `load_list` handed out, unchanged.
template <typename T>
void keep_list(const std::filesystem::path& path, std::optional<Kept<T>> kept,
               std::vector<T> list) {
  if (!kept) return;
  kept->list = std::move(list);
  RecordCache<T>::get().put(os::path_to_utf8(path), std::move(*kept));
}

}  // namespace detail

// Writes the whole list (pretty layout, atomic write, then the save hook).
// The caller holds record_store_lock().
template <typename T>
Status save_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                        const std::vector<T>& list) {
  // The bytes memory kept of the file serve as the buffer of the new ones.
  auto old = detail::RecordCache<T>::get().take(os::path_to_utf8(path));
  detail::Kept<T> base;
  if (old) base.text = std::move(old->text);
  return detail::save_and_keep(c, path, list, false, std::move(base));
}

// Loads every record (tombstones included), normalises, and writes the file
// back when the normalisation changed anything. A missing file is an empty
// list and is not created. The caller holds record_store_lock().
template <typename T>
Result<std::vector<T>> load_record_file(const RecordCodec<T>& c, const std::filesystem::path& path,
                                        std::string_view prefix) {
  return detail::load_list<T>(c, path, prefix, nullptr);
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
