// IMAP server responses as the client reads them, and the unread headers
// built from FETCH answers (they go to the page as JSON).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mail/imap_protocol.h"
#include "mail/unread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle::mail;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)trailing_literal(raw);
  (void)parse_values(raw);
  (void)parse_internal_date(raw);
  (void)imap_quote(raw);
  if (auto r = parse_response(raw)) (void)parse_fetch(*r);

  // Several responses, one a line: the unread list of a mailbox.
  std::vector<ImapResponse> responses;
  std::vector<std::uint32_t> kept;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t end = raw.find('\n', at);
    if (end == std::string_view::npos) end = raw.size();
    if (auto r = parse_response(raw.substr(at, end - at))) {
      if (auto uid = parse_fetch(*r).uid) kept.push_back(*uid);
      responses.push_back(std::move(*r));
    }
    at = end + 1;
  }
  for (const auto& item : inbox_items(responses, kept, 7)) (void)inbox_item_to_json(item).dump();
  return 0;
}
