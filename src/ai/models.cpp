/*
 * Fetches a service's model list and turns it into uniform rows, tests a connection, and stores or
 * deletes its key. list_ai_models sends the request and checks the answer, read_model_list walks
 * and sorts the entries, and parse_model_row reduces one entry to id, chat, vision, prices and
 * currency. Services describe models differently, so a row is built from whichever fields are
 * present, and what cannot be told becomes null. Error texts from the service pass through
 * mask_secret before they are returned.
 */
#include "ai/models.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "config/credentials.h"
#include "config/secrets.h"
#include "records/unicode.h"
#include "util/secret_text.h"
#include "util/tr.h"

namespace vantle::ai {

namespace {

// Matched as substrings of the lowercased id, so entries must be lower case. The hyphens count:
// "-search-" is found in "x-search-preview" but not in "x-search".
constexpr std::array<const char*, 18> kExcluded = {
    "embed",  "rerank",   "bge-",      "whisper", "tts",        "transcribe",
    "speech", "dall-e",   "gpt-image", "imagen",  "moderation", "guard",
    "sora",   "realtime", "babbage",   "davinci", "-search-",   "-audio"};
constexpr std::array<const char*, 5> kChatTypes = {"chat", "llm", "vlm", "text-generation",
                                                   "image+text-to-text"};

// The pointer refers into `v` and is valid only as long as `v` is; null means not an object or no
// such member.
const json* member(const json& v, const char* k) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(k);
  return it == v.end() ? nullptr : &*it;
}

bool array_has(const json* arr, const char* s) {
  if (!arr || !arr->is_array()) return false;
  return std::any_of(arr->begin(), arr->end(),
                     [&](const json& x) { return x.is_string() && x == s; });
}

// Prices arrive as numbers or as text. Text must be a number to its last character and finite, so
// "0.5 USD", "" and "inf" give nullopt.
std::optional<double> as_number(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// Decimal places of a price as the service wrote it ("0.0000002" -> 7,
// "2e-7" -> 7); a number takes its shortest form.
int decimals_of(const json& v) {
  std::string s = v.is_string() ? v.get<std::string>() : fmt::format("{}", v.get<double>());
  int exp = 0;
  if (auto e = s.find_first_of("eE"); e != std::string::npos) {
    exp = std::atoi(s.c_str() + e + 1);
    s.resize(e);
  }
  auto dot = s.find('.');
  int frac = dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1);
  // A negative exponent adds places and a positive one removes them: "2.5e-7" has one digit after
  // the point and exponent -7, so 1 + 7 = 8.
  return std::max(0, frac - exp);
}

std::optional<double> per_million(const json* per_token) {
  auto v = as_number(per_token);
  if (!v) return std::nullopt;
  // Scaling in binary adds noise (2e-7 * 1e6 = 0.19999999999999998): keep
  // only the places the service gave, shifted by the six of a million.
  int places = std::min(12, std::max(0, decimals_of(*per_token) - 6));
  // For "0.0000025" there are 7 places, less 6 leaves 1, so the scale is 10 and the result is
  // rounded to 2.5. The cap of 12 bounds the scale for very long fractions.
  double scale = std::pow(10.0, places);
  return std::round(*v * 1'000'000.0 * scale) / scale;
}

}  // namespace

// Returns nullopt for an entry without a text id, which the list then leaves out. With `anthropic`
// set nothing else is read: chat and vision are taken as true and the prices stay null.
std::optional<ordered_json> parse_model_row(const json& e, bool anthropic) {
  const json* id = member(e, "id");
  if (!id || !id->is_string()) return std::nullopt;
  ordered_json row = ordered_json::object();
  row["id"] = id->get<std::string>();
  if (anthropic) {
    row["chat"] = true;
    row["vision"] = true;
    row["priceIn"] = nullptr;
    row["priceOut"] = nullptr;
    row["currency"] = nullptr;
    return row;
  }
  std::string low = records::lower_full(id->get<std::string>());
  bool excluded = std::any_of(kExcluded.begin(), kExcluded.end(),
                              [&](const char* s) { return low.find(s) != std::string::npos; });
  auto has_modalities = [](const json* o) {
    if (!o || !o->is_object()) return false;
    const json* in = member(*o, "input_modalities");
    const json* out = member(*o, "output_modalities");
    return (in && in->is_array()) || (out && out->is_array());
  };
  const json* meta = member(e, "metadata");
  const json* arch = member(e, "architecture");
  // Modalities are taken from one object only: metadata if it has an input or output array,
  // otherwise architecture.
  const json* src = has_modalities(meta) ? meta : has_modalities(arch) ? arch : nullptr;
  const json* type = meta ? member(*meta, "type") : nullptr;
  bool chat;
  // A textual metadata type decides alone, even against kExcluded. Failing that, the id must not
  // be excluded, and if modalities are known "text" must be among the outputs.
  if (type && type->is_string())
    chat = std::any_of(kChatTypes.begin(), kChatTypes.end(),
                       [&](const char* t) { return *type == t; });
  else if (src)
    chat = !excluded && array_has(member(*src, "output_modalities"), "text");
  else
    chat = !excluded;
  row["chat"] = chat;
  // Null means the service gave no modalities, which is different from false, where it gave them
  // without "image".
  row["vision"] = src ? json(array_has(member(*src, "input_modalities"), "image")) : json(nullptr);
  auto pin = meta ? as_number(member(*meta, "prompt_tokens_cost")) : std::nullopt;
  auto pout = meta ? as_number(member(*meta, "generated_tokens_cost")) : std::nullopt;
  const json* pricing = member(e, "pricing");
  // A price counts only if both halves come from the same source, so currencies never mix. The
  // metadata costs are used as they stand, while the per-token `pricing` values are scaled to a
  // million.
  if (pin && pout) {
    row["priceIn"] = *pin;
    row["priceOut"] = *pout;
    row["currency"] = "₽";
  } else if (auto a = pricing ? per_million(member(*pricing, "prompt")) : std::nullopt,
             b = pricing ? per_million(member(*pricing, "completion")) : std::nullopt;
             a && b) {
    row["priceIn"] = *a;
    row["priceOut"] = *b;
    row["currency"] = "$";
  } else {
    row["priceIn"] = nullptr;
    row["priceOut"] = nullptr;
    row["currency"] = nullptr;
  }
  return row;
}

