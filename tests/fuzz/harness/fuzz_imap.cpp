// IMAP server responses as the client reads them, and the unread headers
// built from FETCH answers (they go to the page as JSON).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mail/imap_protocol.h"
#include "mail/unread.h"

namespace {

// The response as the session reads it: literal bytes moved out of the lines.
vantle::mail::RawResponse split_literals(std::string_view raw) {
  vantle::mail::RawResponse out;
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t eol = raw.find('\n', at);
    std::size_t end = eol == std::string_view::npos ? raw.size() : eol + 1;
    std::string_view line = raw.substr(at, end - at);
    out.text.append(line);
    at = end;
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    auto n = vantle::mail::trailing_literal(bare);
    if (eol == std::string_view::npos || !n) continue;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*n, raw.size() - at));
    out.literals.emplace_back(raw.substr(at, take));
    at += take;
  }
  return out;
}

bool same(const vantle::mail::ImapValue& a, const vantle::mail::ImapValue& b) {
  if (a.kind != b.kind || a.text != b.text || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle::mail;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)trailing_literal(raw);
  (void)parse_values(raw);
  (void)parse_internal_date(raw);
  (void)imap_quote(raw);
  auto inline_parse = parse_response(raw);
  if (inline_parse) (void)parse_fetch(*inline_parse);
  // Literals read apart from their lines parse to the same response.
  auto split_parse = parse_response(split_literals(raw));
  if (inline_parse && split_parse) {
    const auto& a = *inline_parse;
    const auto& b = *split_parse;
    if (a.kind != b.kind || a.name != b.name || a.data.size() != b.data.size()) __builtin_trap();
    for (std::size_t i = 0; i < a.data.size(); ++i)
      if (!same(a.data[i], b.data[i])) __builtin_trap();
    ImapResponse moved = *split_parse;
    if (parse_fetch(std::move(moved)).body != parse_fetch(*inline_parse).body) __builtin_trap();
  }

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
