#pragma once
// Text helpers shared by the mail code: UTF-8 repair, code points, trimming.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/ascii.h"
#include "util/utf8.h"

namespace vantle::mail {

// UTF-8 repair and code points: the program's own (util/utf8.h).
using vantle::append_utf8;
using vantle::next_code_point;
using vantle::u32_to_utf8;
using vantle::utf8_length;
using vantle::utf8_sanitize;
using vantle::utf8_to_u32;
using vantle::valid_utf8;

using vantle::is_unicode_space;
// Trims Unicode white space at both ends.
std::string trim_text(std::string_view text);
bool is_blank_text(std::string_view text);

using vantle::ascii_lower;

// Content bytes in the labelled charset (mail/charset.h) as UTF-8; a byte
// order mark wins over the label; an unknown or absent label reads the bytes
// as UTF-8, invalid sequences repaired.
std::string charset_to_utf8(std::string_view bytes, std::string_view charset);
std::string charset_to_utf8(std::string&& bytes, std::string_view charset);

}  // namespace vantle::mail
