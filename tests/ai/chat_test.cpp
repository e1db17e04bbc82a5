// One chat request in both API styles against a loopback service: the exact
// bodies and headers sent, the replies read, and every failure's text.
#include "ai/chat.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_ai_server.h"
#include "support/english.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::ai;
using test::Canned;
using test::FakeAiServer;

namespace {

using test::English;

// The blanks around the model name are part of the test: the exact bodies below expect "model-x",
// which shows that the name is trimmed before sending. kind selects the API style and base is
// passed on as given.
config::AiConnection conn(const std::string& kind, const std::string& base) {
  config::AiConnection c;
  c.id = "c1";
  c.name = "Test";
  c.kind = kind;
  c.baseUrl = base;
  c.model = "  model-x  ";
  return c;
}

// One tool whose schema takes no properties. The expected bodies list the schema's members
// alphabetically, not in the order written here.
ToolDef tool() {
  return {
      "search_hosts", "Search hosts",
      json{{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}}};
}

// A user question with an image, an assistant turn that has a tool call but no text, and the
// result for that call. The id "call_1" has to be the same in the last two, since it ties the
// result to its call.
std::vector<ChatMessage> conversation() {
  return {UserMessage{"what is this?", std::string("QUJD")},
          AssistantMessage{
              "", {ToolCall{"call_1", "search_hosts", json{{"query", "db"}}}}, std::nullopt},
          ToolResults{{{"call_1", "[]"}}}};
}

}  // namespace

// Covers address, headers and body of the chat completions style, with a key, an image, a tool
// call and its result.
TEST(AiChat, CompletionsRequestIsExact) {
  FakeAiServer s;
  // The reply has to be queued before the request, because the fake service answers 500 when it
  // has neither a queued reply nor a handler.
  s.push({200, test::completions_answer("Hi")});
  ChatSettings settings;
  // The address ends in a slash, yet the target checked below has only one before "chat". The true
  // argument forbids tool use: the tools are still listed, but tool_choice is "none".
  auto r = chat_round(conn("openai", s.base() + "/v1/"), std::string("sk-secret"), "SYS",
                      conversation(), {tool()}, true, settings);
  ASSERT_TRUE(r) << error_text(r.error());
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-secret");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // The key must travel in the header of its own style only; x-api-key belongs to the messages
  // style.
  EXPECT_FALSE(reqs[0].header("x-api-key"));
  // Compared byte by byte, so member order counts too. The call's arguments are a JSON text inside
  // a JSON string, which is why their quotes are escaped, and the tool result is a message of its
  // own with role "tool".
  EXPECT_EQ(
      reqs[0].body,
      R"({"messages":[{"content":"SYS","role":"system"},)"
      R"({"content":[{"text":"what is this?","type":"text"},{"image_url":{"url":"data:image/png;base64,QUJD"},"type":"image_url"}],"role":"user"},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"query\":\"db\"}","name":"search_hosts"},"id":"call_1","type":"function"}]},)"
      R"({"content":"[]","role":"tool","tool_call_id":"call_1"}],)"
      R"("model":"model-x","tool_choice":"none",)"
      R"("tools":[{"function":{"description":"Search hosts","name":"search_hosts","parameters":{"additionalProperties":false,"properties":{},"type":"object"}},"type":"function"}]})");
}

TEST(AiChat, KeylessCompletionsSendNoAuthorisationAndNoToolsMeansNoToolChoice) {
  FakeAiServer s;
  s.push({200, test::completions_answer("Hi")});
  // No key, an empty system text and no tools, but tool use still forbidden by the true argument.
  auto r = chat_round(conn("Anthropic", s.base()), std::nullopt, "",
                      {UserMessage{"q", std::nullopt}}, {}, true, {});
  ASSERT_TRUE(r) << error_text(r.error());  // "Anthropic" is not "anthropic": chat completions
  auto req = s.requests().at(0);
  EXPECT_EQ(req.target, "/chat/completions");
  EXPECT_FALSE(req.header("authorization"));
  // The empty system text is still sent as a message. tool_choice is left out even though tool use
  // was forbidden, because there are no tools it could apply to.
  EXPECT_EQ(
      req.body,
      R"({"messages":[{"content":"","role":"system"},{"content":"q","role":"user"}],"model":"model-x"})");
}

