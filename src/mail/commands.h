#pragma once
// The mail commands of the page, and the links they hand to the desktop.
#include <memory>
#include <string>
#include <string_view>

#include "host/dispatcher.h"
#include "mail/context.h"
#include "util/result.h"

namespace vantle::mail {

// Percent-encoding for one part of a mailto link: line ends become CR LF,
// every byte but A-Z a-z 0-9 - . _ ~ is written as %XX.
std::string mailto_encode(std::string_view text);

// "mailto:{to}?subject={}&body={}", or "Invalid recipient address".
Result<std::string> compose_link(std::string_view to, std::string_view subject,
                                 std::string_view body);

// A web-mail address fit to open: http or https, no user name, at most 2,048
// bytes, no comma or double quote. "Invalid webmail address" otherwise.
Result<std::string> check_web_address(std::string_view address);

void register_mail_commands(host::Dispatcher& d, const std::shared_ptr<MailContext>& ctx);

}  // namespace vantle::mail
