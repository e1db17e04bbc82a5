#pragma once
// Mailbox accounts and their passwords: the records of mail.json, the
// password of each in the credential store ("Vantle Mail", account = the
// mailbox id) bound to its mailbox_origin, and the secrets.json index entry
// "mail:<id>" while a password is stored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/credentials.h"
#include "mail/context.h"
#include "mail/imap_host.h"
#include "records/mail_accounts.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::mail {

ImapAccount imap_account(const records::Account& a);

// The live mailboxes of mail.json in file order (empty when it cannot be read).
std::vector<records::Account> live_accounts(const MailContext& ctx);
std::optional<records::Account> find_account(const MailContext& ctx, std::string_view id);

// mailbox_origin of the account, or "" when its server or login is invalid.
std::string origin_or_empty(const records::Account& a);

// The answer for a mailbox id no account has.
std::string mailbox_not_found();

Result<config::CredentialEntry> mail_credential_entry(platform::Credentials* store,
                                                      std::string_view id);
// The stored password, checked against the account's current origin.
Result<std::string> mail_password(platform::Credentials* store, const records::Account& a);
// Stores the password bound to `origin` and records "mail:<id>" in the index.
Status save_mail_password(MailContext& ctx, std::string_view id, std::string_view origin,
                          std::string_view password);

// The commands' work. A save or a password change proves the login first.
Result<records::Account> save_account(MailContext& ctx, records::Account account,
                                      const std::optional<std::string>& password);
Status update_password(MailContext& ctx, const records::Account& account,
                       const std::string& password);
Status delete_account(MailContext& ctx, const std::string& id);

ordered_json accounts_json(const std::vector<records::Account>& list);

}  // namespace vantle::mail
