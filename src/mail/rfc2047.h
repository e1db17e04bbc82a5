#pragma once
// Encoded words in header text ("=?charset?B|Q?…?="), decoded with the
// charset table of mail/charset.h. A word whose charset is unknown or whose
// content does not decode is shown as written, so no text is lost.
#include <string>
#include <string_view>

namespace vantle::mail {

// Header text with its encoded words decoded; the rest read as UTF-8. Blanks
// between two adjacent encoded words are dropped. A decoded NUL becomes U+FFFD.
std::string decode_rfc2047(std::string_view raw);

// The same header with every run of encoded words replaced by one UTF-8 word
// holding what decode_rfc2047 shows for it, for parsers that decode words
// themselves (address lists).
std::string reencode_rfc2047(std::string_view raw);

}  // namespace vantle::mail