// The same conversation in the messages style, where the system text is a member of the body and
// not a message.
TEST(AiChat, MessagesRequestIsExact) {
  FakeAiServer s;
  s.push({200, test::messages_answer(R"([{"type":"text","text":"ok"}])")});
  auto msgs = conversation();
  // The third field holds content blocks kept from an earlier reply. They are sent in place of the
  // text, so the body below contains "raw" and no "x".
  msgs.push_back(AssistantMessage{"x", {}, json::array({{{"type", "text"}, {"text", "raw"}}})});
  auto r = chat_round(conn("anthropic", s.base()), std::string("sk-ant"), "SYS", msgs, {tool()},
                      true, {});
  ASSERT_TRUE(r) << error_text(r.error());
  auto req = s.requests().at(0);
  // Here the client adds "/v1" itself; the completions style takes it from the connection's
  // address, as the tests above show.
  EXPECT_EQ(req.target, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "sk-ant");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  // No vendor origin is set in these settings, so the fallback header must be missing.
  EXPECT_FALSE(req.header("anthropic-beta"));
  EXPECT_FALSE(req.header("authorization"));
  // Differs from the other style in more than names: the image comes before the text, the call's
  // input is a plain object instead of an escaped string, and the tool result sits inside a user
  // message.
  EXPECT_EQ(
      req.body,
      R"({"max_tokens":16000,"messages":[)"
      R"({"content":[{"source":{"data":"QUJD","media_type":"image/png","type":"base64"},"type":"image"},{"text":"what is this?","type":"text"}],"role":"user"},)"
      R"({"content":[{"id":"call_1","input":{"query":"db"},"name":"search_hosts","type":"tool_use"}],"role":"assistant"},)"
      R"({"content":[{"content":"[]","tool_use_id":"call_1","type":"tool_result"}],"role":"user"},)"
      R"({"content":[{"text":"raw","type":"text"}],"role":"assistant"}],)"
      R"("model":"model-x","system":"SYS","tool_choice":{"type":"none"},)"
      R"("tools":[{"description":"Search hosts","input_schema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"search_hosts"}]})");
}

