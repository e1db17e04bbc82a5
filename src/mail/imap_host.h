#pragma once
// Checks of a mailbox's server name and login name, and the origin text a
// stored password is bound to.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle::mail {

// The fields of a mailbox record that a session needs.
struct ImapAccount {
  std::string id;
  std::string host;        // as the user typed it
  std::uint16_t port = 0;  // 0 means 993
  std::string username;    // empty: the e-mail address logs in
  std::string email;
};

inline std::uint16_t effective_port(const ImapAccount& a) {
  return a.port ? a.port : 993;
}
inline const std::string& login_name(const ImapAccount& a) {
  return a.username.empty() ? a.email : a.username;
}

// The host to connect to in canonical form: an IP address as such, a name in
// lower case with international names in punycode. "Invalid IMAP server hostname".
Result<std::string> check_imap_host(std::string_view host);

// "imaps://host:port (login)", the host in brackets when it holds a colon.
// Host errors as above; a bad login name: "Invalid IMAP username".
Result<std::string> check_imap_user(const ImapAccount& account);

// True when the text has a code point below U+0020 or in U+007F..U+009F.
bool has_control_char(std::string_view text);

}  // namespace vantle::mail
