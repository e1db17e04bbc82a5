#pragma once
// The seven tools the model may call over the user's own data, and the
// executor that answers one call with one compact JSON text. No tool changes
// stored data.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat.h"
#include "mail/mail_message.h"
#include "records/hosts.h"
#include "records/mail_accounts.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::ai {

// One cached unread header of a mailbox.
struct UnreadHeader {
  std::uint32_t uid = 0;
  std::uint32_t uidValidity = 0;
  std::string from;  // display name, else the address
  std::string fromEmail;
  std::string subject;
  std::int64_t date = 0;  // ms since 1970 UTC
};
// The cached unread state of one mailbox, when it was filled for the
// account's current server and login.
struct UnreadBox {
  std::uint64_t unseen = 0;
  std::vector<UnreadHeader> items;  // newest first
  std::optional<std::string> error;
};

// Where the tools read what other subsystems own. Unset providers answer as
// "nothing there" (mail, projects) or an error text (reading a message).
struct DataSources {
  std::filesystem::path profile_dir;  // mail.json, hosts.json
  std::filesystem::path tasks_file;
  std::filesystem::path snippets_file;
  // The mail cache: the entry of one account (the mail module takes its lock).
  std::function<std::optional<UnreadBox>(const records::Account&)> unread;
  // ensure_in_unread_cache + mail_password + fetch_message, in that order.
  std::function<Result<mail::MailMessage>(const records::Account&, std::uint32_t uid,
                                          std::uint32_t uid_validity)>
      read_message;
  // The projects as the projects tab lists them, each in its JSON form.
  std::function<std::vector<json>()> projects;
  // Defaults to records::list_hosts(profile_dir).
  std::function<std::vector<records::Host>()> hosts;
  // Defaults to the clock; tests pin it.
  std::function<std::int64_t()> now_ms;
};

// Built once; every ask with tools offers the same seven.
const std::vector<ToolDef>& tool_definitions();

std::string run_ai_tool(const DataSources& src, const ToolCall& call,
                        std::vector<std::string>& proposals);

std::optional<std::string> tool_arg(const json& args, const std::string& key);
bool matches_query(const std::optional<std::string>& query, const std::vector<std::string>& fields);
// Local "%Y-%m-%d %H:%M"; "" outside the calendar's range.
std::optional<std::string> format_due_local(std::optional<std::int64_t> ms);

}  // namespace vantle::ai
