/*
 * Writes records as JSON text, derives their hashes, ids and stamps, and reads single fields back
 * with type checks. Output takes two routes: an ordered_json tree printed by put_value, or a
 * FieldSink that takes the fields one at a time. PrettySink and CanonicalSink append straight to
 * text, and both routes escape strings through append_json_string. The canonical text feeds
 * fnv1a64_hex, so a changed byte there changes record hashes. Input goes through FieldReader,
 * where the first failing call ends the && chain and leaves its error for the caller.
 */
#include "records/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "util/random.h"

namespace vantle::records {

std::string fnv1a64_hex(std::string_view bytes) {
  // The standard FNV-1a 64-bit start value; empty input returns it unchanged, as cbf29ce484222325.
  std::uint64_t h = 14695981039346656037ULL;
  // Unsigned bytes matter: a signed char above 0x7f would sign-extend and flip the upper bits of
  // h.
  for (unsigned char b : bytes) {
    h ^= b;
    // The product wraps modulo 2^64, which unsigned arithmetic defines and the hash relies on.
    h *= 1099511628211ULL;
  }
  return fmt::format("{:016x}", h);
}

std::string new_record_id(std::string_view prefix) {
  return std::string(prefix) + random_hex(16);
}

// Keeps stamps rising even when the clock lags: old 1000 at now 900 gives 1001, while old 1000 at
// now 5000 gives 5000. Only at the int64 maximum does the stamp stay where it is.
std::int64_t stamp_rule(std::int64_t old_updated, std::int64_t now) {
  std::int64_t next =
      old_updated == std::numeric_limits<std::int64_t>::max() ? old_updated : old_updated + 1;
  return std::max(now, next);
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output. write_record_meta_pretty has to follow the same order and conditions.
void record_meta_to_json(const RecordMeta& m, ordered_json& obj) {
  obj["id"] = m.id;
  obj["updated"] = m.updated;
  if (m.deleted) obj["deleted"] = true;
  if (m.deletedFrom) obj["deletedFrom"] = *m.deletedFrom;
  if (m.deletedFromHash) obj["deletedFromHash"] = *m.deletedFromHash;
  obj["hash"] = m.hash;
}

namespace {

void put_string(std::string& out, std::string_view s) {
  append_json_string(out, s);
}

// One writer for both forms the records need: compact with keys sorted by
// bytes (hash input), and the pretty record-file layout in written key order.
// Built directly into one string: the file of 10,000 tasks is written on
// every edit.
void put_value(std::string& out, const ordered_json& v, bool sorted, int indent) {
  // A negative indent selects the compact form, and the recursion passes -1 on so that nested
  // values stay compact too.
  const bool pretty = indent >= 0;
  auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case ordered_json::value_t::object: {
      // Without this case the pretty form would put a line break between the braces.
      if (v.empty()) {
        out += "{}";
        break;
      }
      // Pointers into v let the sort reorder members without copying keys or subtrees; v is not
      // changed during the call, so they stay valid.
      std::vector<std::pair<const std::string*, const ordered_json*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      // Byte order: std::string compares through char_traits<char>, which orders as unsigned char.
      if (sorted)
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : items) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(indent + 1);
        put_string(out, *k);
        out += pretty ? ": " : ":";
        put_value(out, *val, sorted, pretty ? indent + 1 : -1);
      }
      // The closing brace returns to the container's own level: {"a":[1]} at indent 0 puts "a" two
      // spaces in, 1 four spaces in, and the last brace at the margin.
      if (pretty) newline(indent);
      out.push_back('}');
      break;
    }
    case ordered_json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(indent + 1);
        put_value(out, e, sorted, pretty ? indent + 1 : -1);
      }
      if (pretty) newline(indent);
      out.push_back(']');
      break;
    }
    case ordered_json::value_t::string:
      put_string(out, v.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    // Unsigned numbers need their own case: a value above the int64 maximum would print as
    // negative through the signed one.
    case ordered_json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case ordered_json::value_t::number_float:
      // nlohmann prints the shortest form that reads back, and null when not finite.
      out += v.dump();
      break;
    default:
      out += "null";
      break;
  }
}

}  // namespace

// Copies unescaped stretches in one go. For a"b the quote at index 1 flushes a, writes the escape
// and sets run to 2; the append after the loop adds b. Bytes from 0x80 up pass through
// unvalidated.
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    // As a plain signed char, a non-ASCII byte would be negative and fall under the 0x20 test.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

namespace {
template <typename I>
void append_int(std::string& out, I v) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and r.ec needs no check. It writes no terminator, hence the length from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}
}  // namespace

