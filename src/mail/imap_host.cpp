/*
 * Reduces a typed server name to one canonical text and builds the origin string from it.
 * check_imap_host tries the input as an IP address first, then converts it to an ASCII domain
 * name, and reads that as IPv4 when its last label looks like a number, so several spellings of
 * one server give the same result. check_imap_user runs that check before it looks at the login.
 * No state is kept between calls.
 */
#include "mail/imap_host.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "mail/text.h"
#include "records/unicode.h"
#include "util/net.h"
#include "util/tr.h"

namespace vantle::mail {

namespace {

std::string bad_host() {
  return tr("Неверный адрес IMAP", "Invalid IMAP server hostname");
}

std::optional<std::string> canonical_ip(const std::string& s) {
  return os::net::canonical_ip(s);
}

// The web-address parser's IPv4 forms ("127.1", "0x7f.0.0.1", octal "010.0.0.1"):
// a host whose last label is a number must parse as such an address.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2), base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1), base = 8;
  }
  // A bare "0x" counts as zero.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v, base);
  // Too big for 64 bits is still a number; the maximum value exceeds every limit in
  // parse_ipv4_host, so the host is refused there.
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
  return v;
}

// Decides between name and IPv4 address by the last label, ignoring one trailing dot.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Plain digits count even when they are no valid octal: "a.09" is sent to parse_ipv4_host and
  // refused there instead of passing as a name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  // Each part but the last fills exactly one byte.
  for (std::size_t k = 0; k + 1 < nums.size(); ++k)
    if (nums[k] > 255) return std::nullopt;
  std::uint64_t limit = 1ULL << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t k = 0; k + 1 < nums.size(); ++k) v += nums[k] << (8 * (3 - k));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7F || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
         c == '%';
}

// Domain to ASCII as the web-address parser does it (the records' UTS 46
// rule), then the characters a URL host never holds.
std::optional<std::string> domain_to_ascii(const std::string& name) {
  auto out = records::host_to_ascii(name);
  if (!out || out->empty()) return std::nullopt;
  // Checked after the conversion because the mapping can itself yield such characters, as a
  // full-width slash becomes "/".
  for (char c : *out)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  return out;
}

}  // namespace

// Works on code points, not bytes: UTF-8 continuation bytes may lie in 0x80..0x9F without being
// control characters.
bool has_control_char(std::string_view text) {
  for (char32_t c : utf8_to_u32(text))
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return false;
}

Result<std::string> check_imap_host(std::string_view host) {
  std::string name = trim_text(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  // Must come before the character check below, which refuses the colons of an IPv6 address.
  if (auto ip = canonical_ip(name)) return *ip;
  if (name.empty() || name.find_first_of("/\\?#@%[]:") != std::string::npos)
    return fail(bad_host());
  auto ascii = domain_to_ascii(name);
  if (!ascii) return fail(bad_host());
  // Tested on the converted name, since digits in other scripts' forms may have become ASCII only
  // now.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4_host(*ascii);
    if (!v4) return fail(bad_host());
    return *v4;
  }
  return *ascii;
}

Result<std::string> check_imap_user(const ImapAccount& account) {
  std::string host = VANTLE_TRY(check_imap_host(account.host));
  const std::string& login = login_name(account);
  if (login.empty() || has_control_char(login))
    return fail(tr("Неверное имя пользователя IMAP", "Invalid IMAP username"));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("imaps://{}:{} ({})", host, effective_port(account), login);
}

}  // namespace vantle::mail
