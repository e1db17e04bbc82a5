#pragma once
// One chat request to an AI connection in either API style (Messages style
// for kind "anthropic", chat completions for every other kind), not streamed,
// with tool calls. The reply is the same shape for both styles.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/http.h"
#include "config/config.h"
#include "util/json.h"

namespace vantle::ai {

struct ToolCall {
  std::string id;
  std::string name;
  json arguments;
  bool operator==(const ToolCall&) const = default;
};

struct ToolResult {
  std::string id;
  std::string content;
};

struct ToolDef {
  std::string name;
  std::string description;
  json parameters;
};

struct UserMessage {
  std::string text;
  std::optional<std::string> image_base64;  // PNG, no data-URL prefix
};
struct AssistantMessage {
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::optional<json> raw_content;  // Messages-style content blocks as sent
};
struct ToolResults {
  std::vector<ToolResult> results;
};
using ChatMessage = std::variant<UserMessage, AssistantMessage, ToolResults>;

struct ChatReply {
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::optional<json> raw_content;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

// Where requests go beyond the connection itself.
struct ChatSettings {
  std::string vendor_origin;  // the Messages API vendor's own origin
  long read_timeout_s = 300;
  std::size_t max_body = kMaxBodyBytes;
};

bool is_messages_style(const config::AiConnection& c);

// The messages of one conversation as one style writes them, kept across the
// rounds of an ask: each round sends the whole conversation again, and only
// what was added since the last round needs writing. For a conversation that
// only grows.
struct BodyCache {
  bool messages_style = false;
  std::vector<std::string> parts;  // parts[i]: message i as written
  std::string system;              // the system text, and it written
  std::optional<std::string> system_json;
  const ToolDef* tools = nullptr;  // the definitions, and their array written
  std::size_t tool_count = 0;
  std::optional<std::string> tools_json;
};

// The request bodies as compact JSON text with sorted keys.
std::string messages_body(const config::AiConnection& c, const std::string& system,
                          const std::vector<ChatMessage>& msgs, const std::vector<ToolDef>& tools,
                          bool forbid_tools, bool vendor, BodyCache* cache = nullptr);
std::string completions_body(const config::AiConnection& c, const std::string& system,
                             const std::vector<ChatMessage>& msgs,
                             const std::vector<ToolDef>& tools, bool forbid_tools,
                             BodyCache* cache = nullptr);
ChatReply read_messages_reply(const json& v);
ChatReply read_completions_reply(const json& v);

AiResult<ChatReply> chat_round(const config::AiConnection& c, const std::optional<std::string>& key,
                               const std::string& system, const std::vector<ChatMessage>& msgs,
                               const std::vector<ToolDef>& tools, bool forbid_tools,
                               const ChatSettings& settings, BodyCache* cache = nullptr);

}  // namespace vantle::ai