// Writing a key a second time replaces the value but keeps the key's first position.
void OrderedJsonSink::text(std::string_view key, std::string_view v) {
  obj_[std::string(key)] = std::string(v);
}
void OrderedJsonSink::null(std::string_view key) {
  obj_[std::string(key)] = nullptr;
}
void OrderedJsonSink::boolean(std::string_view key, bool v) {
  obj_[std::string(key)] = v;
}
void OrderedJsonSink::integer(std::string_view key, std::int64_t v) {
  obj_[std::string(key)] = v;
}
void OrderedJsonSink::unsigned_integer(std::string_view key, std::uint64_t v) {
  obj_[std::string(key)] = v;
}

// Writes separator and key only; the braces around the record are the caller's. Since `first`
// lives in the sink, sync keys and own fields sent through the same sink are separated correctly.
void PrettySink::key(std::string_view k) {
  out_ += first ? "\n    " : ",\n    ";
  first = false;
  append_json_string(out_, k);
  out_ += ": ";
}
void PrettySink::text(std::string_view k, std::string_view v) {
  key(k);
  append_json_string(out_, v);
}
void PrettySink::null(std::string_view k) {
  key(k);
  out_ += "null";
}
void PrettySink::boolean(std::string_view k, bool v) {
  key(k);
  out_ += v ? "true" : "false";
}
void PrettySink::integer(std::string_view k, std::int64_t v) {
  key(k);
  append_int(out_, v);
}
void PrettySink::unsigned_integer(std::string_view k, std::uint64_t v) {
  key(k);
  append_int(out_, v);
}

// Call it after the value has been appended, as the end is taken from the current size. Offsets
// survive a reallocation of values_. The key is only a view, so its bytes must live until
// finish().
void CanonicalSink::field(std::string_view key, std::size_t begin) {
  fields_.push_back(Field{key, begin, values_.size()});
}
void CanonicalSink::text(std::string_view key, std::string_view v) {
  std::size_t b = values_.size();
  append_json_string(values_, v);
  field(key, b);
}
void CanonicalSink::null(std::string_view key) {
  std::size_t b = values_.size();
  values_ += "null";
  field(key, b);
}
void CanonicalSink::boolean(std::string_view key, bool v) {
  std::size_t b = values_.size();
  values_ += v ? "true" : "false";
  field(key, b);
}
void CanonicalSink::integer(std::string_view key, std::int64_t v) {
  std::size_t b = values_.size();
  append_int(values_, v);
  field(key, b);
}
void CanonicalSink::unsigned_integer(std::string_view key, std::uint64_t v) {
  std::size_t b = values_.size();
  append_int(values_, v);
  field(key, b);
}
// The returned view points into out_ and holds until the next finish() or the end of the sink.
std::string_view CanonicalSink::finish() {
  // Byte order, as the hash text requires; a later field of the same key wins, as in an
  // object. A dozen fields: an insertion sort, stable and without a buffer.
  for (std::size_t i = 1; i < fields_.size(); ++i)
    for (std::size_t j = i; j > 0 && fields_[j].key < fields_[j - 1].key; --j)
      std::swap(fields_[j], fields_[j - 1]);
  out_.clear();
  out_.push_back('{');
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Equal keys are neighbours in written order after the stable sort, so skipping all but the
    // last keeps the latest value: a=1, b=2, a=3 gives {"a":3,"b":2}.
    if (i + 1 < fields_.size() && fields_[i + 1].key == fields_[i].key) continue;
    // The index cannot decide the comma, because field 0 may have been skipped; any text after the
    // brace does.
    if (out_.size() > 1) out_.push_back(',');
    append_json_string(out_, fields_[i].key);
    out_.push_back(':');
    out_.append(values_, fields_[i].begin, fields_[i].end - fields_[i].begin);
  }
  out_.push_back('}');
  fields_.clear();
  values_.clear();
  return out_;
}

void write_record_meta_pretty(const RecordMeta& m, PrettySink& sink) {
  sink.text("id", m.id);
  sink.integer("updated", m.updated);
  if (m.deleted) sink.boolean("deleted", true);
  if (m.deletedFrom) sink.integer("deletedFrom", *m.deletedFrom);
  if (m.deletedFromHash) sink.text("deletedFromHash", *m.deletedFromHash);
  sink.text("hash", m.hash);
}

std::string canonical_json(const ordered_json& v) {
  std::string out;
  put_value(out, v, true, -1);
  return out;
}

// The first line gets no indentation of its own; `indent` places the nested lines and the closing
// bracket.
void append_pretty_json(std::string& out, const ordered_json& v, int indent) {
  put_value(out, v, false, indent);
}

