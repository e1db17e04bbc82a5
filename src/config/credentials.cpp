/*
 * Stores secrets in the platform credential store and ties them to the web origin they may be sent
 * to. A service and account name become a CredentialEntry, which borrows the store pointer and
 * forwards its operations to it. Addresses pass through parse_url into a normalised origin, so
 * binding and checking can compare plain strings. Reading a key for sending goes through
 * key_service_origin, the store and unbind_secret in that order, and the first failure ends it.
 * The credential suffix and the key-origins path are process-wide and have to be set before
 * entries are opened or bare values are unbound.
 */
#include "config/credentials.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "config/paths.h"
#include "platform/platform.h"
#include "records/store.h"
#include "records/unicode.h"
#include "util/json.h"
#include "util/tr.h"

namespace vantle::config {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Entries

namespace {
std::string no_store_text() {
  return "Couldn't access platform secure storage: no credential store";
}
}  // namespace

// A null store is reported as a failure, which keeps it apart from the empty optional that means
// nothing is stored under this pair. write and remove follow the same rule.
Result<std::optional<std::string>> CredentialEntry::read() const {
  if (!store_) return fail(no_store_text());
  return store_->read(service_, account_);
}

Status CredentialEntry::write(std::string_view value) const {
  if (!store_) return fail(no_store_text());
  return store_->write(service_, account_, std::string(value));
}

Status CredentialEntry::remove() const {
  if (!store_) return fail(no_store_text());
  return store_->remove(service_, account_);
}

// The suffix is looked up when the entry is opened, not when it is used. An entry opened before
// set_credential_suffix keeps the plain name, while a later one with suffix "ab12" gets "Vantle
// Mail (ab12)", so the two address different secrets.
std::string suffixed_service(std::string_view service) {
  auto s = credential_suffix();
  if (!s) return std::string(service);
  return fmt::format("{} ({})", service, *s);
}

Result<CredentialEntry> open_credential_entry(platform::Credentials* store,
                                              std::string_view service, std::string_view account) {
  // The store keeps names as attributes; a NUL inside one cannot be stored.
  if (service.find('\0') != std::string_view::npos)
    return fail("Attribute service is invalid: contains NUL");
  if (account.find('\0') != std::string_view::npos)
    return fail("Attribute account is invalid: contains NUL");
  // Only the service name takes the suffix; the account is kept exactly as given.
  return CredentialEntry(store, suffixed_service(service), std::string(account));
}

Result<CredentialEntry> ai_key_entry(platform::Credentials* store, std::string_view connection_id) {
  return open_credential_entry(store, kAiService, connection_id);
}

std::optional<std::string> read_ai_key_entry(platform::Credentials* store,
                                             std::string_view connection_id) {
  if (connection_id.empty()) return std::nullopt;
  auto e = ai_key_entry(store, connection_id);
  if (!e) return std::nullopt;
  auto v = e->read();
  // A store failure, a missing entry and an empty value all end as nullopt here, so callers cannot
  // tell them apart.
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

namespace {
// With VANTLE_DATA_DIR set, `dev_infix` and the directory's digest follow the base name.
Result<CredentialEntry> sync_entry(platform::Credentials* store, std::string_view account,
                                   std::string_view dev_infix) {
  // The service name is deliberately built without suffixed_service. app_profile_dir reads the
  // session entry to choose the profile folder, and the suffix is derived from that folder, so
  // this entry must be reachable before any suffix exists.
  std::string name(account);
  if (auto dev = data_dir_override())
    name += std::string(dev_infix) + account_folder_id(*dev, "dev");
  return CredentialEntry(store, std::string(kSyncService), std::move(name));
}
}  // namespace

Result<CredentialEntry> session_entry(platform::Credentials* store) {
  // Gives "session" normally and "session-dev-" plus 64 hex digits while a data directory override
  // is set.
  return sync_entry(store, "session", "-dev-");
}
Result<CredentialEntry> revocations_entry(platform::Credentials* store) {
  return sync_entry(store, "pending-revocations", "-");
}

// ---------------------------------------------------------------------------
// Addresses

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds only A to Z by adding 32, so the result does not depend on the locale and other bytes
    // must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. A percent sign without
// two hex digits after it is copied through, and domain_to_ascii then refuses the host because of
// it.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// One IPv4 part: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
  // An empty part, as in "1..2", is no number, whereas a bare "0x" counts as zero once its prefix
  // is removed.
  if (p.empty()) return std::nullopt;
  int radix = 10;
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    radix = 8;
    p.remove_prefix(1);
  }
  if (p.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : p) {
    int d = hexval(c);
    // hexval knows all hex digits, so the radix check is what refuses "08" as octal and "1a" as
    // decimal.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    // Stopping here keeps the 64-bit value from wrapping round to a small, acceptable number. The
    // characters left unread do not matter, since ipv4_host refuses a value this large just as it
    // refuses a bad digit.
    if (v > 0xFFFFFFFFull * 256) return v;  // already too large; stop growing
  }
  return v;
}

