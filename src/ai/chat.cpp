/*
 * Writes a conversation in one of two wire formats, sends it as one request and turns the answer
 * into a common ChatReply. Control starts in chat_round, which picks the format from the
 * connection kind and then uses the matching body writer, path, headers and reply reader. The
 * readers report no errors: what is missing or has the wrong type is left out or counted as zero.
 * Failures come from chat_round, as a text for the user or as the marker for refused tools.
 */
#include "ai/chat.h"

#include <fmt/format.h>

#include "config/credentials.h"
#include "records/unicode.h"
#include "util/tr.h"

namespace vantle::ai {

// The match is exact and case-sensitive: a kind of "Anthropic" would be sent as chat completions.
bool is_messages_style(const config::AiConnection& c) {
  return c.kind == "anthropic";
}

namespace {

// Joins lambdas into one visitor for std::visit. A message alternative added to the variant
// without a lambda in both body writers fails to compile instead of being dropped silently.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Counts only non-negative JSON integers.
std::uint64_t count_of(const json& v, const char* a, const char* b) {
  if (!v.is_object()) return 0;
  auto u = v.find(a);
  if (u == v.end() || !u->is_object()) return 0;
  auto n = u->find(b);
  if (n == u->end()) return 0;
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // reading one above the int64 range as signed would change it. A fraction, a string or -3 ends
  // at 0.
  if (n->is_number_unsigned()) return n->get<std::uint64_t>();
  if (n->is_number_integer() && n->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(n->get<std::int64_t>());
  return 0;
}

}  // namespace

// The system text is a field of its own here, not a message, and tool results travel under the
// user role.
json messages_body(const config::AiConnection& c, const std::string& system,
                   const std::vector<ChatMessage>& msgs, const std::vector<ToolDef>& tools,
                   bool forbid_tools, bool vendor) {
  json body = json::object();
  body["model"] = records::trim_unicode(c.model);
  // The Messages API refuses a request without max_tokens; completions_body sends no such limit.
  body["max_tokens"] = 16000;
  body["system"] = system;
  json out = json::array();
  for (const auto& m : msgs) {
    std::visit(
        Overload{
            [&](const UserMessage& u) {
              json content = json::array();
              if (u.image_base64)
                content.push_back({{"type", "image"},
                                   {"source",
                                    {{"type", "base64"},
                                     {"media_type", "image/png"},
                                     {"data", *u.image_base64}}}});
              content.push_back({{"type", "text"}, {"text", u.text}});
              out.push_back({{"role", "user"}, {"content", std::move(content)}});
            },
            [&](const AssistantMessage& a) {
              // Blocks received from the service go back unchanged. read_messages_reply extracts
              // only text and tool_use, so rebuilding the turn from text and tool_calls would lose
              // blocks of other types and their order.
              if (a.raw_content) {
                out.push_back({{"role", "assistant"}, {"content", *a.raw_content}});
                return;
              }
              json content = json::array();
              // The Messages API rejects empty text blocks, so a turn that only calls tools
              // carries just its tool_use blocks.
              if (!a.text.empty()) content.push_back({{"type", "text"}, {"text", a.text}});
              for (const auto& tc : a.tool_calls)
                content.push_back({{"type", "tool_use"},
                                   {"id", tc.id},
                                   {"name", tc.name},
                                   {"input", tc.arguments}});
              out.push_back({{"role", "assistant"}, {"content", std::move(content)}});
            },
            [&](const ToolResults& r) {
              // The results of one round share a single user message: two calls give one message
              // with two tool_result blocks, where completions_body writes two messages.
              json content = json::array();
              for (const auto& x : r.results)
                content.push_back(
                    {{"type", "tool_result"}, {"tool_use_id", x.id}, {"content", x.content}});
              out.push_back({{"role", "user"}, {"content", std::move(content)}});
            },
        },
        m);
  }
  body["messages"] = std::move(out);
  if (!tools.empty()) {
    json t = json::array();
    for (const auto& d : tools)
      t.push_back(
          {{"name", d.name}, {"description", d.description}, {"input_schema", d.parameters}});
    body["tools"] = std::move(t);
    // The definitions stay in the body and only new calls are barred. Without tools the flag is
    // ignored, as tool_choice makes no sense alone.
    if (forbid_tools) body["tool_choice"] = {{"type", "none"}};
  }
  // Goes together with the anthropic-beta header that chat_round adds under the same flag; change
  // both or neither.
  if (vendor) body["fallbacks"] = "default";
  return body;
}

// The system text becomes the first message. raw_content is not read in this style, so assistant
// turns are rebuilt from text and tool_calls.
json completions_body(const config::AiConnection& c, const std::string& system,
                      const std::vector<ChatMessage>& msgs, const std::vector<ToolDef>& tools,
                      bool forbid_tools) {
  json body = json::object();
  body["model"] = records::trim_unicode(c.model);
  json out = json::array();
  out.push_back({{"role", "system"}, {"content", system}});
  for (const auto& m : msgs) {
    std::visit(
        Overload{
            [&](const UserMessage& u) {
              // Text alone is sent as a plain string; the array of parts is used only when there
              // is an image to carry.
              if (!u.image_base64) {
                out.push_back({{"role", "user"}, {"content", u.text}});
                return;
              }
              json content = json::array();
              content.push_back({{"type", "text"}, {"text", u.text}});
              content.push_back(
                  {{"type", "image_url"},
                   {"image_url", {{"url", "data:image/png;base64," + *u.image_base64}}}});
              out.push_back({{"role", "user"}, {"content", std::move(content)}});
            },
            [&](const AssistantMessage& a) {
              json msg = {{"role", "assistant"}, {"content", a.text}};
              if (!a.tool_calls.empty()) {
                json calls = json::array();
                // This style carries arguments as JSON text inside a string, so an object with n =
                // 2 is dumped to text first. read_completions_reply does the reverse.
                for (const auto& tc : a.tool_calls)
                  calls.push_back(
                      {{"id", tc.id},
                       {"type", "function"},
                       {"function", {{"name", tc.name}, {"arguments", tc.arguments.dump()}}}});
                msg["tool_calls"] = std::move(calls);
              }
              out.push_back(std::move(msg));
            },
            [&](const ToolResults& r) {
              for (const auto& x : r.results)
                out.push_back({{"role", "tool"}, {"tool_call_id", x.id}, {"content", x.content}});
            },
        },
        m);
  }
  body["messages"] = std::move(out);
  if (!tools.empty()) {
    json t = json::array();
    for (const auto& d : tools)
      t.push_back(
          {{"type", "function"},
           {"function",
            {{"name", d.name}, {"description", d.description}, {"parameters", d.parameters}}}});
    body["tools"] = std::move(t);
    if (forbid_tools) body["tool_choice"] = "none";
  }
  return body;
}

ChatReply read_messages_reply(const json& v) {
  ChatReply r;
  json content = json::array();
  if (v.is_object()) {
    auto c = v.find("content");
    if (c != v.end() && c->is_array()) content = *c;
  }
  for (const auto& b : content) {
    if (!b.is_object()) continue;
    auto type = b.find("type");
    if (type == b.end() || !type->is_string()) continue;
    if (*type == "text") {
      auto t = b.find("text");
      // Text blocks are joined with no separator: "Hel" and "lo" give "Hello".
      if (t != b.end() && t->is_string()) r.text += t->get<std::string>();
    } else if (*type == "tool_use") {
      auto id = b.find("id");
      auto name = b.find("name");
      // A call without a string id or name is skipped, since its result could not be matched to it
      // by tool_use_id.
      if (id == b.end() || name == b.end() || !id->is_string() || !name->is_string()) continue;
      auto in = b.find("input");
      r.tool_calls.push_back(
          {id->get<std::string>(), name->get<std::string>(), in == b.end() ? json(nullptr) : *in});
    }
  }
  // Moved only after the loop, which still iterates over content. It is set even when the answer
  // had no content array, and is then an empty array.
  r.raw_content = std::move(content);
  // input_tokens leaves out tokens read from or written to the prompt cache, so the three are
  // added: 20 + 1000 + 300 counts as 1320.
  r.input_tokens = count_of(v, "usage", "input_tokens") +
                   count_of(v, "usage", "cache_read_input_tokens") +
                   count_of(v, "usage", "cache_creation_input_tokens");
  r.output_tokens = count_of(v, "usage", "output_tokens");
  return r;
}

ChatReply read_completions_reply(const json& v) {
  ChatReply r;
  const json* m = nullptr;
  if (v.is_object()) {
    auto ch = v.find("choices");
    // Only the first choice is read. The pointer m refers into v, so nothing is copied until a
    // field is taken.
    if (ch != v.end() && ch->is_array() && !ch->empty() && (*ch)[0].is_object()) {
      auto mm = (*ch)[0].find("message");
      if (mm != (*ch)[0].end() && mm->is_object()) m = &*mm;
    }
  }
  if (m) {
    auto content = m->find("content");
    if (content != m->end() && content->is_string()) r.text = content->get<std::string>();
    auto calls = m->find("tool_calls");
    if (calls != m->end() && calls->is_array()) {
      std::size_t n = 0;
      for (const auto& c : *calls) {
        // The position advances for skipped entries too, so an invented id names the place in the
        // array: if entry 0 is malformed and entry 1 has no id, the latter becomes "call_1".
        std::size_t pos = n++;
        if (!c.is_object()) continue;
        auto fn = c.find("function");
        if (fn == c.end() || !fn->is_object()) continue;
        auto name = fn->find("name");
        if (name == fn->end() || !name->is_string()) continue;
        ToolCall tc;
        tc.name = name->get<std::string>();
        auto id = c.find("id");
        tc.id =
            id != c.end() && id->is_string() ? id->get<std::string>() : fmt::format("call_{}", pos);
        // An empty object is the fallback when arguments are missing or their text does not parse.
        // Text that parses to something else, such as an array, is kept as that value.
        tc.arguments = json::object();
        auto args = fn->find("arguments");
        if (args != fn->end()) {
          if (args->is_object())
            tc.arguments = *args;
          else if (args->is_string()) {
            // The program's own reader: its depth limit keeps a hostile answer
            // from nesting deeper than the later copies and dumps can recurse.
            if (auto parsed = parse_json_strict(args->get_ref<const std::string&>()))
              tc.arguments = std::move(*parsed);
          }
        }
        r.tool_calls.push_back(std::move(tc));
      }
    }
  }
  // No cache counts are added here: prompt_tokens already includes cached tokens in this style.
  r.input_tokens = count_of(v, "usage", "prompt_tokens");
  r.output_tokens = count_of(v, "usage", "completion_tokens");
  return r;
}

// The key and the address are checked before anything is sent, so those errors cost no request. In
// chat completions style the key is optional, and without one no Authorization header goes out.
AiResult<ChatReply> chat_round(const config::AiConnection& c, const std::optional<std::string>& key,
                               const std::string& system, const std::vector<ChatMessage>& msgs,
                               const std::vector<ToolDef>& tools, bool forbid_tools,
                               const ChatSettings& settings) {
  auto err = [](std::string s) { return std::unexpected(AiError(std::move(s))); };
  bool messages = is_messages_style(c);
  if (messages && !key) return err(tr("Для Claude нужен API-ключ", "Claude needs an API key"));
  auto base = parse_api_base_url(c.baseUrl);
  if (!base) return err(base.error());
  Agent agent = new_http_agent(settings.read_timeout_s);
  agent.max_body = settings.max_body;
  HttpRequest req;
  json body;
  if (messages) {
    // Other services can speak the Messages style too; the fallback field and its beta header go
    // only to the configured vendor origin.
    bool vendor = config::service_origin(*base) == settings.vendor_origin;
    body = messages_body(c, system, msgs, tools, forbid_tools, vendor);
    // The version segment is added here but not in the completions branch. A base path of "/v1"
    // therefore gives "/v1/chat/completions" there and "/v1/v1/messages" here.
    req.url = fmt::format("{}/v1/messages", *base);
    req.headers.emplace_back("x-api-key", *key);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
    if (vendor) req.headers.emplace_back("anthropic-beta", "server-side-fallback-2026-07-01");
  } else {
    body = completions_body(c, system, msgs, tools, forbid_tools);
    req.url = fmt::format("{}/chat/completions", *base);
    if (key) req.headers.emplace_back("Authorization", "Bearer " + *key);
  }
  // Tools count as offered even under forbid_tools, because their definitions are still sent and
  // can still be refused. The error is passed on whole so that the ToolsRejected marker survives.
  auto v = send_json_request(agent, std::move(req), body, !tools.empty(), key);
  if (!v) return std::unexpected(v.error());
  if (messages) {
    if (v->is_object()) {
      // A refusal arrives as a successful answer with this stop reason; unchecked, it would pass
      // for an empty or partial reply.
      auto sr = v->find("stop_reason");
      if (sr != v->end() && sr->is_string() && *sr == "refusal")
        return err(tr("Модель отказалась отвечать на этот запрос",
                      "The model declined to answer this request"));
    }
    return read_messages_reply(*v);
  }
  return read_completions_reply(*v);
}

}  // namespace vantle::ai
