#pragma once
// The ask: picks the active connection, attaches a screenshot, composes the
// system prompt and runs the tool loop (at most five tool rounds), then
// records usage and answers text, tokens, cost, tools used and proposals.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat.h"
#include "ai/tools.h"
#include "config/config.h"
#include "util/json.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::ai {

struct AskReq {
  std::string prompt;
  std::optional<std::string> system;
  std::optional<std::string> image;
  bool tools = false;
  std::optional<std::string> feature;
};
// Reads the `req` argument; the error is the reason for the argument error.
Result<AskReq> read_ask_req(const json& v);

struct LoopResult {
  std::string text;
  std::vector<std::string> tools_used;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t requests = 0;
  bool no_tools = false;
};

using ToolExecutor = std::function<std::string(const ToolCall&)>;

// What a loop needs besides the connection.
struct LoopEnv {
  platform::Credentials* credentials = nullptr;
  ChatSettings chat;
};

std::string build_system_prompt(bool tools, std::time_t now);

Result<LoopResult> run_tool_loop(const LoopEnv& env, const config::AiConnection& c,
                                 const std::string& system, const ChatMessage& first,
                                 std::vector<ToolDef> tools, const ToolExecutor& exec);

// The active connection when it has an address and a model.
std::optional<config::AiConnection> active_connection(const config::Config& cfg);
std::string not_set_up_text();

struct AskEnv {
  LoopEnv loop;
  DataSources data;
  std::filesystem::path profile_dir;  // ai-usage.json
  // The bytes of the PNG file the `image` argument names in the screenshots
  // folder, or the refusal text.
  std::function<Result<std::string>(const std::string&)> read_shot;
  std::function<std::time_t()> now;
};

Result<ordered_json> run_ask(const AskEnv& env, const AskReq& req, const config::AiConnection& c);

}  // namespace vantle::ai
