#pragma once
// The few Unicode rules the records need: letters and digits of any script,
// full lower-casing and host names to ASCII, on ICU (on Windows without ICU,
// the system's own national-language functions); UTF-8 and white space come
// from util.
#include <optional>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace vantle::records {

// Alphabetic, or of the general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Unicode Alphabetic (letters of any script).
bool is_alphabetic(char32_t c);
// Code points, white space and trimming of UTF-8 text (util/utf8.h).
using vantle::is_unicode_space;
using vantle::trim_unicode;
using vantle::u32_to_utf8;
using vantle::utf8_to_u32;

std::string lower_full(std::string_view s);

// A host name in its ASCII form (UTS #46, non-transitional, bidi and
// CONTEXTJ checked; empty or long labels and hyphen positions are let
// through, as a URL parser lets them). nullopt when the name is refused.
std::optional<std::string> host_to_ascii(std::string_view host);

}  // namespace vantle::records
