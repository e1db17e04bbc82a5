// Strict JSON reader: any bytes give a value or an error, and a value read
// back from its own text is the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = vantle::parse_json_strict(text);
  auto ov = vantle::parse_ordered_json_strict(text);
  if (v.has_value() != ov.has_value()) __builtin_trap();
  if (!v) return 0;
  auto again = vantle::parse_json_strict(v->dump());
  if (!again || *again != *v) __builtin_trap();
  auto pretty = vantle::parse_ordered_json_strict(vantle::json_pretty(*ov));
  if (!pretty || *pretty != *ov) __builtin_trap();
  return 0;
}
