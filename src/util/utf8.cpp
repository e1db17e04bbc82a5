/*
 * Decodes, checks, repairs and encodes UTF-8. valid_seq judges one sequence and invalid_len says
 * how much of a broken one to skip; next_code_point joins the two into a step that moves forward
 * by at least one byte, and the repairing functions loop over that step. valid_utf8 and the fast
 * path of utf8_sanitize use valid_seq alone, while append_utf8 is the shared encoder.
 */
#include "util/utf8.h"

namespace vantle {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid
// (overlongs, surrogates and values past U+10FFFF count as invalid).
std::size_t valid_seq(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  char32_t min;
  // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so they fall
  // through to 0, as does a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The minimum catches overlongs that the lead byte lets through: E0 80 80 decodes to 0, below
  // 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Bytes to skip for one invalid sequence: the maximal prefix that could
// have started a valid one (so each broken sequence gives one U+FFFD).
std::size_t invalid_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t need = c >= 0xF0 && c <= 0xF4   ? 4
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xC2 && c <= 0xDF ? 2
                                              : 1;
  // E2 82 41 gives 2: 82 fits, 41 does not, so the text reads as U+FFFD and "A".
  std::size_t k = 1;
  while (k < need && i + k < s.size()) {
    unsigned char d = b(i + k);
    unsigned char lo = 0x80, hi = 0xBF;
    // Four lead bytes narrow the range of the second byte. In ED A0 80 (a surrogate) A0 is above
    // 9F, so just ED is skipped, and the three bytes give three U+FFFD.
    if (k == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (d < lo || d > hi) break;
    ++k;
  }
  return k;
}

template <typename F>
void each_code_point(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) f(next_code_point(s, i));
}

}  // namespace

// Needs i < s.size(), since the byte at i is read unchecked.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  char32_t cp;
  if (std::size_t n = valid_seq(s, i, cp)) {
    i += n;
    return cp;
  }
  i += invalid_len(s, i);
  return U'\uFFFD';
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t cp;
  while (i < bytes.size()) {
    std::size_t n = valid_seq(bytes, i, cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_sanitize(std::string_view bytes) {
  // Fast path: most text is already valid.
  std::size_t i = 0;
  char32_t cp;
  while (i < bytes.size()) {
    std::size_t n = valid_seq(bytes, i, cp);
    if (!n) break;
    i += n;
  }
  if (i == bytes.size()) return std::string(bytes);
  // The part before i is known to be valid and is copied as it is; decoding starts at the first
  // bad sequence.
  std::string out(bytes.substr(0, i));
  each_code_point(bytes.substr(i), [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::u32string utf8_to_u32(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  each_code_point(bytes, [&](char32_t c) { out += c; });
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not continuations: 61 C3 A9 has two code points.
  for (char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode(std::string_view text) {
  // Works on code points because some spaces take several bytes; broken input comes back repaired.
  std::u32string u = utf8_to_u32(text);
  std::size_t a = 0, b = u.size();
  while (a < b && is_unicode_space(u[a])) ++a;
  while (b > a && is_unicode_space(u[b - 1])) --b;
  return u32_to_utf8(std::u32string_view(u).substr(a, b - a));
}

}  // namespace vantle
