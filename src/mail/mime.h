#pragma once
// The MIME side of a message over GMime: header fields as the reader shows
// them, attachment names, and the parts meant as the plain and HTML body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::mail {

struct MimeText {
  enum class Kind { Plain, Html, Other };
  Kind kind = Kind::Other;
  std::string text;  // UTF-8 content of Plain and Html parts
};

struct ParsedMime {
  std::string from;  // display name, or the address when the name is blank
  std::string from_email;
  std::string reply_to;      // first Reply-To address, empty when none
  std::string to, cc;        // "Name <addr>, addr, …"
  std::string subject;       // decoded, untrimmed
  std::int64_t date_ms = 0;  // Date header in ms UTC, 0 when absent or unreadable
  std::vector<std::string> attachments;
  std::vector<MimeText> text_body, html_body;
};

std::optional<ParsedMime> parse_mime_message(std::string_view raw);

// RFC 2047 header text (encoded words decoded from their charset, the rest
// taken as UTF-8); nothing gives the empty text.
std::string decode_header_text(const std::optional<std::string>& field);

// GMime needs one global initialisation; every user calls this first.
void ensure_gmime();

}  // namespace vantle::mail
