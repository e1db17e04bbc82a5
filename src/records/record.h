#pragma once
// The record model shared by every synchronised record file (snippets, tasks,
// hosts, mailbox accounts, the secret index, the shared settings): the six
// sync fields, the record hash, ids, the clock and the strict field readers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle::records {

struct RecordMeta {
  std::string id;
  std::int64_t updated = 0;
  bool deleted = false;
  std::optional<std::int64_t> deletedFrom;
  std::optional<std::string> deletedFromHash;
  std::string hash;
  bool operator==(const RecordMeta&) const = default;
};

// 64-bit FNV-1a of the bytes as 16 lowercase hex digits.
std::string fnv1a64_hex(std::string_view bytes);

// prefix + 32 lowercase hex digits from fresh random bytes.
std::string new_record_id(std::string_view prefix);

// The only way `updated` moves: max(now, old + 1), the addition saturating.
std::int64_t stamp_rule(std::int64_t old_updated, std::int64_t now);

// Adds the sync keys to a record object under construction: id, updated,
// deleted (only when true), deletedFrom / deletedFromHash (only when set), hash.
void record_meta_to_json(const RecordMeta& m, ordered_json& obj);

// Compact JSON with object keys in ascending byte order at every level and
// only the escapes JSON requires (the text a record hash is computed over).
std::string canonical_json(const ordered_json& v);
// The pretty record-file layout (two spaces per level, "key": value), as
// util's json_pretty writes it, appended at the given nesting level.
void append_pretty_json(std::string& out, const ordered_json& v, int indent);
// fnv1a64_hex(canonical_json(own)), where `own` holds a record's own keys as written.
std::string own_fields_hash(const ordered_json& own);

// A JSON string with only the escapes JSON requires, non-ASCII as its bytes.
void append_json_string(std::string& out, std::string_view s);

// Receives a record's own fields in written order. One description of a
// record type then serves the file layout, the hash text and the JSON
// answers, without building a document per record.
class FieldSink {
 public:
  virtual ~FieldSink() = default;
  virtual void text(std::string_view key, std::string_view v) = 0;
  virtual void null(std::string_view key) = 0;
  virtual void boolean(std::string_view key, bool v) = 0;
  virtual void integer(std::string_view key, std::int64_t v) = 0;
  virtual void unsigned_integer(std::string_view key, std::uint64_t v) = 0;

  void opt_text(std::string_view key, const std::optional<std::string>& v) {
    if (v)
      text(key, *v);
    else
      null(key);
  }
  template <typename I>
  void opt_integer(std::string_view key, const std::optional<I>& v) {
    if (!v)
      null(key);
    else if constexpr (std::is_signed_v<I>)
      integer(key, *v);
    else
      unsigned_integer(key, *v);
  }
};

// Adds the fields to an object, as `record_meta_to_json` does for the sync keys.
class OrderedJsonSink final : public FieldSink {
 public:
  explicit OrderedJsonSink(ordered_json& obj) : obj_(obj) {}
  void text(std::string_view key, std::string_view v) override;
  void null(std::string_view key) override;
  void boolean(std::string_view key, bool v) override;
  void integer(std::string_view key, std::int64_t v) override;
  void unsigned_integer(std::string_view key, std::uint64_t v) override;

 private:
  ordered_json& obj_;
};

// The pretty record-file layout of one record's fields at nesting level 1
// (each field on its own line, four spaces in). `first` tells whether a
// field was written yet.
class PrettySink final : public FieldSink {
 public:
  explicit PrettySink(std::string& out) : out_(out) {}
  void text(std::string_view key, std::string_view v) override;
  void null(std::string_view key) override;
  void boolean(std::string_view key, bool v) override;
  void integer(std::string_view key, std::int64_t v) override;
  void unsigned_integer(std::string_view key, std::uint64_t v) override;
  bool first = true;

 private:
  void key(std::string_view k);
  std::string& out_;
};

// Collects the fields and answers their hash text: compact, keys sorted by bytes.
class CanonicalSink final : public FieldSink {
 public:
  void text(std::string_view key, std::string_view v) override;
  void null(std::string_view key) override;
  void boolean(std::string_view key, bool v) override;
  void integer(std::string_view key, std::int64_t v) override;
  void unsigned_integer(std::string_view key, std::uint64_t v) override;
  // The hash text; the sink is empty again afterwards.
  std::string_view finish();

 private:
  struct Field {
    std::string_view key;
    std::size_t begin, end;  // value bytes in values_
  };
  void field(std::string_view key, std::size_t begin);
  std::vector<Field> fields_;
  std::string values_;
  std::string out_;
};

// The sync keys in the pretty file layout, as `record_meta_to_json` orders them.
void write_record_meta_pretty(const RecordMeta& m, PrettySink& sink);

// A reader failure: `key` names the offending key of the record object (empty
// when the value as a whole is wrong); `what` is the reader's description.
struct FieldError {
  std::string key;
  std::string what;
};
template <typename T>
using FieldResult = std::expected<T, FieldError>;

// Reads the six sync keys of a record object; every other key is ignored.
FieldResult<RecordMeta> read_record_meta(const json& obj);

// "invalid type: <value>, expected struct <type_name>" unless `v` is an object.
std::expected<void, FieldError> expect_object(const json& v, std::string_view type_name);

// Strict per value, lenient per key: a missing key leaves the target as it
// is; a value of the wrong type stops the read and keeps the error. Chain
// the calls with && and return error() when one fails.
class FieldReader {
 public:
  explicit FieldReader(const json& obj) : obj_(obj) {}
  bool text(const char* key, std::string& out);
  bool opt_text(const char* key, std::optional<std::string>& out);  // null = not set
  bool boolean(const char* key, bool& out);
  bool i64(const char* key, std::int64_t& out);
  bool opt_i64(const char* key, std::optional<std::int64_t>& out);
  bool opt_u32(const char* key, std::optional<std::uint32_t>& out);
  bool u16(const char* key, std::uint16_t& out);
  bool opt_u16(const char* key, std::optional<std::uint16_t>& out);
  bool object(const char* key, json& out);  // must be a JSON object
  std::unexpected<FieldError> error() const { return std::unexpected(err_); }

 private:
  const json* find(const char* key) const;
  bool failed(const char* key, std::string what);
  const json& obj_;
  FieldError err_;
};

}  // namespace vantle::records
