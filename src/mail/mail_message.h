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
// Here, not with the reader: the AI tools show messages without the mail library.
inline ordered_json message_to_json(const MailMessage& m) {
  ordered_json j;
  j["uid"] = m.uid;
  j["from"] = m.from;
  j["fromEmail"] = m.from_email;
  j["replyTo"] = m.reply_to;
  j["to"] = m.to;
  j["cc"] = m.cc;
  j["date"] = m.date;
  j["subject"] = m.subject;
  j["text"] = m.text;
  j["attachments"] = m.attachments;
  return j;
}

}  // namespace vantle::mail