// The shapes the two exact tests above leave out, in both styles: text
// beside tool calls, several results, an assistant answer without calls, the
// vendor member in its place, texts that need escaping or are not ASCII.
TEST(AiChat, EveryMessageShapeIsExactInBothStyles) {
  FakeAiServer s;
  // Holds a tab, quotes, a backslash, a control character, Cyrillic, an emoji and a closing tag.
  // The blank after \x01 matters, since a hex escape in C++ takes in as many hex digits as follow
  // it.
  const std::string odd = "tab\t \"q\" \\ \x01 ключ 😀 </script>";
  // The odd text is used as a question, as a call argument and as a tool result, so each of these
  // places has to escape it properly. The number 1.5 shows that a fraction survives as well.
  std::vector<ChatMessage> msgs = {
      UserMessage{odd, std::nullopt},
      AssistantMessage{"let me look",
                       {ToolCall{"a", "search_hosts", json{{"query", odd}}},
                        ToolCall{"b", "list_tasks", json{{"filter", "open"}, {"n", 1.5}}}},
                       std::nullopt},
      ToolResults{{{"a", R"([{"name":"db"}])"}, {"b", odd}}},
      AssistantMessage{"plain answer", {}, std::nullopt}, UserMessage{"next", std::nullopt}};
  // Replies are used in the order they are queued: this one answers the completions request and
  // the next one the messages request.
  s.push({200, test::completions_answer("Hi")});
  s.push({200, test::messages_answer(R"([{"type":"text","text":"ok"}])")});
  ASSERT_TRUE(chat_round(conn("openai", s.base()), std::nullopt, odd, msgs, {tool()}, false, {}));
  ChatSettings vendor;
  // Naming the fake service as the vendor's origin is what puts "fallbacks" into the second body.
  vendor.vendor_origin = s.base();
  ASSERT_TRUE(
      chat_round(conn("anthropic", s.base()), std::string("k"), odd, msgs, {}, true, vendor));
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Each of the two tool results becomes its own "tool" message. Text inside the arguments is
  // escaped twice, so the tab reads \\t there and \t elsewhere, while Cyrillic and the emoji stay
  // as they are.
  EXPECT_EQ(
      reqs[0].body,
      R"({"messages":[{"content":"tab\t \"q\" \\ \u0001 ключ 😀 </script>","role":"system"},{"content":"tab\t \"q\" \\ \u0001 ключ 😀 </script>","role":"user"},{"content":"let me look","role":"assistant","tool_calls":[{"function":{"arguments":"{\"query\":\"tab\\t \\\"q\\\" \\\\ \\u0001 ключ 😀 </script>\"}","name":"search_hosts"},"id":"a","type":"function"},{"function":{"arguments":"{\"filter\":\"open\",\"n\":1.5}","name":"list_tasks"},"id":"b","type":"function"}]},{"content":"[{\"name\":\"db\"}]","role":"tool","tool_call_id":"a"},{"content":"tab\t \"q\" \\ \u0001 ключ 😀 </script>","role":"tool","tool_call_id":"b"},{"content":"plain answer","role":"assistant"},{"content":"next","role":"user"}],"model":"model-x","tools":[{"function":{"description":"Search hosts","name":"search_hosts","parameters":{"additionalProperties":false,"properties":{},"type":"object"}},"type":"function"}]})");
  // Both tool results share one user message here. With an empty tool list the body has neither
  // "tools" nor "tool_choice", although tool use was forbidden.
  EXPECT_EQ(
      reqs[1].body,
      R"({"fallbacks":"default","max_tokens":16000,"messages":[{"content":[{"text":"tab\t \"q\" \\ \u0001 ключ 😀 </script>","type":"text"}],"role":"user"},{"content":[{"text":"let me look","type":"text"},{"id":"a","input":{"query":"tab\t \"q\" \\ \u0001 ключ 😀 </script>"},"name":"search_hosts","type":"tool_use"},{"id":"b","input":{"filter":"open","n":1.5},"name":"list_tasks","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"[{\"name\":\"db\"}]","tool_use_id":"a","type":"tool_result"},{"content":"tab\t \"q\" \\ \u0001 ключ 😀 </script>","tool_use_id":"b","type":"tool_result"}],"role":"user"},{"content":[{"text":"plain answer","type":"text"}],"role":"assistant"},{"content":[{"text":"next","type":"text"}],"role":"user"}],"model":"model-x","system":"tab\t \"q\" \\ \u0001 ключ 😀 </script>"})");
}

// The connection's address has a trailing slash and vendor_origin has none; the two must still
// count as the same origin.
TEST(AiChat, VendorOriginAloneGetsTheFallbackHeaderAndMember) {
  FakeAiServer s;
  s.push({200, test::messages_answer(R"([{"type":"text","text":"ok"}])")});
  ChatSettings settings;
  settings.vendor_origin = s.base();
  ASSERT_TRUE(chat_round(conn("anthropic", s.base() + "/"), std::string("k"), "",
                         {UserMessage{"q", {}}}, {}, false, settings));
  auto req = s.requests().at(0);
  EXPECT_EQ(req.header("anthropic-beta"), "server-side-fallback-2026-07-01");
  EXPECT_NE(req.body.find(R"("fallbacks":"default")"), std::string::npos);
  EXPECT_EQ(req.body.find("tool_choice"), std::string::npos);
}