// Tests only whether a label claims to be a number. "08" passes here and fails later in
// ipv4_number, which makes the host invalid instead of letting it through as a domain name.
bool looks_numeric(std::string_view label) {
  if (label.empty()) return false;
  bool digits = true;
  for (char c : label) digits = digits && c >= '0' && c <= '9';
  if (digits) return true;
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (char c : label.substr(2))
      if (hexval(c) < 0) return false;
    return true;
  }
  return false;
}

// The URL standard's "ends in a number" test and IPv4 parser. nullopt: not an
// IPv4 host; "" : an IPv4-looking host that is invalid.
std::optional<std::string> ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i)
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  // One trailing dot is allowed, so "127.0.0.1." is still read as four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (!looks_numeric(parts.back())) return std::nullopt;
  if (parts.size() > 4) return std::string();
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::string();
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::string();
  // The last part fills all the bytes the earlier parts leave over. With two parts the limit is 1
  // << 24, with four it is 256, and a single part may use the full 32 bits.
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::string();
  std::uint64_t v = nums.back();
  // Earlier parts are placed from the top byte down. For "127.1" the value starts at 1 and 127 <<
  // 24 is added, which prints as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// Parses the text between the brackets to 16 bytes and prints them again in one fixed spelling, so
// that different spellings of an address give the same origin.
std::optional<std::string> ipv6_host(std::string_view inner) {
  unsigned char b[16];
  std::string s(inner);
  if (inet_pton(AF_INET6, s.c_str(), b) != 1) return std::nullopt;
  std::array<unsigned, 8> piece{};
  // Joins two network-order bytes into one piece: 0x20 and 0x01 give 0x2001.
  for (int i = 0; i < 8; ++i) piece[i] = (b[2 * i] << 8) | b[2 * i + 1];
  // The longest run of two or more zero pieces is compressed (the first on a tie).
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (piece[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && piece[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // Only a run at the very start has to write both. Pieces 1,0,0,0,0,0,0,2 give "1:" then ":"
      // then "2", that is "1::2".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", piece[i]);
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

std::optional<std::string> domain_to_ascii(const std::string& host) {
  auto out = records::host_to_ascii(host);
  if (!out) return std::nullopt;
  if (out->empty()) return std::nullopt;
  // Checks the converted name, after percent-decoding, so a delimiter hidden as "%2F" or "%40"
  // cannot end up inside the host and change how the origin reads.
  for (unsigned char c : *out) {
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
  }
  return out;
}

}  // namespace

// Splits an address into scheme, host and port and returns nullopt for whatever it does not
// accept. The path, query and fragment are dropped without being kept in the result.
std::optional<ParsedUrl> parse_url(std::string_view address) {
  std::string t = records::trim_unicode(address);
  for (char32_t c : records::utf8_to_u32(t)) {
    // Refuses white space and control characters left inside after trimming, as well as
    // backslashes, which some URL parsers treat as slashes. U+FFFD is refused because it stands
    // for text that could not be decoded.
    if (records::is_unicode_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '\\' ||
        c == 0xFFFD)
      return std::nullopt;
  }
  std::size_t sep = t.find("://");
  if (sep == std::string::npos) return std::nullopt;
  std::string_view scheme = std::string_view(t).substr(0, sep);
  ParsedUrl u;
  if (iequals_ascii(scheme, "http"))
    u.scheme = "http";
  else if (iequals_ascii(scheme, "https"))
    u.scheme = "https";
  else
    return std::nullopt;
  std::string_view rest = std::string_view(t).substr(sep + 3);
  if (rest.empty() || rest[0] == '/') return std::nullopt;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // An "@" would put user information before the host, so "name@host" is refused instead of being
  // mistaken for a host.
  if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;

  std::string_view host_part, port_part;
  bool has_port = false;
  // Brackets must be handled first, because the colons inside an IPv6 address would otherwise be
  // taken for the port separator.
  if (authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      has_port = true;
      port_part = after.substr(1);
    }
    auto h = ipv6_host(host_part.substr(1, host_part.size() - 2));
    if (!h) return std::nullopt;
    u.host = *h;
  } else {
    std::size_t colon = authority.find(':');
    host_part = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port_part = authority.substr(colon + 1);
    }
    if (host_part.empty()) return std::nullopt;
    auto ascii = domain_to_ascii(percent_decode(host_part));
    if (!ascii) return std::nullopt;
    // Runs on the converted name, so numeric spellings that only appear after decoding are
    // normalised too. An empty string means the host looks like IPv4 but is invalid, and it must
    // not fall back to being a domain.
    auto v4 = ipv4_host(*ascii);
    if (v4 && v4->empty()) return std::nullopt;
    u.host = v4 ? *v4 : *ascii;
  }
  // A colon with nothing after it is accepted and means the default port.
  if (has_port && !port_part.empty()) {
    std::uint32_t port = 0;
    for (char c : port_part) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the 32-bit value from overflowing, however long the digits
      // run.
      if (port > 65535) return std::nullopt;
    }
    std::uint32_t def = u.scheme == "https" ? 443 : 80;
    // Leaving out the default port makes "host:443" and "host" the same https origin. Port 443
    // under http is kept.
    if (port != def) u.port = static_cast<std::uint16_t>(port);
  }
  return u;
}

