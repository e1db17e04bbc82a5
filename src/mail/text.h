#pragma once
// Text helpers shared by the mail code: UTF-8 repair, code points, trimming.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantle::mail {

// Bytes read as UTF-8; every invalid sequence becomes U+FFFD.
std::string utf8_sanitize(std::string_view bytes);
// Decodes (repairing as above) into code points, and back.
std::u32string utf8_to_u32(std::string_view bytes);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);
// Number of code points of a valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends.
std::string trim_text(std::string_view text);
bool is_blank_text(std::string_view text);

std::string ascii_lower(std::string_view text);

// Content bytes in the labelled charset (mail/charset.h) as UTF-8; a byte
// order mark wins over the label; an unknown or absent label reads the bytes
// as UTF-8, invalid sequences repaired.
std::string charset_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace vantle::mail
