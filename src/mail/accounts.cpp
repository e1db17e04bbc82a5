#include "mail/accounts.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/secrets.h"
#include "mail/poller.h"
#include "mail/unread.h"
#include "mail/watchers.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::mail {

std::string mailbox_not_found() {
  return tr("Ящик не найден", "Mailbox not found");
}

namespace {

std::filesystem::path mail_file(const MailContext& ctx) {
  return ctx.folder() / "mail.json";
}

}  // namespace

ImapAccount imap_account(const records::Account& a) {
  return ImapAccount{a.meta.id, a.host, a.port, a.username, a.email};
}

std::vector<records::Account> live_accounts(const MailContext& ctx) {
  return records::load_mail_accounts(ctx.folder());
}

std::optional<records::Account> find_account(const MailContext& ctx, std::string_view id) {
  for (records::Account& a : live_accounts(ctx))
    if (a.meta.id == id) return std::move(a);
  return std::nullopt;
}

std::string origin_or_empty(const records::Account& a) {
  auto o = check_imap_user(imap_account(a));
  return o ? *o : std::string();
}

Result<config::CredentialEntry> mail_credential_entry(platform::Credentials* store,
                                                      std::string_view id) {
  return config::open_credential_entry(store, config::kMailService, id);
}

Result<std::string> mail_password(platform::Credentials* store, const records::Account& a) {
  std::string origin = VANTLE_TRY(check_imap_user(imap_account(a)));
  auto entry = VANTLE_TRY(mail_credential_entry(store, a.meta.id));
  auto stored = entry.read();
  if (!stored || !*stored)
    return fail(tr("Пароль не сохранён — введи его в настройках почты",
                   "The password is not saved — enter it in mail settings"));
  return config::unbind_secret(**stored, origin);
}

Status save_mail_password(MailContext& ctx, std::string_view id, std::string_view origin,
                          std::string_view password) {
  auto entry = VANTLE_TRY(mail_credential_entry(ctx.host.platform().credentials, id));
  VANTLE_TRY_STATUS(config::bind_secret(entry, origin, password));
  config::put_secret_entry(ctx.folder(), "mail", id);
  return {};
}

Result<records::Account> save_account(MailContext& ctx, records::Account account,
                                      const std::optional<std::string>& password) {
  std::lock_guard change(ctx.change_lock);
  if (account.meta.id.empty()) account.meta.id = fmt::format("m{}", now_ms());
  if (account.port == 0) account.port = 993;
  const std::string origin = VANTLE_TRY(check_imap_user(imap_account(account)));
  const bool new_password = password && !password->empty();
  std::string pw = new_password
                       ? *password
                       : VANTLE_TRY(mail_password(ctx.host.platform().credentials, account));
  VANTLE_TRY(fetch_unread(imap_account(account), pw, ctx.session));

  records::Account stored;
  {
    std::lock_guard lk(ctx.mail_lock);
    if (new_password) VANTLE_TRY_STATUS(save_mail_password(ctx, account.meta.id, origin, pw));
    std::lock_guard store(records::record_store_lock());
    auto list = VANTLE_TRY(records::load_accounts_file(mail_file(ctx)));
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const records::Account& a) { return a.meta.id == account.meta.id; });
    if (it != list.end()) {
      records::RecordMeta keep = it->meta;
      keep.deleted = false;
      *it = account;
      it->meta = keep;
    } else {
      account.meta.deleted = false;
      list.push_back(account);
    }
    records::normalize_accounts(list);
    VANTLE_TRY_STATUS(records::save_accounts_file(mail_file(ctx), list));
    for (const records::Account& a : list)
      if (a.meta.id == account.meta.id) stored = a;
  }
  request_refresh(ctx);
  start_mail_watchers(ctx);
  return stored;
}

Status update_password(MailContext& ctx, const records::Account& account,
                       const std::string& password) {
  std::lock_guard change(ctx.change_lock);
  if (password.empty()) return fail(tr("Нужен пароль приложения", "An app password is required"));
  auto stored = find_account(ctx, account.meta.id);
  if (!stored) return fail(mailbox_not_found());
  const std::string origin = VANTLE_TRY(check_imap_user(imap_account(*stored)));
  const std::string given = VANTLE_TRY(check_imap_user(imap_account(account)));
  auto changed = [] {
    return fail(tr("Параметры ящика изменились. Открой настройки почты заново",
                   "The mailbox settings changed. Reopen the mail settings"));
  };
  if (origin != given) return changed();
  VANTLE_TRY(fetch_unread(imap_account(*stored), password, ctx.session));
  {
    std::lock_guard lk(ctx.mail_lock);
    // The mailbox may have been deleted or edited during the login test.
    auto now = find_account(ctx, account.meta.id);
    if (!now) return fail(mailbox_not_found());
    if (origin_or_empty(*now) != origin) return changed();
    VANTLE_TRY_STATUS(save_mail_password(ctx, now->meta.id, origin, password));
  }
  request_refresh(ctx);
  start_mail_watchers(ctx);
  return {};
}

Status delete_account(MailContext& ctx, const std::string& id) {
  std::lock_guard lk(ctx.mail_lock);
  {
    std::lock_guard store(records::record_store_lock());
    auto list = VANTLE_TRY(records::load_accounts_file(mail_file(ctx)));
    const std::int64_t now = now_ms();
    for (records::Account& a : list) {
      if (a.meta.deleted || a.meta.id != id) continue;
      records::Account t;
      t.meta.id = id;
      t.meta.deleted = true;
      t.meta.updated = records::stamp_rule(a.meta.updated, now);
      a = std::move(t);
    }
    VANTLE_TRY_STATUS(records::save_accounts_file(mail_file(ctx), list));
  }
  // The mailbox is gone either way; a password left behind in the store is
  // reported, not passed over in silence.
  std::optional<std::string> password_error;
  if (auto entry = mail_credential_entry(ctx.host.platform().credentials, id); !entry)
    password_error = entry.error();
  else if (auto r = entry->remove(); !r)
    password_error = r.error();
  config::remove_secret_entry(ctx.folder(), "mail", id);
  {
    std::lock_guard c(ctx.unread_cache.mu);
    ctx.unread_cache.value.erase(id);
  }
  {
    std::lock_guard s(ctx.mail_seen.mu);
    ctx.mail_seen.value.erase(id);
  }
  if (password_error) {
    log_warn(fmt::format("почта {}: пароль не удалён из хранилища: {}", id, *password_error));
    return fail(
        tr(fmt::format("Ящик удалён, но его пароль не удалось убрать из хранилища паролей: {}",
                       *password_error),
           fmt::format("The mailbox was deleted, but its password could not be removed from the "
                       "credential store: {}",
                       *password_error)));
  }
  return {};
}

ordered_json accounts_json(const std::vector<records::Account>& list) {
  return records::record_list_json(records::kAccountCodec, list);
}

}  // namespace vantle::mail
