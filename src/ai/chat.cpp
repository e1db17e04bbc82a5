#include "ai/chat.h"

#include <fmt/format.h>

#include "ai/json_text.h"
#include "config/credentials.h"
#include "records/unicode.h"
#include "util/tr.h"

namespace vantle::ai {

bool is_messages_style(const config::AiConnection& c) {
  return c.kind == "anthropic";
}

namespace {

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
  if (n->is_number_unsigned()) return n->get<std::uint64_t>();
  if (n->is_number_integer() && n->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(n->get<std::int64_t>());
  return 0;
}

}  // namespace

namespace {

// Room for the body, so it is not copied as it grows.
std::size_t body_size_hint(const std::vector<ChatMessage>& msgs,
                           const std::vector<ToolDef>& tools) {
  std::size_t n = 1024 + tools.size() * 512;
  for (const auto& m : msgs)
    std::visit(Overload{[&](const UserMessage& u) {
                          n += u.text.size() + (u.image_base64 ? u.image_base64->size() : 0);
                        },
                        [&](const AssistantMessage& a) { n += a.text.size() + 256; },
                        [&](const ToolResults& r) {
                          for (const auto& x : r.results) n += x.content.size() * 5 / 4 + 64;
                        }},
               m);
  return n;
}

}  // namespace

namespace {

// One message as an element of a Messages-style "messages" array.
void write_messages_part(JsonText& b, const ChatMessage& m) {
  std::visit(Overload{
                 [&](const UserMessage& u) {
                   b.raw(R"({"content":[)");
                   if (u.image_base64)
                     b.raw(R"({"source":{"data":)")
                         .str(*u.image_base64)
                         .raw(R"(,"media_type":"image/png","type":"base64"},"type":"image"},)");
                   b.raw(R"({"text":)").str(u.text).raw(R"(,"type":"text"}],"role":"user"})");
                 },
                 [&](const AssistantMessage& a) {
                   if (a.raw_content) {
                     b.raw(R"({"content":)").val(*a.raw_content).raw(R"(,"role":"assistant"})");
                     return;
                   }
                   b.raw(R"({"content":[)");
                   bool first_block = true;
                   if (!a.text.empty()) {
                     b.raw(R"({"text":)").str(a.text).raw(R"(,"type":"text"})");
                     first_block = false;
                   }
                   for (const auto& tc : a.tool_calls) {
                     if (!first_block) b.raw(",");
                     first_block = false;
                     b.raw(R"({"id":)")
                         .str(tc.id)
                         .raw(R"(,"input":)")
                         .val(tc.arguments)
                         .raw(R"(,"name":)")
                         .str(tc.name)
                         .raw(R"(,"type":"tool_use"})");
                   }
                   b.raw(R"(],"role":"assistant"})");
                 },
                 [&](const ToolResults& r) {
                   b.raw(R"({"content":[)");
                   for (std::size_t i = 0; i < r.results.size(); ++i) {
                     if (i) b.raw(",");
                     b.raw(R"({"content":)")
                         .str(r.results[i].content)
                         .raw(R"(,"tool_use_id":)")
                         .str(r.results[i].id)
                         .raw(R"(,"type":"tool_result"})");
                   }
                   b.raw(R"(],"role":"user"})");
                 },
             },
             m);
}

// One message as elements of a chat-completions "messages" array, each
// after a ",": the system message always comes first.
void write_completions_part(JsonText& b, const ChatMessage& m) {
  std::visit(Overload{
                 [&](const UserMessage& u) {
                   if (!u.image_base64) {
                     b.raw(R"(,{"content":)").str(u.text).raw(R"(,"role":"user"})");
                     return;
                   }
                   b.raw(R"(,{"content":[{"text":)")
                       .str(u.text)
                       .raw(R"(,"type":"text"},{"image_url":{"url":)")
                       .str("data:image/png;base64," + *u.image_base64)
                       .raw(R"(},"type":"image_url"}],"role":"user"})");
                 },
                 [&](const AssistantMessage& a) {
                   b.raw(R"(,{"content":)").str(a.text).raw(R"(,"role":"assistant")");
                   if (!a.tool_calls.empty()) {
                     b.raw(R"(,"tool_calls":[)");
                     for (std::size_t i = 0; i < a.tool_calls.size(); ++i) {
                       const auto& tc = a.tool_calls[i];
                       if (i) b.raw(",");
                       b.raw(R"({"function":{"arguments":)")
                           .str(json_compact(tc.arguments))
                           .raw(R"(,"name":)")
                           .str(tc.name)
                           .raw(R"(},"id":)")
                           .str(tc.id)
                           .raw(R"(,"type":"function"})");
                     }
                     b.raw("]");
                   }
                   b.raw("}");
                 },
                 [&](const ToolResults& r) {
                   for (const auto& x : r.results)
                     b.raw(R"(,{"content":)")
                         .str(x.content)
                         .raw(R"(,"role":"tool","tool_call_id":)")
                         .str(x.id)
                         .raw("}");
                 },
             },
             m);
}

// Message i as `write` puts it, taken from the cache when an earlier round of
// the same conversation wrote it already.
template <typename Write>
void write_part(JsonText& b, const std::vector<ChatMessage>& msgs, std::size_t i, BodyCache* cache,
                Write write) {
  if (!cache) return write(b, msgs[i]);
  if (i < cache->parts.size()) {
    b.raw(cache->parts[i]);
    return;
  }
  JsonText part;
  write(part, msgs[i]);
  b.raw(part.s);
  cache->parts.push_back(std::move(part.s));
}

// A cache is for one conversation in one style, which only grows.
void check_cache(BodyCache* cache, bool messages_style, std::size_t count) {
  if (!cache) return;
  if (cache->messages_style != messages_style || cache->parts.size() > count) {
    *cache = BodyCache{};
    cache->messages_style = messages_style;
  }
}

// The system text as a JSON string, kept while it stays the same.
void write_system(JsonText& b, const std::string& system, BodyCache* cache) {
  if (!cache) {
    b.str(system);
    return;
  }
  if (!cache->system_json || cache->system != system) {
    cache->system = system;
    JsonText t;
    t.str(system);
    cache->system_json = std::move(t.s);
  }
  b.raw(*cache->system_json);
}

// The "tools" array, kept for the same list of definitions.
template <typename Write>
void write_tools(JsonText& b, const std::vector<ToolDef>& tools, BodyCache* cache, Write write) {
  if (!cache) return write(b, tools);
  if (!cache->tools_json || cache->tools != tools.data() || cache->tool_count != tools.size()) {
    JsonText t;
    write(t, tools);
    cache->tools = tools.data();
    cache->tool_count = tools.size();
    cache->tools_json = std::move(t.s);
  }
  b.raw(*cache->tools_json);
}

void write_messages_tools(JsonText& b, const std::vector<ToolDef>& tools) {
  b.raw("[");
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i) b.raw(",");
    b.raw(R"({"description":)")
        .str(tools[i].description)
        .raw(R"(,"input_schema":)")
        .val(tools[i].parameters)
        .raw(R"(,"name":)")
        .str(tools[i].name)
        .raw("}");
  }
  b.raw("]");
}

