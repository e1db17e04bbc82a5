#pragma once
// The AI assistant as a module: ai_ask, ai_models, ai_test, ai_usage,
// ai_usage_clear, ai_set_key and ai_has_key.
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/http.h"
#include "ai/tools.h"
#include "host/module.h"

namespace vantle::ai {

// The vendor's own Messages API origin: only requests to it carry the
// fallback header and body member.
inline constexpr const char* kVendorOrigin = "https://api.anthropic.com";

// Module data that is not part of config.json; tests point it at loopback.
struct Options {
  std::string vendor_origin = kVendorOrigin;
  long chat_timeout_s = 300;
  long models_timeout_s = 15;
  std::size_t max_body = kMaxBodyBytes;
  // What the tools read from other subsystems; unset, the live mail and
  // projects modules of the host, the hosts of the records and the
  // screenshots folder answer.
  std::function<std::optional<UnreadBox>(const records::Account&)> unread;
  std::function<Result<mail::MailMessage>(const records::Account&, std::uint32_t, std::uint32_t)>
      read_message;
  std::function<std::vector<json>()> projects;
  std::function<std::vector<records::Host>()> hosts;
  std::function<Result<std::string>(const std::string&)> read_shot;
  std::function<std::time_t()> now;
};

std::unique_ptr<host::Module> make_module(host::Host& host);
std::unique_ptr<host::Module> make_module(host::Host& host, Options options);

}  // namespace vantle::ai
