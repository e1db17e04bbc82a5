#pragma once
// Every native user-facing text exists in Russian and English; one
// process-wide flag picks the language.
#include <atomic>
#include <string>
#include <string_view>

namespace vantle {

void set_english(bool english);
bool is_english();

inline std::string tr(std::string_view ru, std::string_view en) {
  return std::string(is_english() ? en : ru);
}

}  // namespace vantle
