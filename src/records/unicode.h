#pragma once
// The few Unicode rules the records need: letters and digits of any script
// and full lower-casing on ICU; UTF-8 and white space come from util.
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace vantle::records {

// Alphabetic, or of the general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Code points, white space and trimming of UTF-8 text (util/utf8.h).
using vantle::is_unicode_space;
using vantle::trim_unicode;
using vantle::u32_to_utf8;
using vantle::utf8_to_u32;

std::string lower_full(std::string_view s);

}  // namespace vantle::records