std::optional<std::string> service_origin(std::string_view address) {
  auto u = parse_url(address);
  if (!u) return std::nullopt;
  std::string o = u->scheme + "://" + u->host;
  if (u->port) o += fmt::format(":{}", *u->port);
  return o;
}

Result<std::string> key_service_origin(std::string_view address) {
  auto u = parse_url(address);
  if (!u) return fail(tr("Неверный адрес сервиса", "Invalid service address"));
  if (u->scheme == "http" && u->host != "localhost" && u->host != "127.0.0.1" && u->host != "[::1]")
    return fail(tr("Ключ отправляется только по https (обычный http — только на этот ПК)",
                   "The key is sent only over https (plain http — only to this PC)"));
  // The dereference holds because the same address has just been parsed successfully.
  return *service_origin(address);
}

// ---------------------------------------------------------------------------
// Binding

std::string bound_form(std::string_view origin, std::string_view secret) {
  ordered_json o = ordered_json::object();
  o["origin"] = std::string(origin);
  o["secret"] = std::string(secret);
  return std::string(kBoundPrefix) + records::canonical_json(o);
}

std::optional<Bound> parse_bound_secret(std::string_view stored) {
  // The size test comes first, so a value shorter than the prefix is simply not bound.
  if (stored.size() < kBoundPrefix.size() || stored.substr(0, kBoundPrefix.size()) != kBoundPrefix)
    return std::nullopt;
  auto doc = parse_json_strict(stored.substr(kBoundPrefix.size()));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto o = doc->find("origin");
  auto s = doc->find("secret");
  if (o == doc->end() || s == doc->end() || !o->is_string() || !s->is_string()) return std::nullopt;
  Bound b{o->get<std::string>(), s->get<std::string>()};
  // An empty origin or secret counts as not bound, so an empty expected origin can never match.
  if (b.origin.empty() || b.secret.empty()) return std::nullopt;
  return b;
}

