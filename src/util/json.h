#pragma once
// Strict JSON reading: one parser for every file and argument the program
// reads. It refuses duplicate keys and trailing characters, and reports
// errors the way users see them in "Error in tasks.json: …" texts:
// "<what> at line L column C".
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

struct JsonError {
  std::string what;  // e.g. "expected value", "duplicate field `id`"
  std::size_t line = 0;
  std::size_t column = 0;
  std::string text() const;  // "<what> at line L column C"
};

// Parses one JSON value; whitespace may surround it, nothing else.
// Integers keep their sign and width (int64 / uint64); a number with a
// fraction or exponent becomes a double. A number that fits neither integer
// type is "number out of range".
std::expected<json, JsonError> parse_json_strict(std::string_view text);

// Same, as ordered_json (keys keep their order in the text).
std::expected<ordered_json, JsonError> parse_ordered_json_strict(std::string_view text);

// For text that should be one array: each element goes to `each` (with its
// index) as soon as it is read, so no tree of the whole document is built.
// The whole text is still checked, with the errors of parse_json_strict.
// Answers false, having called nothing, for a valid document that is not an array.
template <typename J>
using JsonElementFn = std::function<void(std::size_t, J&&)>;
std::expected<bool, JsonError> parse_json_elements(std::string_view text,
                                                   const JsonElementFn<json>& each);

// Convenience: error folded into its text.
Result<json> parse_json(std::string_view text);

// Typed readers for one value of an already parsed object. The texts follow
// the parser's style: "invalid type: string \"x\", expected i64".
std::string json_type_description(const json& v);  // `string "x"`, `integer `5``, `null` ...
// "invalid type: <description>, expected <expected>" and
// "invalid value: <description>, expected <expected>".
std::string json_invalid_type(const json& v, std::string_view expected);
std::string json_invalid_value(const json& v, std::string_view expected);

// An integer of type I named `name` ("u32", "i64", ...): an integer out of
// I's range is an invalid value, anything else an invalid type.
template <typename I>
Result<I> json_as_int(const json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return fail(json_invalid_value(v, name));
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
        (i > 0 &&
         static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
      return fail(json_invalid_value(v, name));
    return static_cast<I>(i);
  }
  return fail(json_invalid_type(v, name));
}

Result<std::int64_t> json_as_i64(const json& v);
Result<std::uint64_t> json_as_u64(const json& v);
Result<bool> json_as_bool(const json& v);
Result<std::string> json_as_string(const json& v);
Result<double> json_as_f64(const json& v);

// Compact JSON text with sorted keys and non-ASCII kept as UTF-8 (hashes and wire bodies).
std::string json_compact(const json& v);
// Pretty text: two-space indentation, "key": value, no trailing line feed.
std::string json_pretty(const json& v);
std::string json_pretty(const ordered_json& v);

}  // namespace vantle
