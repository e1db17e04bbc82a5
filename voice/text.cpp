/*
 * Validates, trims and repairs UTF-8 in forward passes built on one decoder, utf8_seq. It gives
 * the length of a valid sequence or the number of bad bytes to step over; either is at least 1, so
 * the loops that skip bad bytes still end. trim_blank returns a view into its argument, which must
 * outlive the result.
 */
#include "text.h"

#include <cstdint>

namespace vantle::voice {

namespace {

// Length of the valid sequence at s[i], or 0 when it is invalid. On an invalid
// sequence, *bad_len is the length of its maximal subpart (at least 1).
size_t utf8_seq(std::string_view s, size_t i, size_t* bad_len, char32_t* cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  *bad_len = 1;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need = 0;
  // These bounds hold for the second byte only. They are narrowed to refuse overlong forms (E0,
  // F0), surrogates (ED) and values above U+10FFFF (F4). ED A0 80 thus fails at its second byte
  // with a bad length of 1.
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t v = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    // A sequence cut off by the end of the text is one bad part: a final E2 82 gives length 2.
    if (j >= s.size()) {
      *bad_len = j - i;
      return 0;
    }
    const auto c = static_cast<uint8_t>(s[j]);
    const uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (c < l || c > h) {
      *bad_len = j - i;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    v = (v << 6) | (c & 0x3F);
  }
  *cp = v;
  return need + 1;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t bad = 0;
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_seq(s, i, &bad, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_blank(std::string_view s) {
  return trim_blank(s).empty();
}

std::string_view trim_blank(std::string_view s) {
  size_t bad = 0;
  char32_t cp = 0;
  // first equal to s.size() means nothing but white space so far; last is one past the final kept
  // byte.
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq(s, i, &bad, &cp);
    if (n == 0) {
      // Bad bytes count as U+FFFD, which is not white space, so they are never trimmed.
      n = bad;
      cp = 0xFFFD;
    }
    if (!is_white_space(cp)) {
      if (first == s.size()) first = i;
      last = i + n;
    }
    i += n;
  }
  if (first == s.size()) return {};
  return s.substr(first, last - first);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad = 0;
  char32_t cp = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_seq(bytes, i, &bad, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace vantle::voice
