/*
 * Registers the mail commands the page can call and builds the mailto and webmail links that go to
 * the desktop. A handler reads its named arguments, passes the work to the account, cache, poller
 * or message code, and turns the outcome into an Answer. Work that reaches the credential store or
 * a mail server runs Async; reading shared state, asking for a refresh and opening links stay on
 * the event loop. The handlers share one MailContext.
 */
#include "mail/commands.h"

#include <fmt/format.h>

#include "config/credentials.h"
#include "mail/accounts.h"
#include "mail/cache.h"
#include "mail/poller.h"
#include "mail/read_message.h"
#include "mail/text.h"
#include "util/tr.h"

namespace vantle::mail {

namespace {

// Turns a bare Status into a command's reply: a null answer on success, the same error otherwise.
Result<host::Answer> done(const Status& s) {
  if (!s) return fail(s.error());
  return nullptr;
}

// The reader's error is reduced to its message text, since that is what fail passes on to the
// page.
Result<records::Account> account_arg(const host::Args& a) {
  return a.record<records::Account>("account", [](const json& v) -> Result<records::Account> {
    auto r = records::read_account(v);
    if (!r) return fail(r.error().what);
    return std::move(*r);
  });
}

}  // namespace

// Works in two passes: line ends are made uniform first, then bytes are escaped. "a\nb" and
// "a\r\nb" both come out as "a%0D%0Ab".
std::string mailto_encode(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dropping the CR here keeps the LF branch from producing CR CR LF. A CR with no LF behind it
    // is kept and becomes %0D.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
    if (text[i] == '\n')
      lines += "\r\n";
    else
      lines += text[i];
  }
  std::string out;
  // Worst case: each byte grows to the three characters of %XX.
  out.reserve(lines.size() * 3);
  for (char ch : lines) {
    // Bytes from 0x80 up would be negative as a signed char; unsigned, the UTF-8 pair for "é"
    // gives %C3%A9.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::string> compose_link(std::string_view to, std::string_view subject,
                                 std::string_view body) {
  std::string recipient = trim_text(to);
  bool bad = recipient.empty();
  // These characters would end the address, start the link's fields or fragment, or wrap the
  // address in a display form. Inner spaces are refused too; outer ones are already trimmed.
  for (char32_t c : utf8_to_u32(recipient))
    if (is_unicode_space(c) || c == '<' || c == '>' || c == '"' || c == '?' || c == '&' || c == '#')
      bad = true;
  if (bad) return fail(tr("Неверный адрес получателя", "Invalid recipient address"));
  // The address keeps its "@" readable; everything else is encoded as in the fields.
  std::string encoded;
  std::string_view rest = recipient;
  for (std::size_t at; (at = rest.find('@')) != std::string_view::npos; rest.remove_prefix(at + 1))
    encoded += mailto_encode(rest.substr(0, at)) + '@';
  encoded += mailto_encode(rest);
  return fmt::format("mailto:{}?subject={}&body={}", encoded, mailto_encode(subject),
                     mailto_encode(body));
}

// Returns the trimmed text, not a rebuilt URL, so callers should open the result rather than their
// own input.
Result<std::string> check_web_address(std::string_view address) {
  std::string t = trim_text(address);
  auto bad = [] { return fail(tr("Неверный адрес веб-почты", "Invalid webmail address")); };
  if (t.find(',') != std::string::npos || t.find('"') != std::string::npos || t.size() > 2048)
    return bad();
  if (!config::parse_url(t)) return bad();
  return t;
}

// Each handler captures the shared_ptr by value, so the context lives as long as the dispatcher
// keeps the handlers.
void register_mail_commands(host::Dispatcher& d, const std::shared_ptr<MailContext>& ctx) {
  d.add("mail_accounts", host::Runs::EventLoop, [ctx](const host::Args&) -> Result<host::Answer> {
    return accounts_json(live_accounts(*ctx));
  });

  d.add("mail_save_account", host::Runs::Async, [ctx](const host::Args& a) -> Result<host::Answer> {
    auto account = VANTLE_TRY(account_arg(a));
    // The password may be absent here, whereas mail_update_password requires one.
    auto password = VANTLE_TRY(a.opt_text("password"));
    auto stored = VANTLE_TRY(save_account(*ctx, std::move(account), password));
    return records::account_to_json_value(stored);
  });

  d.add("mail_update_password", host::Runs::Async,
        [ctx](const host::Args& a) -> Result<host::Answer> {
          auto account = VANTLE_TRY(account_arg(a));
          auto password = VANTLE_TRY(a.text("password"));
          return done(update_password(*ctx, account, password));
        });

  // Off the UI thread: removing the password is a call into the credential
  // store, which may be slow to answer (a locked or busy keyring).
  d.add("mail_delete_account", host::Runs::Async,
        [ctx](const host::Args& a) -> Result<host::Answer> {
          auto id = VANTLE_TRY(a.text("id"));
          return done(delete_account(*ctx, id));
        });

  d.add("mail_inbox", host::Runs::EventLoop,
        [ctx](const host::Args&) -> Result<host::Answer> { return inbox_json(*ctx); });

  d.add("mail_refresh", host::Runs::EventLoop, [ctx](const host::Args&) -> Result<host::Answer> {
    request_refresh(*ctx);
    return nullptr;
  });

  d.add("mail_read", host::Runs::Async, [ctx](const host::Args& a) -> Result<host::Answer> {
    auto id = VANTLE_TRY(a.text("accountId"));
    auto uid = VANTLE_TRY(a.u32("uid"));
    auto uid_validity = VANTLE_TRY(a.u32("uidValidity"));
    auto account = find_account(*ctx, id);
    if (!account) return fail(mailbox_not_found());
    // Comes before the password lookup, so a failure ends the command before this handler asks for
    // the password or fetches the message.
    VANTLE_TRY_STATUS(ensure_in_unread_cache(*ctx, *account, uid, uid_validity));
    auto pw = VANTLE_TRY(mail_password(ctx->host.platform().credentials, *account));
    auto message =
        VANTLE_TRY(fetch_message(imap_account(*account), pw, uid, uid_validity, ctx->session));
    return message_to_json(message);
  });

  d.add("mail_open", host::Runs::EventLoop, [ctx](const host::Args& a) -> Result<host::Answer> {
    auto id = VANTLE_TRY(a.text("id"));
    auto account = find_account(*ctx, id);
    if (!account) return fail(mailbox_not_found());
    if (is_blank_text(account->webUrl))
      return fail(tr("Для этого ящика не указан адрес веб-почты",
                     "No webmail address is set for this mailbox"));
    // The setting is checked at the moment of opening, and the desktop gets the trimmed result
    // instead of the stored text.
    auto address = VANTLE_TRY(check_web_address(account->webUrl));
    auto* desktop = ctx->host.platform().desktop;
    // A platform may come without a desktop service, so the pointer is tested before use.
    if (!desktop) return fail(std::string("no desktop"));
    return done(desktop->open(address));
  });

  d.add("mail_compose", host::Runs::EventLoop, [ctx](const host::Args& a) -> Result<host::Answer> {
    auto to = VANTLE_TRY(a.text("to"));
    auto subject = VANTLE_TRY(a.text("subject"));
    auto body = VANTLE_TRY(a.text("body"));
    auto link = VANTLE_TRY(compose_link(to, subject, body));
    auto* desktop = ctx->host.platform().desktop;
    if (!desktop) return fail(std::string("no desktop"));
    return done(desktop->open(link));
  });
}

}  // namespace vantle::mail
