#pragma once
// A raw message turned into readable plain text: MIME structure, header
// fields, attachment names, and the body from its plain or HTML part.
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mail_message.h"

namespace vantle::mail {

inline constexpr std::size_t kBodyTextLimit = 100000;  // code points
inline constexpr std::size_t kHtmlTextWidth = 10000;

// Never fails: an unparsable message falls back to its raw text.
MailMessage message_body_text(std::uint32_t uid, std::string_view raw,
                              std::int64_t internal_date_ms);

// Line ends unified, invisible characters dropped, blanks collapsed,
// separator lines turned into one empty line, trailing empty lines removed.
std::string clean_message_text(std::string_view text);

// Comments removed, tables without nested tables flattened into div/span,
// links replaced by their text plus " (host)" when the text hides the host.
std::string prepare_mail_html(std::string_view html);

// "## Title" -> "Title", "* item" -> "• item", leading white space kept.
std::string fix_converted_line(std::string_view line);

// The first kBodyTextLimit code points plus "\n…" when the text is longer.
std::string cut_body_text(std::string text);

}  // namespace vantle::mail