// The missing key is noticed before anything is sent, so no reply is queued and the service must
// have seen no request.
TEST(AiChat, MessagesWithoutKeyFailsBeforeAnyRequest) {
  English en;
  FakeAiServer s;
  auto r = chat_round(conn("anthropic", s.base()), std::nullopt, "", {UserMessage{"q", {}}}, {},
                      false, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "Claude needs an API key");
  EXPECT_TRUE(s.requests().empty());
}

TEST(AiChat, MessagesReplies) {
  // Five blocks: the texts "Hel" and "lo" are joined across the tool calls between them. The call
  // whose id is the number 5 is dropped, and the one without input is kept with null arguments,
  // which leaves two calls.
  auto r = read_messages_reply(json::parse(
      R"({"content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"t1","name":"list_tasks","input":{"filter":"open"}},
      {"type":"tool_use","id":5,"name":"x"},{"type":"tool_use","id":"t2","name":"y"},{"type":"text","text":"lo"}],
      "usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5,"output_tokens":7}})"));
  EXPECT_EQ(r.text, "Hello");
  ASSERT_EQ(r.tool_calls.size(), 2u);
  EXPECT_EQ(r.tool_calls[0], (ToolCall{"t1", "list_tasks", json{{"filter", "open"}}}));
  EXPECT_TRUE(r.tool_calls[1].arguments.is_null());
  // Cached tokens count as input: 10 + 200 + 5 = 215.
  EXPECT_EQ(r.input_tokens, 215u);
  EXPECT_EQ(r.output_tokens, 7u);
  ASSERT_TRUE(r.raw_content);
  // The raw content keeps all five blocks, including the call that was dropped from tool_calls.
  EXPECT_EQ(r.raw_content->size(), 5u);

  // Wrong types do not fail the reading: content that is no list gives empty text and an empty raw
  // list, and a fractional or negative token count reads as 0.
  auto bad = read_messages_reply(
      json::parse(R"({"content":"x","usage":{"input_tokens":1.5,"output_tokens":-3}})"));
  EXPECT_EQ(bad.text, "");
  EXPECT_EQ(bad.input_tokens, 0u);
  EXPECT_EQ(bad.output_tokens, 0u);
  EXPECT_EQ(*bad.raw_content, json::array());
}

TEST(AiChat, CompletionsReplies) {
  // Of the five calls only the one without a name is dropped. The others differ in how id and
  // arguments are given: as expected, missing, of the wrong type, or not readable as JSON.
  auto r =
      read_completions_reply(json::parse(R"({"choices":[{"message":{"content":null,"tool_calls":[
      {"id":"a","function":{"name":"n1","arguments":"{\"q\":1}"}},
      {"function":{"arguments":"{}"}},
      {"function":{"name":"n3","arguments":"not json"}},
      {"id":7,"function":{"name":"n4","arguments":{"k":"v"}}},
      {"function":{"name":"n5","arguments":[1]}}]}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})"));
  EXPECT_EQ(r.text, "");
  ASSERT_EQ(r.tool_calls.size(), 4u);
  EXPECT_EQ(r.tool_calls[0], (ToolCall{"a", "n1", json{{"q", 1}}}));
  // A missing or non-text id is replaced by "call_" and the position in the reply's own list,
  // counted from 0. The dropped call still takes up position 1, so the third entry becomes call_2.
  // Arguments that cannot be parsed become an empty object.
  EXPECT_EQ(r.tool_calls[1], (ToolCall{"call_2", "n3", json::object()}));
  // Arguments given directly as an object, not as a JSON text, are accepted too; the bare list of
  // the next call is not and becomes an empty object.
  EXPECT_EQ(r.tool_calls[2], (ToolCall{"call_3", "n4", json{{"k", "v"}}}));
  EXPECT_EQ(r.tool_calls[3], (ToolCall{"call_4", "n5", json::object()}));
  EXPECT_EQ(r.input_tokens, 12u);
  EXPECT_EQ(r.output_tokens, 3u);
  // Only the messages style keeps raw content blocks.
  EXPECT_FALSE(r.raw_content);
}

