#pragma once
// Text helpers shared by the mail code: UTF-8 repair, code points, trimming.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace vantle::mail {

// UTF-8 repair and code points: the program's own (util/utf8.h).
using vantle::append_utf8;
using vantle::u32_to_utf8;
using vantle::utf8_length;
using vantle::utf8_sanitize;
using vantle::utf8_to_u32;

using vantle::is_unicode_space;
// Trims Unicode white space at both ends.
std::string trim_text(std::string_view text);
bool is_blank_text(std::string_view text);

std::string ascii_lower(std::string_view text);

// Content bytes in the named charset converted to UTF-8; an unknown or absent
// charset, or bytes the converter refuses, fall back to repaired UTF-8.
std::string charset_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace vantle::mail
