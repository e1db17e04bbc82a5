// A raw message to the text the reader shows, and HTML to text on its own.
// Runs with a per-input time limit: every path must stay near-linear.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/body_text.h"
#include "mail/html_text.h"

namespace {

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > s.size()) return false;
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (auto t = vantle::mail::html_to_text(raw); t && !valid_utf8(*t)) __builtin_trap();
  auto m = vantle::mail::message_body_text(1, raw, 0);
  if (!valid_utf8(m.text) || !valid_utf8(m.subject) || !valid_utf8(m.from)) __builtin_trap();
  (void)vantle::mail::clean_message_text(raw);
  return 0;
}
