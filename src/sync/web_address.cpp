/*
 * Checks a web address, rebuilds it in a uniform form and hands it to the desktop. Scheme, host
 * and port come from the parsed address, while the path, query and fragment are taken from the
 * trimmed text and escaped byte by byte.
 */
#include "sync/web_address.h"

#include <fmt/format.h>

#include "config/credentials.h"
#include "platform/platform.h"
#include "records/unicode.h"
#include "util/tr.h"

namespace vantle::sync {

namespace {

constexpr std::size_t kMaxAddressBytes = 2048;

// Bytes a browser would escape in a path, query or fragment.
bool needs_escape(unsigned char c) {
  // "%" is not listed, so an existing "%20" stays as it is and does not become "%2520".
  return c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

}  // namespace

std::optional<std::string> web_address(std::string_view text) {
  auto parsed = config::parse_url(text);
  if (!parsed) return std::nullopt;
  std::string trimmed = records::trim_unicode(text);
  // Needs a "://" in the text, so it may run only after the parse has succeeded.
  std::string_view rest = std::string_view(trimmed).substr(trimmed.find("://") + 3);
  std::size_t tail_at = rest.find_first_of("/?#");
  std::string_view tail =
      tail_at == std::string_view::npos ? std::string_view() : rest.substr(tail_at);

  std::string out = parsed->scheme + "://" + parsed->host;
  if (parsed->port) out += fmt::format(":{}", *parsed->port);
  // A tail of "?q=a b" ends up as "/?q=a%20b".
  if (tail.empty() || tail[0] != '/') out += '/';
  for (unsigned char c : tail) {
    if (needs_escape(c))
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  // Measured after escaping, which turns one byte into three.
  if (out.size() > kMaxAddressBytes) return std::nullopt;
  return out;
}

Status open_web_address(platform::Desktop* desktop, std::string_view text) {
  // The comma and quote tests below use the text as given, because a quote in the tail is already
  // "%22" in the address.
  auto address = web_address(text);
  // A comma or a quote could split the address when handed on to a handler.
  if (!address || text.find(',') != std::string_view::npos ||
      text.find('"') != std::string_view::npos)
    return fail(tr("Неверный адрес веб-почты", "Invalid webmail address"));
  if (!desktop) return fail("no desktop");
  return desktop->open(*address);
}

}  // namespace vantle::sync