TEST(AiChat, ToolArgumentsNestedTooDeepReadAsNone) {
  // 400 KB of brackets in one answer: read as no arguments, and the reply can
  // still be copied and sent back like any other.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  json call = {{"id", "a"}, {"function", {{"name", "n"}, {"arguments", deep}}}};
  json body = {{"choices", json::array({{{"message", {{"tool_calls", json::array({call})}}}}})}};
  ChatReply r = read_completions_reply(body);
  ASSERT_EQ(r.tool_calls.size(), 1u);
  // Copying a JSON value recurses once per nesting level, so a kept value 200,000 levels deep
  // could exhaust the stack here.
  ChatReply copy = r;
  EXPECT_EQ(copy.tool_calls[0].arguments.dump(), "{}");
  // Nesting as deep as real arguments go is kept.
  std::string nested = std::string(50, '[') + std::string(50, ']');
  // 50 levels are below the limit. The text has no blanks, so writing the parsed value out again
  // must give the same characters.
  call["function"]["arguments"] = nested;
  // body holds a copy of call, so the changed call has to be put in again.
  body["choices"][0]["message"]["tool_calls"] = json::array({call});
  EXPECT_EQ(read_completions_reply(body).tool_calls[0].arguments.dump(), nested);
}

// The service answers 200 with no content; the stop reason alone must turn this into an error and
// not into an empty answer.
TEST(AiChat, RefusalIsAnError) {
  English en;
  FakeAiServer s;
  s.push({200, R"({"content":[],"stop_reason":"refusal"})"});
  auto r = chat_round(conn("anthropic", s.base()), std::string("k"), "", {UserMessage{"q", {}}}, {},
                      false, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()), "The model declined to answer this request");
}

// What the user reads for each way a service can fail; the key never shows.
TEST(AiChat, ErrorTable) {
  English en;
  FakeAiServer s;
  ChatSettings settings;
  // The timeout case delays its reply by 2500 ms, well past this one second.
  settings.read_timeout_s = 1;
  // The oversized replies carry 2 MiB, twice what is allowed here.
  settings.max_body = 1024 * 1024;
  std::string big(2 * 1024 * 1024, 'x');
  // A canned reply and the start of the message it must lead to. Only the start is compared, since
  // some messages end in details of the parser or the connection. The 301 case points to another
  // address, and its text shows that the redirect is not followed.
  struct Case {
    std::string name;
    Canned reply;
    std::string starts;  // expected text prefix ("" = tools-rejected)
  } cases[] = {
      {"401",
       {401, R"({"error":{"message":"invalid key sk-secret"}})"},
       "The key was rejected (401). invalid key ***"},
      {"403", {403, R"({"error":"forbidden"})"}, "The key was rejected (403). forbidden"},
      {"404",
       {404, "<html>nope</html>", "text/html"},
       "Not found (404): check the address and the model. <html>nope</html>"},
      {"429",
       {429, R"({"error":{"message":"quota"}})"},
       "Too many requests or the quota is used up (429). quota"},
      {"502", {502, "bad gateway", "text/plain"}, "Error 502. bad gateway"},
      {"tools", {400, R"({"error":{"message":"tools are not supported"}})"}, ""},
      {"301", {301, "", "text/plain", 0, {{"Location", "http://127.0.0.1:1/"}}}, "Error 301. "},
      {"malformed", {200, "{not json"}, "Failed to read JSON: "},
      {"oversized",
       {200, "\"" + big + "\""},
       "The AI server's answer is larger than 1 MiB and was refused"},
      {"oversized error", {500, big, "text/plain"}, "Error 500. "},
      {"timeout", {200, "{}", "application/json", 2500}, "No connection to the AI server: "},
  };
  for (const auto& c : cases) {
    s.push(c.reply);
    auto t0 = std::chrono::steady_clock::now();
    auto r = chat_round(conn("openai", s.base()), std::string("sk-secret"), "",
                        {UserMessage{"q", {}}}, {tool()}, false, settings);
    ASSERT_FALSE(r) << c.name;
    if (c.starts.empty()) {
      // This failure is told apart by its type and not by a message, so the text checks below are
      // skipped for it.
      EXPECT_TRUE(std::holds_alternative<ToolsRejected>(r.error())) << c.name;
      continue;
    }
    std::string text = error_text(r.error());
    EXPECT_EQ(text.substr(0, c.starts.size()), c.starts) << c.name << ": " << text;
    if (c.name == "oversized error") {
      // The whole text is compared here: nothing of the 2 MiB error body may be quoted.
      EXPECT_EQ(text, c.starts);
    }
    // The 401 reply repeats the key in its message, and the user must see *** in its place.
    EXPECT_EQ(text.find("sk-secret"), std::string::npos) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.name;
  }
}

