#pragma once
// Opening a web address the user or a record supplied (a mailbox's web-mail
// page, a repository page) in the default browser, after a strict check.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::platform {
class Desktop;
}

namespace vantle::sync {

// The serialised form of an acceptable http(s) address (lower-case scheme
// and host, default port dropped, "/" for an empty path, non-ASCII and
// unsafe bytes percent-encoded), or nullopt.
std::optional<std::string> web_address(std::string_view text);

// Opens it with the default handler; "Invalid webmail address" when refused.
Status open_web_address(platform::Desktop* desktop, std::string_view text);

}  // namespace vantle::sync
