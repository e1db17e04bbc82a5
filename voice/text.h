// UTF-8 checks and clean-up of text that comes from outside.
#pragma once

#include <string>
#include <string_view>

namespace vantle::voice {

bool is_valid_utf8(std::string_view s);

// Both expect valid UTF-8; "whitespace" is the Unicode White_Space property.
bool is_blank(std::string_view s);
std::string_view trim_blank(std::string_view s);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantle::voice
