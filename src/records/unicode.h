#pragma once
// The few Unicode rules the records need (letters and digits of any script,
// white space, full lower-casing), on ICU.
#include <string>
#include <string_view>

namespace vantle::records {

// Alphabetic, or of the general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
bool is_unicode_space(char32_t c);
// Code points of valid UTF-8 text (invalid bytes become U+FFFD).
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);
std::string trim_unicode(std::string_view s);
std::string lower_full(std::string_view s);

}  // namespace vantle::records
