#include "mail/read_message.h"

#include <fmt/format.h>

#include "mail/body_text.h"
#include "util/os.h"
#include "util/tr.h"

namespace vantle::mail {

namespace {

std::string not_found() {
  return tr("Письмо не найдено — возможно, его уже удалили или переместили",
            "Message not found — it may have been deleted or moved");
}

// The FETCH data of `uid`, its values moved out of the answer.
bool fetch_for(CommandResult& r, std::uint32_t uid, FetchData& out) {
  for (ImapResponse& u : r.untagged) {
    if (u.name != "FETCH") continue;
    FetchData f = parse_fetch(std::move(u));
    if (f.uid && *f.uid == uid) {
      out = std::move(f);
      return true;
    }
  }
  return false;
}

constexpr std::uint64_t kFetchWrapping = 64u << 10;  // the FETCH around a body
constexpr std::size_t kTrimAfter = 1u << 20;         // a body this large leaves free pages behind

}  // namespace

namespace {

// The read itself; `body_bytes` tells how large the fetched message was.
Result<MailMessage> read_message(const ImapAccount& account, std::string_view password,
                                 std::uint32_t uid, std::uint32_t uid_validity,
                                 const SessionOptions& options, std::size_t& body_bytes) {
  auto session = VANTLE_TRY(mail_connect(account, password, options));
  MailboxStatus status = VANTLE_TRY(mail_examine_inbox(*session));
  if (uid_validity == 0 || !status.uid_validity || *status.uid_validity != uid_validity)
    return fail(tr("Почтовый ящик изменился — обнови список писем",
                   "The mailbox changed — refresh the message list"));

  const std::vector<std::string> fetch_only{"FETCH"};
  auto sized = VANTLE_TRY(session->command(fmt::format("UID FETCH {} (UID RFC822.SIZE)", uid),
                                           {fetch_only, kFetchWrapping}));
  FetchData meta;
  if (!fetch_for(sized, uid, meta) || !meta.size) return fail(not_found());
  if (*meta.size > kMaxMessageBytes) {
    mail_logout(*session);
    auto mb = *meta.size / 1048576;
    return fail(tr(fmt::format("Письмо слишком большое ({} МБ) — открой его в веб-почте", mb),
                   fmt::format("The message is too large ({} MB) — open it in webmail", mb)));
  }

  // A server that under-states the size still cannot send more than the limit.
  std::string raw;
  std::int64_t internal_date = 0;
  {
    auto full =
        VANTLE_TRY(session->command(fmt::format("UID FETCH {} (UID INTERNALDATE BODY.PEEK[])", uid),
                                    {fetch_only, kMaxMessageBytes + kFetchWrapping}));
    FetchData data;
    if (!fetch_for(full, uid, data) || !data.body) return fail(not_found());
    raw = std::move(*data.body);
    internal_date = data.internal_date_ms.value_or(0);
  }
  mail_logout(*session);
  session.reset();
  body_bytes = raw.size();
  return message_body_text(uid, raw, internal_date);
}

}  // namespace

Result<MailMessage> fetch_message(const ImapAccount& account, std::string_view password,
                                  std::uint32_t uid, std::uint32_t uid_validity,
                                  const SessionOptions& options) {
  std::size_t body_bytes = 0;
  auto message = read_message(account, password, uid, uid_validity, options, body_bytes);
  // Everything of the read is freed by now; the allocator keeps the pages of
  // a big one unless told.
  if (body_bytes >= kTrimAfter) os::release_free_memory();
  return message;
}

}  // namespace vantle::mail