ordered_json read_model_list(const json& body, bool anthropic) {
  struct Item {
    std::string low;
    ordered_json row;
  };
  // The lowercased id is kept beside its row so that sorting does not compute it again at every
  // comparison.
  std::vector<Item> items;
  if (const json* data = member(body, "data"); data && data->is_array()) {
    // In the braces below the key is read before the row is moved out, since braced initialisers
    // are evaluated left to right.
    for (const auto& e : *data)
      if (auto row = parse_model_row(e, anthropic))
        items.push_back({records::lower_full(row->at("id").get<std::string>()), std::move(*row)});
  }
  // Stable, so ids that differ only in case keep the service's order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.low < b.low; });
  ordered_json out = ordered_json::array();
  for (auto& i : items) out.push_back(std::move(i.row));
  return out;
}

Result<ordered_json> list_ai_models(const std::string& kind, const std::string& base,
                                    const std::optional<std::string>& key,
                                    const ChatSettings& settings, long timeout_s) {
  Agent agent = new_http_agent(timeout_s);
  agent.max_body = settings.max_body;
  HttpRequest req;
  req.method = "GET";
  bool anthropic = kind == "anthropic";
  if (anthropic) {
    // Only this kind insists on a key; other services are asked without an Authorization header
    // when there is none.
    if (!key) return fail(tr("Сначала сохрани ключ", "Save the key first"));
    req.url = base + "/v1/models?limit=100";
    req.headers.emplace_back("x-api-key", *key);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    req.url = base + "/models";
    if (key) req.headers.emplace_back("Authorization", fmt::format("Bearer {}", *key));
  }
  HttpResponse r = perform(agent, req);
  if (!r.answered || r.status >= 400) return fail(mask_secret(ai_request_error(r), key));
  // What is left here is outside 200–299 but below 400, such as a 304, and is reported by its
  // number alone.
  if (r.status < 200 || r.status > 299)
    return fail(fmt::format(fmt::runtime(tr("Ошибка HTTP {}", "HTTP error {}")), r.status));
  if (r.body_too_large)
    return fail(fmt::format(
        fmt::runtime(tr("Ответ сервера ИИ больше {} МиБ — он не принят",
                        "The AI server's answer is larger than {} MiB and was refused")),
        agent.max_body / (1024 * 1024)));
  auto body = read_response_json(r);
  if (!body) return fail(mask_secret(body.error(), key));
  return read_model_list(*body, anthropic);
}

// Sends a tiny question through the same loop as a real ask. A tool call would get an empty text,
// and the reply is cut to 80 characters for display.
Result<std::string> test_ai_connection(const LoopEnv& env, const config::AiConnection& c) {
  auto r = VANTLE_TRY(run_tool_loop(env, c, "Reply with one short word.",
                                    UserMessage{"ping", std::nullopt}, {},
                                    [](const ToolCall&) { return std::string(); }));
  return take_chars(r.text, 80);
}

bool ai_has_key(platform::Credentials* store, const std::string& id) {
  return config::read_ai_key_entry(store, id).has_value();
}

Status ai_set_key(platform::Credentials* store, const std::filesystem::path& profile_dir,
                  const std::string& id, const std::string& key,
                  const std::optional<std::string>& base_url) {
  auto entry = VANTLE_TRY(config::ai_key_entry(store, id));
  std::string k = records::trim_unicode(key);
  if (k.empty()) {
    VANTLE_TRY_STATUS(entry.remove());
    config::remove_secret_entry(profile_dir, "ai", id);
    return {};
  }
  // An address is needed only for storing; the deletion above has already returned.
  if (!base_url) return fail(tr("Сначала укажи адрес API", "Enter the API address first"));
  auto base = VANTLE_TRY(parse_api_base_url(*base_url));
  // The origin is taken from the parsed base, not from the text as typed.
  auto origin = VANTLE_TRY(config::key_service_origin(base));
  VANTLE_TRY_STATUS(config::bind_secret(entry, origin, k));
  config::put_secret_entry(profile_dir, "ai", id);
  return {};
}

}  // namespace vantle::ai
