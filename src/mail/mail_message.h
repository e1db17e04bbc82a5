#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

namespace vantle::mail {

// One message as the mail reader and the AI tools show it.
struct MailMessage {
  std::uint32_t uid = 0;
  std::string from;
  std::string from_email;
  std::string reply_to;
  std::string to;
  std::string cc;
  std::int64_t date = 0;  // ms since 1970 UTC
  std::string subject;
  std::string text;
  std::vector<std::string> attachments;

  bool operator==(const MailMessage&) const = default;
};

// {uid, from, fromEmail, replyTo, to, cc, date, subject, text, attachments} in that order.
ordered_json message_to_json(const MailMessage& m);

}  // namespace vantle::mail
