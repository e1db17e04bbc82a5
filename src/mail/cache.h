#pragma once
// The unread cache: refresh_mailbox fetches one mailbox and stores its unread
// headers or its error, announces new messages with "mail-new", and the mail
// commands and the AI tools read the cache without talking to a server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/context.h"
#include "records/mail_accounts.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::mail {

// {accountId, unseen, items, error, checkedAt}
ordered_json inbox_entry_json(const InboxEntry& e);

// The cached entry of the account, when it was fetched for the account's
// current origin. The caller holds ctx.unread_cache.mu.
const InboxEntry* inbox_cache_get(const std::map<std::string, InboxEntry>& cache,
                                  const records::Account& a);

// Succeeds when the message is among the account's cached unread items.
Status ensure_in_unread_cache(MailContext& ctx, const records::Account& a, std::uint32_t uid,
                              std::uint32_t uid_validity);

// Which fetched items are new against the mark, and the mark after this fetch.
struct NewMail {
  std::vector<InboxItem> items;
  MailSeen mark;
};
NewMail new_mail(const std::optional<MailSeen>& mark, const std::string& origin,
                 std::uint32_t uid_validity, const std::vector<InboxItem>& fetched);

// Fetches one mailbox and stores the result; emits "mail-new" for new
// messages while mailNotify is on. Nothing happens for an id that is not a
// live mailbox, and a fetch whose mailbox was deleted or re-pointed meanwhile
// is dropped.
void refresh_mailbox(MailContext& ctx, const std::string& id);

// The mail_inbox answer: the usable cached entries of the live mailboxes in file order.
ordered_json inbox_json(MailContext& ctx);

}  // namespace vantle::mail
