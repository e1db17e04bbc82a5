#pragma once
// Character sets named by the labels of the WHATWG Encoding Standard, the
// way browsers and mail readers read them: "iso-8859-1" and "us-ascii" mean
// windows-1252, "koi8-u" is the Ukrainian-Russian table, unknown labels are
// refused. One table serves message bodies, HTML parts and header words.
#include <optional>
#include <string>
#include <string_view>

namespace vantle::mail {

// The encoding's name for a label (trimmed, case ignored), e.g. "windows-1252"
// for " Latin1 "; nothing for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Bytes in the labelled encoding as UTF-8. Bytes that do not map become
// U+FFFD; nothing when the label is unknown.
std::optional<std::string> decode_labelled(std::string_view bytes, std::string_view label);

}  // namespace vantle::mail
