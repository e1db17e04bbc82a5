// IMAP server responses as the client reads them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/imap_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)vantle::mail::trailing_literal(raw);
  (void)vantle::mail::parse_values(raw);
  (void)vantle::mail::parse_internal_date(raw);
  (void)vantle::mail::imap_quote(raw);
  if (auto r = vantle::mail::parse_response(raw)) (void)vantle::mail::parse_fetch(*r);
  return 0;
}
