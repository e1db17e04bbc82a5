#pragma once
// One listed message fetched with BODY.PEEK (it stays unread) and turned into text.
#include <cstdint>

#include "mail/imap_session.h"
#include "mail/mail_message.h"

namespace vantle::mail {

inline constexpr std::uint64_t kMaxMessageBytes = 26214400;  // 25 MiB

// Texts: those of mail_connect, "The mailbox changed — refresh the message
// list", "Message not found — it may have been deleted or moved", "The
// message is too large ({} MB) — open it in webmail", or the server's answer
// to a refused command.
Result<MailMessage> fetch_message(const ImapAccount& account, std::string_view password,
                                  std::uint32_t uid, std::uint32_t uid_validity,
                                  const SessionOptions& options = {});

}  // namespace vantle::mail
