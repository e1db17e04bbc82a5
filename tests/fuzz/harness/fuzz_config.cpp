// config.json: whatever reads is written and read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = vantle::config::parse_config_file(text);
  if (!cfg) return 0;
  std::string written = vantle::config::config_file_text(*cfg);
  auto back = vantle::config::parse_config_file(written);
  if (!back || vantle::config::config_file_text(*back) != written) __builtin_trap();
  if (auto v = vantle::parse_json_strict(text)) (void)vantle::config::parse_config_arg(*v);
  return 0;
}
