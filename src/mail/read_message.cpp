#include "mail/read_message.h"

#include <fmt/format.h>

#include "mail/body_text.h"
#include "util/tr.h"

namespace vantle::mail {

namespace {

std::string not_found() {
  return tr("Письмо не найдено — возможно, его уже удалили или переместили",
            "Message not found — it may have been deleted or moved");
}

const ImapResponse* fetch_for(const CommandResult& r, std::uint32_t uid, FetchData& out) {
  for (const ImapResponse& u : r.untagged) {
    if (u.name != "FETCH") continue;
    FetchData f = parse_fetch(u);
    if (f.uid && *f.uid == uid) {
      out = std::move(f);
      return &u;
    }
  }
  return nullptr;
}

}  // namespace

Result<MailMessage> fetch_message(const ImapAccount& account, std::string_view password,
                                  std::uint32_t uid, std::uint32_t uid_validity,
                                  const SessionOptions& options) {
  auto session = VANTLE_TRY(mail_connect(account, password, options));
  MailboxStatus status = VANTLE_TRY(mail_examine_inbox(*session));
  if (uid_validity == 0 || !status.uid_validity || *status.uid_validity != uid_validity)
    return fail(tr("Почтовый ящик изменился — обнови список писем",
                   "The mailbox changed — refresh the message list"));

  auto sized = VANTLE_TRY(session->command(fmt::format("UID FETCH {} (UID RFC822.SIZE)", uid)));
  FetchData meta;
  if (!fetch_for(sized, uid, meta) || !meta.size) return fail(not_found());
  if (*meta.size > kMaxMessageBytes) {
    mail_logout(*session);
    auto mb = *meta.size / 1048576;
    return fail(tr(fmt::format("Письмо слишком большое ({} МБ) — открой его в веб-почте", mb),
                   fmt::format("The message is too large ({} MB) — open it in webmail", mb)));
  }

  auto full =
      VANTLE_TRY(session->command(fmt::format("UID FETCH {} (UID INTERNALDATE BODY.PEEK[])", uid)));
  FetchData data;
  if (!fetch_for(full, uid, data) || !data.body) return fail(not_found());
  std::string raw = std::move(*data.body);
  std::int64_t internal_date = data.internal_date_ms.value_or(0);
  mail_logout(*session);
  return message_body_text(uid, raw, internal_date);
}

}  // namespace vantle::mail