// Writes the origin as given. It should come from service_origin or key_service_origin, because
// unbind_secret compares it byte for byte.
Status bind_secret(const CredentialEntry& entry, std::string_view origin, std::string_view secret) {
  return entry.write(bound_form(origin, secret));
}

namespace {
std::once_flag g_origins_once;
std::optional<fs::path> g_origins_path;
std::atomic<bool> g_origins_set{false};

// The origin key-origins.json vouches for under `name`, if any.
std::optional<std::string> vouched_origin(std::string_view name) {
  auto path = key_origins_path();
  if (!path) return std::nullopt;
  auto text = records::read_record_file_text(*path);
  if (!text || !*text) return std::nullopt;
  auto doc = parse_json_strict(**text);
  if (!doc || !doc->is_object() || doc->empty()) return std::nullopt;
  // One value that is not a string discards the whole file, even when the requested name has a
  // good entry.
  for (const auto& [k, v] : doc->items())
    if (!v.is_string()) return std::nullopt;
  auto it = doc->find(std::string(name));
  if (it == doc->end()) return std::nullopt;
  // Normalises the listed address the same way as the expected origin, so a path or default port
  // in the file does not prevent a match.
  return service_origin(it->get<std::string>());
}
}  // namespace

// The first call wins and later paths are ignored. The release store comes after the path is
// written, so a thread that sees the flag in key_origins_path also sees the finished path, which
// then never changes and needs no lock.
void set_key_origins_path(fs::path path) {
  std::call_once(g_origins_once, [&] {
    g_origins_path = std::move(path);
    g_origins_set.store(true, std::memory_order_release);
  });
}

std::optional<fs::path> key_origins_path() {
  if (!g_origins_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_origins_path;
}

std::string not_bound_text(std::string_view origin) {
  return fmt::format(
      fmt::runtime(tr("Сохранённые учётные данные не привязаны к {}. Введи их заново",
                      "The saved credentials are not bound to {}. Enter them again")),
      origin);
}

Result<std::string> unbind_secret(std::string_view stored, std::string_view expected_origin,
                                  std::optional<std::string_view> entry_name) {
  if (auto b = parse_bound_secret(stored); b && b->origin == expected_origin) return b->secret;
  bool bare =
      stored.size() < kBoundPrefix.size() || stored.substr(0, kBoundPrefix.size()) != kBoundPrefix;
  // Only a value without the prefix may be vouched for. A prefixed value that is damaged or bound
  // to another origin is refused even if key-origins.json lists the entry.
  if (entry_name && bare) {
    if (auto o = vouched_origin(*entry_name); o && *o == expected_origin)
      return std::string(stored);
  }
  return fail(not_bound_text(expected_origin));
}

Result<std::optional<std::string>> read_key_for_address(const CredentialEntry& entry,
                                                        std::string_view address,
                                                        std::string_view entry_name) {
  // The address is checked before the store is touched, so a plain http address to another machine
  // fails without the secret being read.
  auto origin = VANTLE_TRY(key_service_origin(address));
  auto stored = VANTLE_TRY(entry.read());
  if (!stored) return std::optional<std::string>{};
  auto secret = VANTLE_TRY(unbind_secret(*stored, origin, entry_name));
  return std::optional<std::string>(std::move(secret));
}

}  // namespace vantle::config
