#pragma once
// The newest unread INBOX headers of one mailbox, fetched without changing
// any message (EXAMINE, UID SEARCH UNSEEN, UID FETCH of envelopes).
#include <cstdint>
#include <string>
#include <vector>

#include "mail/imap_session.h"
#include "util/json.h"

namespace vantle::mail {

inline constexpr std::size_t kUnreadItems = 20;

struct InboxItem {
  std::uint32_t uid = 0;
  std::uint32_t uid_validity = 0;
  std::string from;
  std::string from_email;
  std::string subject;
  std::int64_t date = 0;  // INTERNALDATE, ms since 1970 UTC; 0 when absent

  bool operator==(const InboxItem&) const = default;
};

struct UnreadHeaders {
  std::vector<InboxItem> items;    // at most 20, highest UID first
  std::uint32_t uid_validity = 0;  // the mailbox's real value, also with no unread message
  std::uint32_t unseen = 0;
};

// {uid, uidValidity, from, fromEmail, subject, date}
ordered_json inbox_item_to_json(const InboxItem& item);

// Texts: those of mail_connect, "INBOX has no UIDVALIDITY", or the server's
// answer to a refused EXAMINE, SEARCH or FETCH.
Result<UnreadHeaders> fetch_unread(const ImapAccount& account, std::string_view password,
                                   const SessionOptions& options = {});

// Builds the items from the FETCH answers (exposed for tests).
std::vector<InboxItem> inbox_items(const std::vector<ImapResponse>& responses,
                                   const std::vector<std::uint32_t>& kept,
                                   std::uint32_t uid_validity);

}  // namespace vantle::mail
