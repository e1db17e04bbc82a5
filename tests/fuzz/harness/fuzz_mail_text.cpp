// A raw message to the text the reader shows, and HTML to text on its own.
// Runs with a per-input time limit: every path must stay near-linear.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/body_text.h"
#include "mail/html_text.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantle::valid_utf8;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (auto t = vantle::mail::html_to_text(raw); t && !valid_utf8(*t)) __builtin_trap();
  auto m = vantle::mail::message_body_text(1, raw, 0);
  if (!valid_utf8(m.text) || !valid_utf8(m.subject) || !valid_utf8(m.from)) __builtin_trap();
  (void)vantle::mail::clean_message_text(raw);
  return 0;
}
