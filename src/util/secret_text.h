#pragma once
// Error texts built from a server's answer may quote the request back, key
// and all: every HTTP client passes such a text through here before it is
// shown or logged.
#include <optional>
#include <string>

namespace vantle {

// Replaces every occurrence of `secret` with "***"; an empty or missing
// secret leaves the text as it is.
std::string mask_secret(std::string text, const std::optional<std::string>& secret);

}  // namespace vantle
