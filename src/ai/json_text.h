#pragma once
// JSON text written piece by piece, for the texts every ask sends and
// rebuilds (request bodies, tool answers): the caller writes the members in
// ascending key order, so the bytes are those of the JSON writer for the same
// object, without a tree built, copied and walked first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vantle::ai {

struct JsonText {
  std::string s;
  JsonText& raw(std::string_view t) {
    s.append(t);
    return *this;
  }
  JsonText& str(std::string_view t) {
    json_append_string(s, t);
    return *this;
  }
  JsonText& str_or_null(const std::optional<std::string>& t) { return t ? str(*t) : raw("null"); }
  JsonText& val(const json& v) {
    json_append_compact(s, v);
    return *this;
  }
  JsonText& num(std::uint64_t n) {
    s += std::to_string(n);
    return *this;
  }
  template <typename N>
  JsonText& num_or_null(const std::optional<N>& n) {
    return n ? num(static_cast<std::uint64_t>(*n)) : raw("null");
  }
  JsonText& boolean(bool b) { return raw(b ? "true" : "false"); }
};

}  // namespace vantle::ai
