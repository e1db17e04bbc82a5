#include "mail/cache.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/config.h"
#include "mail/accounts.h"
#include "mail/unread.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::mail {

ordered_json inbox_entry_json(const InboxEntry& e) {
  ordered_json j;
  j["accountId"] = e.account_id;
  j["unseen"] = e.unseen;
  ordered_json items = ordered_json::array();
  for (const InboxItem& it : e.items) items.push_back(inbox_item_to_json(it));
  j["items"] = std::move(items);
  j["error"] = e.error ? ordered_json(*e.error) : ordered_json(nullptr);
  j["checkedAt"] = e.checked_at;
  return j;
}

const InboxEntry* inbox_cache_get(const std::map<std::string, InboxEntry>& cache,
                                  const records::Account& a) {
  auto it = cache.find(a.meta.id);
  if (it == cache.end()) return nullptr;
  if (it->second.origin != origin_or_empty(a)) return nullptr;
  return &it->second;
}

Status ensure_in_unread_cache(MailContext& ctx, const records::Account& a, std::uint32_t uid,
                              std::uint32_t uid_validity) {
  std::lock_guard lk(ctx.unread_cache.mu);
  if (const InboxEntry* e = inbox_cache_get(ctx.unread_cache.value, a))
    for (const InboxItem& it : e->items)
      if (it.uid == uid && it.uid_validity == uid_validity) return {};
  return fail(tr("Письмо больше не в списке непрочитанных — обнови список",
                 "The message is no longer in the unread list — refresh the list"));
}

NewMail new_mail(const std::optional<MailSeen>& mark, const std::string& origin,
                 std::uint32_t uid_validity, const std::vector<InboxItem>& fetched) {
  std::uint32_t highest = 0;
  for (const InboxItem& it : fetched) highest = std::max(highest, it.uid);
  NewMail out;
  if (mark && mark->origin == origin && mark->uid_validity == uid_validity) {
    for (const InboxItem& it : fetched)
      if (it.uid > mark->highest_uid) out.items.push_back(it);
    highest = std::max(highest, mark->highest_uid);
  }
  out.mark = MailSeen{origin, uid_validity, highest};
  return out;
}

void refresh_mailbox(MailContext& ctx, const std::string& id) {
  std::lock_guard one_at_a_time(ctx.refresh_lock);
  auto account = find_account(ctx, id);
  if (!account) return;
  const std::string origin = origin_or_empty(*account);

  Result<UnreadHeaders> fetched = [&]() -> Result<UnreadHeaders> {
    std::string pw = VANTLE_TRY(mail_password(ctx.host.platform().credentials, *account));
    return fetch_unread(imap_account(*account), pw, ctx.session);
  }();
  const std::int64_t checked = now_ms();

  NewMail fresh;
  {
    std::lock_guard lk(ctx.mail_lock);
    // Deleted, or its server, port or login changed during the fetch: the result is stale.
    auto now = find_account(ctx, id);
    if (!now || origin_or_empty(*now) != origin) return;
    account = std::move(now);

    InboxEntry entry{id, origin, 0, {}, std::nullopt, checked};
    if (!fetched) {
      log_warn(fmt::format("почта {}: {}", account->email, fetched.error()));
      entry.error = fetched.error();
    } else {
      {
        std::lock_guard s(ctx.mail_seen.mu);
        auto& marks = ctx.mail_seen.value;
        auto it = marks.find(id);
        std::optional<MailSeen> mark =
            it == marks.end() ? std::nullopt : std::optional<MailSeen>(it->second);
        fresh = new_mail(mark, origin, fetched->uid_validity, fetched->items);
        marks[id] = fresh.mark;
      }
      entry.unseen = fetched->unseen;
      entry.items = std::move(fetched->items);
    }
    std::lock_guard c(ctx.unread_cache.mu);
    ctx.unread_cache.value[id] = std::move(entry);
  }

  if (!fresh.items.empty() && ctx.host.config().mailNotify) {
    json items = json::array();  // sorted keys, as the page has always seen them
    for (const InboxItem& it : fresh.items) items.push_back(json(inbox_item_to_json(it)));
    ctx.host.emit("mail-new",
                  json{{"accountId", id}, {"items", std::move(items)}, {"label", account->label}});
  }
}

ordered_json inbox_json(MailContext& ctx) {
  auto accounts = live_accounts(ctx);
  ordered_json out = ordered_json::array();
  std::lock_guard lk(ctx.unread_cache.mu);
  for (const records::Account& a : accounts)
    if (const InboxEntry* e = inbox_cache_get(ctx.unread_cache.value, a))
      out.push_back(inbox_entry_json(*e));
  return out;
}

}  // namespace vantle::mail