TEST(AiChat, NoServiceListening) {
  English en;
  std::string base;
  {
    // The server lives only in this block: it supplies a loopback address on which nothing listens
    // once the block ends.
    FakeAiServer gone;
    base = gone.base();
  }
  auto r =
      chat_round(conn("openai", base), std::nullopt, "", {UserMessage{"q", {}}}, {}, false, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r.error()).rfind("No connection to the AI server: ", 0), 0u)
      << error_text(r.error());
}

// Rounds of one conversation written with the cache give the bytes written
// without it, in both styles; another system text or other definitions, a
// conversation in the other style, or a new shorter one, are not served from
// what the cache holds.
TEST(AiChat, CachedBodiesAcrossRoundsAreTheSameBytes) {
  // Nothing is sent in this test; the body functions only produce text, so the address need not
  // answer.
  auto c = conn("openai", "http://127.0.0.1:1");
  auto full = conversation();
  full.push_back(
      AssistantMessage{"more", {ToolCall{"call_2", "search_hosts", json::object()}}, {}});
  full.push_back(ToolResults{{{"call_2", R"([{"name":"x \"y\""}])"}}});
  for (bool messages : {false, true}) {
    BodyCache cache;
    std::vector<ChatMessage> msgs;
    // The conversation grows by one message per round, from one to five, with the same cache
    // throughout. Each round is compared with a body written without a cache.
    for (const auto& m : full) {
      msgs.push_back(m);
      if (messages)
        EXPECT_EQ(messages_body(c, "S", msgs, {tool()}, false, false, &cache),
                  messages_body(c, "S", msgs, {tool()}, false, false));
      else
        EXPECT_EQ(completions_body(c, "S", msgs, {tool()}, true, &cache),
                  completions_body(c, "S", msgs, {tool()}, true));
    }
    // One stored part per message, so five after the last round.
    EXPECT_EQ(cache.parts.size(), full.size());
    // Another system text and other definitions are written afresh.
    std::vector<ToolDef> others = {tool(), tool()};
    // The second definition needs its own name, so that the list differs in content as well as in
    // length.
    others[1].name = "list_tasks";
    EXPECT_EQ(messages ? messages_body(c, "S2", msgs, others, false, false, &cache)
                       : completions_body(c, "S2", msgs, others, false, &cache),
              messages ? messages_body(c, "S2", msgs, others, false, false)
                       : completions_body(c, "S2", msgs, others, false));
    // The other style, then a different, shorter conversation.
    EXPECT_EQ(messages ? completions_body(c, "S", msgs, {}, false, &cache)
                       : messages_body(c, "S", msgs, {}, false, false, &cache),
              messages ? completions_body(c, "S", msgs, {}, false)
                       : messages_body(c, "S", msgs, {}, false, false));
    // One message against the five of before. This last step uses the completions style in both
    // runs, so the cache was last used for the messages style in the first run and for the same
    // style in the second.
    std::vector<ChatMessage> other{UserMessage{"another question", std::nullopt}};
    EXPECT_EQ(completions_body(c, "S", other, {}, false, &cache),
              completions_body(c, "S", other, {}, false));
  }
}