void write_completions_tools(JsonText& b, const std::vector<ToolDef>& tools) {
  b.raw("[");
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i) b.raw(",");
    b.raw(R"({"function":{"description":)")
        .str(tools[i].description)
        .raw(R"(,"name":)")
        .str(tools[i].name)
        .raw(R"(,"parameters":)")
        .val(tools[i].parameters)
        .raw(R"(},"type":"function"})");
  }
  b.raw("]");
}

}  // namespace

std::string messages_body(const config::AiConnection& c, const std::string& system,
                          const std::vector<ChatMessage>& msgs, const std::vector<ToolDef>& tools,
                          bool forbid_tools, bool vendor, BodyCache* cache) {
  // Written straight to text: every round sends the whole conversation again.
  check_cache(cache, true, msgs.size());
  JsonText b;
  b.s.reserve(body_size_hint(msgs, tools));
  b.raw("{");
  if (vendor) b.raw(R"("fallbacks":"default",)");
  b.raw(R"("max_tokens":16000,"messages":[)");
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    if (i) b.raw(",");
    write_part(b, msgs, i, cache, write_messages_part);
  }
  b.raw(R"(],"model":)").str(records::trim_unicode(c.model)).raw(R"(,"system":)");
  write_system(b, system, cache);
  if (!tools.empty()) {
    if (forbid_tools) b.raw(R"(,"tool_choice":{"type":"none"})");
    b.raw(R"(,"tools":)");
    write_tools(b, tools, cache, write_messages_tools);
  }
  b.raw("}");
  return std::move(b.s);
}

