#pragma once
// The HTTP side every AI request shares: the agent and its time-outs, the API
// address, the stored key, sending a JSON body and turning HTTP failures into
// one user text (or the tools-rejected marker).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::ai {

// Answer bodies past this size are refused whole (error bodies read as empty).
inline constexpr std::size_t kMaxBodyBytes = 10u * 1024 * 1024;

// The service refused the request because of its tools.
struct ToolsRejected {
  bool operator==(const ToolsRejected&) const = default;
};
// An error of a chat request: a user text or the marker.
using AiError = std::variant<std::string, ToolsRejected>;
template <typename T>
using AiResult = std::expected<T, AiError>;

// The text of an AiError; the marker (which callers must handle) gives "".
std::string error_text(const AiError& e);

struct Agent {
  long connect_timeout_s = 10;
  long read_timeout_s = 300;
  std::size_t max_body = kMaxBodyBytes;
};
Agent new_http_agent(long read_timeout_s);

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  bool answered = false;  // a status line arrived
  std::uint16_t status = 0;
  std::string body;
  bool body_too_large = false;
  bool body_complete = false;
  std::string transport_error;  // set when the exchange did not finish
};

// One exchange, redirects not followed, certificate checks on. Never logs and
// never puts header values into the error text.
HttpResponse perform(const Agent& agent, const HttpRequest& req);

// Normalised base address without trailing "/", or "Invalid API address".
Result<std::string> parse_api_base_url(std::string_view text);
Result<std::string> parse_api_base_url_uncached(std::string_view text);

// Cuts to the first n characters (code points).
std::string take_chars(std::string_view s, std::size_t n);
// Control characters blanked, invalid UTF-8 replaced.
std::string clean_detail(std::string_view s);

AiError map_ai_http_error(std::uint16_t status, std::string_view body, bool tools_offered);
// A failed request: transport failure or an error status with its body.
std::string ai_request_error(const HttpResponse& r);
Result<json> read_response_json(const HttpResponse& r);

// POST of a JSON body (its compact text); `secret` (the key, when one is
// sent) is blanked out of any error text that quotes the service.
AiResult<json> send_json_request(const Agent& agent, HttpRequest req, std::string body,
                                 bool tools_offered, const std::optional<std::string>& secret);

// The stored key of a connection for sending it to `base_url`: nullopt when
// none is stored; the https rule and the origin binding are errors.
Result<std::optional<std::string>> read_ai_key(platform::Credentials* store, std::string_view id,
                                               std::string_view base_url);

}  // namespace vantle::ai
