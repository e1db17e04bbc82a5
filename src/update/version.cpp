/*
 * Reads version texts under two grammars and orders the stricter one. parse_version is lenient
 * about leading "v" and "+", while parse_semver takes one "v", refuses leading zeros and keeps the
 * pre-release and build parts. Both split the text at dots and read the numbers through read_u64,
 * so a malformed or overflowing part gives no version at all. compare relies on the form that
 * parse_semver lets through.
 */
#include "update/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "records/unicode.h"

namespace vantle::update {
namespace {

std::optional<std::uint64_t> read_u64(std::string_view s, bool allow_plus) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = std::uint64_t(c - '0');
    // Tested before multiplying, so v never wraps. With v = 1844674407370955161 the digit 5 still
    // fits and gives UINT64_MAX, but for 6 the bound drops to 1844674407370955160 and the text is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The step at i == s.size() closes the last piece. Empty pieces are kept, so "1..2" gives three
  // and an empty text one, which lets callers refuse them.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric core part of a semantic version: digits, no leading zero.
std::optional<std::uint64_t> semver_number(std::string_view s) {
  // "0" alone passes; "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return read_u64(s, false);
}

}  // namespace

std::string Version::text() const {
  return fmt::format("{}.{}.{}", major, minor, patch);
}

std::optional<Version> parse_version(std::string_view text) {
  std::string t = records::trim_unicode(text);
  // s looks into t, so t must live as long as s and the parts split from it.
  std::string_view s = t;
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  auto parts = split(s, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* out[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = read_u64(parts[std::size_t(i)], true);
    if (!n) return std::nullopt;
    *out[i] = *n;
  }
  return v;
}

std::string_view release_suffix() {
#ifdef _WIN32
  return kWindowsReleaseSuffix;
#else
  return kLinuxReleaseSuffix;
#endif
}

std::optional<std::string> installer_version_text(std::string_view name) {
  return release_version_text(name, release_suffix());
}

std::optional<std::string> release_version_text(std::string_view name, std::string_view suffix) {
  constexpr std::string_view prefix = "Vantle_";
  // Keeps prefix and suffix from sharing characters: "Vantle_x64-setup.exe" matches both through
  // one underscore, but has 20 characters where 21 are needed. It also keeps the length below from
  // wrapping.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  return std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::optional<SemVer> parse_semver(std::string_view s) {
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  SemVer v;
  // The build part is cut off first because it may itself contain "-", as in "1.0.0+a-b".
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    std::string_view build = s.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    v.build = std::string(build);
    s = s.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    for (auto id : split(s.substr(dash + 1), '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
      // Refusing "01" here is what lets compare order numeric identifiers by their length.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  std::uint64_t* out[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = semver_number(core[std::size_t(i)]);
    if (!n) return std::nullopt;
    *out[i] = *n;
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  // With equal cores, the side without pre-release identifiers is the finished release and ranks
  // higher.
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool nx = all_digits(x), ny = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    // Without leading zeros the longer number is the larger, so "9" sorts before "10" and numbers
    // too big for 64 bits still compare correctly.
    if (nx && ny)
      c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    else if (nx != ny)
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x <=> y;
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list wins: "rc" sorts before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace vantle::update