std::string completions_body(const config::AiConnection& c, const std::string& system,
                             const std::vector<ChatMessage>& msgs,
                             const std::vector<ToolDef>& tools, bool forbid_tools,
                             BodyCache* cache) {
  // Written straight to text: every round sends the whole conversation again.
  check_cache(cache, false, msgs.size());
  JsonText b;
  b.s.reserve(body_size_hint(msgs, tools));
  b.raw(R"({"messages":[{"content":)");
  write_system(b, system, cache);
  b.raw(R"(,"role":"system"})");
  for (std::size_t i = 0; i < msgs.size(); ++i)
    write_part(b, msgs, i, cache, write_completions_part);
  b.raw(R"(],"model":)").str(records::trim_unicode(c.model));
  if (!tools.empty()) {
    if (forbid_tools) b.raw(R"(,"tool_choice":"none")");
    b.raw(R"(,"tools":)");
    write_tools(b, tools, cache, write_completions_tools);
  }
  b.raw("}");
  return std::move(b.s);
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
      if (t != b.end() && t->is_string()) r.text += t->get<std::string>();
    } else if (*type == "tool_use") {
      auto id = b.find("id");
      auto name = b.find("name");
      if (id == b.end() || name == b.end() || !id->is_string() || !name->is_string()) continue;
      auto in = b.find("input");
      r.tool_calls.push_back(
          {id->get<std::string>(), name->get<std::string>(), in == b.end() ? json(nullptr) : *in});
    }
  }
  r.raw_content = std::move(content);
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
  r.input_tokens = count_of(v, "usage", "prompt_tokens");
  r.output_tokens = count_of(v, "usage", "completion_tokens");
  return r;
}

AiResult<ChatReply> chat_round(const config::AiConnection& c, const std::optional<std::string>& key,
                               const std::string& system, const std::vector<ChatMessage>& msgs,
                               const std::vector<ToolDef>& tools, bool forbid_tools,
                               const ChatSettings& settings, BodyCache* cache) {
  auto err = [](std::string s) { return std::unexpected(AiError(std::move(s))); };
  bool messages = is_messages_style(c);
  if (messages && !key) return err(tr("Для Claude нужен API-ключ", "Claude needs an API key"));
  auto base = parse_api_base_url(c.baseUrl);
  if (!base) return err(base.error());
  Agent agent = new_http_agent(settings.read_timeout_s);
  agent.max_body = settings.max_body;
  HttpRequest req;
  std::string body;
  if (messages) {
    bool vendor = config::service_origin(*base) == settings.vendor_origin;
    body = messages_body(c, system, msgs, tools, forbid_tools, vendor, cache);
    req.url = fmt::format("{}/v1/messages", *base);
    req.headers.emplace_back("x-api-key", *key);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
    if (vendor) req.headers.emplace_back("anthropic-beta", "server-side-fallback-2026-07-01");
  } else {
    body = completions_body(c, system, msgs, tools, forbid_tools, cache);
    req.url = fmt::format("{}/chat/completions", *base);
    if (key) req.headers.emplace_back("Authorization", "Bearer " + *key);
  }
  auto v = send_json_request(agent, std::move(req), std::move(body), !tools.empty(), key);
  if (!v) return std::unexpected(v.error());
  if (messages) {
    if (v->is_object()) {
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
