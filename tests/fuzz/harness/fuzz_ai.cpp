// The AI services' answers: chat replies in both API styles, model lists,
// error bodies, and the ask request and API address the page sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ask.h"
#include "ai/chat.h"
#include "ai/http.h"
#include "ai/models.h"
#include "util/utf8.h"

namespace {

using namespace vantle;

// Nesting depth of a value, without recursion.
std::size_t depth(const json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> todo{{&v, 1}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    if (j->is_structured())
      for (const auto& e : *j) todo.emplace_back(&e, d + 1);
  }
  return deepest;
}

// Whatever is read goes into an answer to the page: it must serialise, and
// no deeper than the program's JSON reader allows (copies and dumps recurse).
void shown(const ai::ChatReply& r) {
  for (const auto& c : r.tool_calls)
    if (depth(c.arguments) > 130) __builtin_trap();
  (void)json(r.text).dump();
  for (const auto& c : r.tool_calls)
    (void)json{{"id", c.id}, {"name", c.name}, {"a", c.arguments}}.dump();
  if (r.raw_content) (void)r.raw_content->dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  ai::HttpResponse resp;
  resp.answered = true;
  resp.status = static_cast<std::uint16_t>(200 + (pick & 0x7F) * 3);
  resp.body = std::string(text);
  resp.body_complete = (pick & 0x80) == 0;
  if (auto v = ai::read_response_json(resp)) {
    shown(ai::read_messages_reply(*v));
    shown(ai::read_completions_reply(*v));
    (void)ai::read_model_list(*v, true).dump();
    (void)ai::read_model_list(*v, false).dump();
    (void)ai::read_ask_req(*v);
  } else if (!valid_utf8(v.error())) {
    __builtin_trap();
  }
  auto err = ai::map_ai_http_error(resp.status, text, (pick & 1) != 0);
  if (!valid_utf8(ai::error_text(err))) __builtin_trap();
  if (!valid_utf8(ai::ai_request_error(resp))) __builtin_trap();
  if (!valid_utf8(ai::clean_detail(text))) __builtin_trap();
  if (ai::take_chars(text, pick).size() > text.size()) __builtin_trap();
  if (auto base = ai::parse_api_base_url(text)) {
    auto again = ai::parse_api_base_url(*base);
    if (!again || *again != *base) __builtin_trap();
  }
  return 0;
}
