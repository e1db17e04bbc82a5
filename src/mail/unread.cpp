#include "mail/unread.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "mail/mime.h"
#include "mail/text.h"

namespace vantle::mail {

namespace {

std::vector<std::uint32_t> search_uids(const std::vector<ImapResponse>& untagged) {
  std::set<std::uint32_t> uids;
  for (const ImapResponse& r : untagged) {
    if (r.kind != ImapResponse::Kind::Untagged || r.name != "SEARCH") continue;
    for (const ImapValue& v : r.data) {
      if (v.kind != ImapValue::Kind::Atom) continue;
      std::uint32_t n = 0;
      auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
      if (ec == std::errc() && p == v.text.data() + v.text.size()) uids.insert(n);
    }
  }
  return {uids.rbegin(), uids.rend()};
}

}  // namespace

ordered_json inbox_item_to_json(const InboxItem& item) {
  ordered_json j;
  j["uid"] = item.uid;
  j["uidValidity"] = item.uid_validity;
  j["from"] = item.from;
  j["fromEmail"] = item.from_email;
  j["subject"] = item.subject;
  j["date"] = item.date;
  return j;
}

std::vector<InboxItem> inbox_items(const std::vector<ImapResponse>& responses,
                                   const std::vector<std::uint32_t>& kept,
                                   std::uint32_t uid_validity) {
  std::vector<InboxItem> items;
  for (const ImapResponse& r : responses) {
    if (r.kind != ImapResponse::Kind::Untagged || r.name != "FETCH") continue;
    FetchData f = parse_fetch(r);
    if (!f.uid || !f.envelope || std::find(kept.begin(), kept.end(), *f.uid) == kept.end())
      continue;
    InboxItem item;
    item.uid = *f.uid;
    item.uid_validity = uid_validity;
    if (!f.envelope->from.empty()) {
      const ImapAddress& a = f.envelope->from.front();
      item.from_email = decode_header_text(a.mailbox) + "@" + decode_header_text(a.host);
      std::string name = decode_header_text(a.name);
      item.from = is_blank_text(name) ? item.from_email : name;
    }
    item.subject = decode_header_text(f.envelope->subject);
    item.date = f.internal_date_ms.value_or(0);
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const InboxItem& a, const InboxItem& b) { return a.uid > b.uid; });
  return items;
}

Result<UnreadHeaders> fetch_unread(const ImapAccount& account, std::string_view password,
                                   const SessionOptions& options) {
  auto session = VANTLE_TRY(mail_connect(account, password, options));
  MailboxStatus status = VANTLE_TRY(mail_examine_inbox(*session));
  if (!status.uid_validity || *status.uid_validity == 0) return fail("INBOX has no UIDVALIDITY");
  UnreadHeaders out;
  out.uid_validity = *status.uid_validity;
  auto search =
      VANTLE_TRY(session->command("UID SEARCH UNSEEN", {std::vector<std::string>{"SEARCH"}}));
  std::vector<std::uint32_t> uids = search_uids(search.untagged);
  out.unseen = static_cast<std::uint32_t>(uids.size());
  if (uids.size() > kUnreadItems) uids.resize(kUnreadItems);
  if (uids.empty()) {
    mail_logout(*session);
    return out;
  }
  std::string set;
  for (std::uint32_t uid : uids) {
    if (!set.empty()) set += ',';
    set += std::to_string(uid);
  }
  auto fetch = VANTLE_TRY(session->command("UID FETCH " + set + " (UID ENVELOPE INTERNALDATE)",
                                           {std::vector<std::string>{"FETCH"}}));
  out.items = inbox_items(fetch.untagged, uids, out.uid_validity);
  mail_logout(*session);
  return out;
}

}  // namespace vantle::mail
