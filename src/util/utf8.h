#pragma once
// UTF-8 for the whole program: checking, repairing and code points. Every
// invalid sequence counts as one U+FFFD (the longest prefix that could have
// started a valid one), as the Unicode standard recommends.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// Well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);
// Bytes read as UTF-8 with every invalid sequence replaced.
std::string utf8_sanitize(std::string_view bytes);
// Decodes (repairing as above) into code points, and back; code points that
// are no Unicode scalar values are dropped on the way back.
std::u32string utf8_to_u32(std::string_view bytes);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);
// The code point at bytes[i] (U+FFFD for an invalid sequence, as above);
// `i` moves past it. For reading a long text without a copy of it.
char32_t next_code_point(std::string_view bytes, std::size_t& i);
// Number of code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Unicode White_Space, and text without it at both ends.
bool is_unicode_space(char32_t c);
std::string trim_unicode(std::string_view text);

}  // namespace vantle