std::string own_fields_hash(const ordered_json& own) {
  static constexpr const char* kSync[] = {"id",          "updated",         "deleted",
                                          "deletedFrom", "deletedFromHash", "hash"};
  // Usually cheaper path: without a sync key at the top level, the object is hashed without a
  // copy.
  if (std::none_of(std::begin(kSync), std::end(kSync),
                   [&](const char* k) { return own.contains(k); }))
    return fnv1a64_hex(canonical_json(own));
  // Sync keys must not count, or a new stamp would change the hash of unchanged content. Only
  // top-level keys are dropped; an "id" inside a nested object still counts.
  ordered_json copy = own;
  for (const char* k : kSync) copy.erase(k);
  return fnv1a64_hex(canonical_json(copy));
}

std::expected<void, FieldError> expect_object(const json& v, std::string_view type_name) {
  if (v.is_object()) return {};
  return std::unexpected(FieldError{"", json_invalid_type(v, fmt::format("struct {}", type_name))});
}

// nullptr means the key is absent. A key holding JSON null is found, and the caller decides
// whether null is allowed.
const json* FieldReader::find(const char* key) const {
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &*it;
}

// The constant false lets a reader return this call directly and so stop the chain.
bool FieldReader::failed(const char* key, std::string what) {
  err_ = FieldError{key, std::move(what)};
  return false;
}

bool FieldReader::text(const char* key, std::string& out) {
  const json* v = find(key);
  if (!v) return true;
  if (!v->is_string()) return failed(key, json_invalid_type(*v, "a string"));
  out = v->get<std::string>();
  return true;
}

// Absent and null differ here: an absent key keeps the value already in `out`, null clears it.
bool FieldReader::opt_text(const char* key, std::optional<std::string>& out) {
  const json* v = find(key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_string()) return failed(key, json_invalid_type(*v, "a string"));
  out = v->get<std::string>();
  return true;
}

bool FieldReader::boolean(const char* key, bool& out) {
  const json* v = find(key);
  if (!v) return true;
  if (!v->is_boolean()) return failed(key, json_invalid_type(*v, "a boolean"));
  out = v->get<bool>();
  return true;
}

bool FieldReader::i64(const char* key, std::int64_t& out) {
  const json* v = find(key);
  if (!v) return true;
  auto r = json_as_int<std::int64_t>(*v, "i64");
  // `out` is assigned only after the conversion succeeds, so a failed read leaves it as it was.
  if (!r) return failed(key, r.error());
  out = *r;
  return true;
}

bool FieldReader::opt_i64(const char* key, std::optional<std::int64_t>& out) {
  const json* v = find(key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  auto r = json_as_int<std::int64_t>(*v, "i64");
  if (!r) return failed(key, r.error());
  out = *r;
  return true;
}

bool FieldReader::opt_u32(const char* key, std::optional<std::uint32_t>& out) {
  const json* v = find(key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  auto r = json_as_int<std::uint32_t>(*v, "u32");
  if (!r) return failed(key, r.error());
  out = *r;
  return true;
}

bool FieldReader::u16(const char* key, std::uint16_t& out) {
  const json* v = find(key);
  if (!v) return true;
  auto r = json_as_int<std::uint16_t>(*v, "u16");
  if (!r) return failed(key, r.error());
  out = *r;
  return true;
}

bool FieldReader::opt_u16(const char* key, std::optional<std::uint16_t>& out) {
  const json* v = find(key);
  if (!v) return true;
  if (v->is_null()) {
    out.reset();
    return true;
  }
  auto r = json_as_int<std::uint16_t>(*v, "u16");
  if (!r) return failed(key, r.error());
  out = *r;
  return true;
}

bool FieldReader::object(const char* key, json& out) {
  const json* v = find(key);
  if (!v) return true;
  if (!v->is_object()) return failed(key, json_invalid_type(*v, "a map"));
  out = *v;
  return true;
}

// An empty object reads as a live record with empty id and hash and updated 0. The chain order
// decides which error is reported: with both "updated" and "hash" wrong, it is "updated".
FieldResult<RecordMeta> read_record_meta(const json& obj) {
  RecordMeta m;
  FieldReader f(obj);
  if (!(f.text("id", m.id) && f.i64("updated", m.updated) && f.boolean("deleted", m.deleted) &&
        f.opt_i64("deletedFrom", m.deletedFrom) &&
        f.opt_text("deletedFromHash", m.deletedFromHash) && f.text("hash", m.hash)))
    return f.error();
  return m;
}

}  // namespace vantle::records
