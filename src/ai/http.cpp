/*
 * Carries out one HTTP exchange through libcurl and reduces its outcome to parsed JSON or a single
 * error. send_json_request drives the path: perform fills an HttpResponse, the status and
 * completeness flags decide which error applies, and the body is parsed only after a complete 2xx
 * answer. Error details quoted from the service are shortened or stripped of control characters,
 * and the key is masked on the way out. The rest prepares a request: the base address is
 * normalised, and the stored key is released only for the service it is bound to.
 */
#include "ai/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "config/credentials.h"
#include "records/unicode.h"
#include "util/capped_transfer.h"
#include "util/os.h"
#include "util/secret_text.h"
#include "util/tr.h"

namespace vantle::ai {

std::string error_text(const AiError& e) {
  // The marker has no text of its own, so an empty result can mean ToolsRejected.
  if (auto* s = std::get_if<std::string>(&e)) return *s;
  return {};
}

Agent new_http_agent(long read_timeout_s) {
  Agent a;
  a.read_timeout_s = read_timeout_s;
  return a;
}

namespace {

void ensure_curl() {
  // curl_global_init must run once before other libcurl use, and requests may start on several
  // threads; call_once makes late callers wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  // 0 ends the transfer.
  return static_cast<CappedTransfer*>(user)->take({data, size * n}) ? size * n : 0;
}

// libcurl calls this regularly even while no data moves, which is what lets a silent connection be
// noticed. A return of 1 aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  return static_cast<CappedTransfer*>(user)->alive(dlnow, ulnow) ? 0 : 1;
}

std::string utf8_clean(std::string_view s) {
  return records::u32_to_utf8(records::utf8_to_u32(s));
}

}  // namespace

// The handle, the header list and the buffers they use live only for this call. A failed exchange
// may still return a status and a partial body, so callers must look at body_complete, not only at
// answered.
HttpResponse perform(const Agent& agent, const HttpRequest& req) {
  ensure_curl();
  HttpResponse out;
  CURL* h = curl_easy_init();
  if (!h) {
    out.transport_error = "curl_easy_init failed";
    return out;
  }
  // Zeroed so that an empty buffer later means libcurl wrote no message. It has to outlive the
  // handle that points at it.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CappedTransfer sink;
  sink.max_body = agent.max_body;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A followed redirect could carry custom headers such as x-api-key to another host. A 3xx is
  // returned as it is, and send_json_request makes an error of it.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl keeps its built-in bundle path; honour SSL_CERT_FILE as OpenSSL does.
  if (auto ca = os::get_env("SSL_CERT_FILE"); ca && !ca->empty())
    curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, agent.connect_timeout_s);
  sink.silence_limit = std::chrono::seconds(agent.read_timeout_s);
  // The progress callback is off by default; without this line on_progress would not run and the
  // silence limit would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  curl_slist* headers = nullptr;
  std::vector<std::string> lines;
  lines.reserve(req.headers.size() + 1);
  for (const auto& [k, v] : req.headers) lines.push_back(k + ": " + v);
  // A header name with nothing after the colon removes that header. Otherwise libcurl may announce
  // a larger body with "Expect: 100-continue" and pause for a reply that some servers do not give.
  lines.emplace_back("Expect:");
  for (const auto& l : lines) headers = curl_slist_append(headers, l.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces only the method word; the POST option below still makes libcurl send the body.
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl reads the body during perform: point at the request's own text.
    static const char kEmpty[] = "";
    // The pointer must not be null, or libcurl would ask its read callback for the body. The
    // explicit size below means the text needs no terminator and an absent body is sent as zero
    // bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(req.body ? req.body->size() : 0));
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Must be read before the cleanup frees the handle. It is also filled when the transfer broke
  // off after the status line, so an error status is still reported then.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  for (auto& l : lines) std::fill(l.begin(), l.end(), '\0');

  out.body = std::move(sink.body);
  out.body_too_large = sink.body_too_large;
  if (status > 0) {
    out.answered = true;
    out.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  }
  // Our own stops are tested before rc: both make libcurl fail too, and its message would hide the
  // real reason.
  if (sink.body_too_large) {
    out.transport_error =
        fmt::format("the answer is larger than {} MiB", agent.max_body / (1024 * 1024));
    // The division rounds down, so a cap of 524288 bytes would read as 0 MiB; caps under one MiB
    // are given in bytes.
    if (agent.max_body < 1024 * 1024)
      out.transport_error = fmt::format("the answer is larger than {} bytes", agent.max_body);
  } else if (sink.silent_too_long) {
    out.transport_error = fmt::format("no data from the server for {} s", agent.read_timeout_s);
  } else if (rc != CURLE_OK) {
    out.transport_error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  } else {
    out.body_complete = true;
  }
  return out;
}

// ---- addresses

namespace {

// Dot segments resolved the way URL parsers do; the path starts with "/".
std::string normalize_path(std::string_view path) {
  std::vector<std::string> segs;
  std::size_t i = 1;
  while (true) {
    std::size_t j = path.find('/', i);
    std::string seg(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    bool last = j == std::string_view::npos;
    // A ".." drops the segment before it and is ignored at the root, so "/a/../b" gives "/b". As
    // the last segment, "." or ".." leaves an empty one, which keeps the trailing slash: "/a/b/.."
    // gives "/a/".
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      if (last) segs.emplace_back();
    } else if (seg == ".") {
      if (last) segs.emplace_back();
    } else {
      segs.push_back(seg);
    }
    if (last) break;
    i = j + 1;
  }
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  return out;
}

}  // namespace

Result<std::string> parse_api_base_url(std::string_view text) {
  // Every round of an ask normalises the same address, and the host's IDNA
  // check is the dear part: the last success of this thread is kept.
  thread_local std::string last_text, last_base;
  // An empty last_text means nothing is kept yet. Failures are not stored, so a bad address is
  // parsed again on each call; being per thread, the pair needs no lock.
  if (!last_text.empty() && text == last_text) return last_base;
  auto base = parse_api_base_url_uncached(text);
  if (base) {
    last_text = text;
    last_base = *base;
  }
  return base;
}

Result<std::string> parse_api_base_url_uncached(std::string_view text) {
  auto invalid = [] { return fail(tr("Неверный адрес API", "Invalid API address")); };
  auto u = config::parse_url(text);
  if (!u) return invalid();
  std::string t = records::trim_unicode(text);
  // Callers append their path to the result, and after a "?" or "#" it would land in the query or
  // fragment.
  if (t.find_first_of("?#") != std::string::npos) return invalid();
  // Relies on an address accepted by parse_url containing "://". The path comes from the trimmed
  // text, the scheme, host and port from the parsed form.
  std::size_t start = t.find("://") + 3;
  std::size_t slash = t.find('/', start);
  std::string path = slash == std::string::npos ? std::string()
                                                : normalize_path(std::string_view(t).substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string out = u->scheme + "://" + u->host;
  if (u->port) out += fmt::format(":{}", *u->port);
  return out + path;
}

std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A stray byte
    // counts as one character, and the step is held to the end of the text if the last character
    // is cut short.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string clean_detail(std::string_view s) {
  std::u32string u = records::utf8_to_u32(s);
  for (auto& c : u)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  return records::u32_to_utf8(u);
}

namespace {

// The format text is chosen by language at run time, hence fmt::runtime. Both languages must keep
// the same placeholders in the same order, as the compiler no longer checks them.
std::string status_text(std::uint16_t status, const std::string& detail) {
  if (status == 401 || status == 403)
    return fmt::format(
        fmt::runtime(tr("Ключ не подошёл ({}). {}", "The key was rejected ({}). {}")), status,
        detail);
  if (status == 404)
    return fmt::format(fmt::runtime(tr("Не найдено (404): проверь адрес и модель. {}",
                                       "Not found (404): check the address and the model. {}")),
                       detail);
  if (status == 429)
    return fmt::format(fmt::runtime(tr("Слишком много запросов или кончился лимит (429). {}",
                                       "Too many requests or the quota is used up (429). {}")),
                       detail);
  return fmt::format(fmt::runtime(tr("Ошибка {}. {}", "Error {}. {}")), status, detail);
}

// Follows nested keys and gives null unless the end is a string. The result points into v, which
// must outlive it.
const json* string_at(const json& v, std::initializer_list<const char*> path) {
  const json* cur = &v;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur->is_string() ? cur : nullptr;
}

}  // namespace

AiError map_ai_http_error(std::uint16_t status, std::string_view body, bool tools_offered) {
  json v = nullptr;
  if (auto p = parse_json(body)) v = std::move(*p);
  std::string detail;
  // Tries the nested message first, then plainer shapes. If none fits, or the body is not JSON,
  // the raw body serves as the detail.
  if (auto* s = string_at(v, {"error", "message"}))
    detail = s->get<std::string>();
  else if (auto* s2 = string_at(v, {"error"}))
    detail = s2->get<std::string>();
  else if (auto* s3 = string_at(v, {"message"}))
    detail = s3->get<std::string>();
  else if (auto* s4 = string_at(v, {"detail"}))
    detail = s4->get<std::string>();
  else
    detail = std::string(body);
  // Re-encoding comes before the cut because take_chars goes by lead bytes alone.
  detail = clean_detail(take_chars(utf8_clean(detail), 400));
  // Guesses from the wording that the tools caused the refusal: a 400 saying "Tool use is not
  // supported" gives the marker if tools were offered, otherwise "Error 400." with that text. Key
  // and quota errors are excluded, and only the first 400 characters are searched.
  if (tools_offered && status >= 400 && status <= 499 && status != 401 && status != 403 &&
      status != 429) {
    std::string low = records::lower_full(detail);
    if (low.find("tool") != std::string::npos || low.find("function") != std::string::npos)
      return ToolsRejected{};
  }
  return status_text(status, detail);
}

std::string ai_request_error(const HttpResponse& r) {
  // A transfer that broke after a status below 400 counts as a lost connection; with 400 or above
  // the status says more and is shown instead.
  if (!r.answered || (!r.transport_error.empty() && r.status < 400))
    return fmt::format(
        fmt::runtime(tr("Нет связи с сервером ИИ: {}", "No connection to the AI server: {}")),
        clean_detail(r.transport_error));
  std::string detail;
  if (auto v = parse_json(r.body)) {
    if (auto* s = string_at(*v, {"error", "message"}))
      detail = s->get<std::string>();
    else if (auto* s2 = string_at(*v, {"error"}))
      detail = s2->get<std::string>();
    else if (auto* s3 = string_at(*v, {"message"}))
      detail = s3->get<std::string>();
  }
  // Not cut, but never a raw control character on screen.
  return status_text(r.status, clean_detail(detail));
}

Result<json> read_response_json(const HttpResponse& r) {
  if (!r.body_complete) return fail(ai_request_error(r));
  auto v = parse_json(r.body);
  if (!v) return fail("Failed to read JSON: " + clean_detail(take_chars(v.error(), 400)));
  return v;
}

AiResult<json> send_json_request(const Agent& agent, HttpRequest req, std::string body,
                                 bool tools_offered, const std::optional<std::string>& secret) {
  bool has_type = std::any_of(req.headers.begin(), req.headers.end(), [](const auto& kv) {
    return records::lower_full(kv.first) == "content-type";
  });
  if (!has_type) req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  HttpResponse r = perform(agent, req);
  // Each error leaves through this lambda, so a service that echoes the key in its message does
  // not get it onto the screen. The marker passes unchanged.
  auto err = [&](AiError e) -> AiResult<json> {
    if (auto* s = std::get_if<std::string>(&e))
      return std::unexpected(AiError(mask_secret(*s, secret)));
    return std::unexpected(e);
  };
  if (!r.answered) return err(ai_request_error(r));
  if (r.status >= 400) {
    // Past the cap or broken off: an empty detail.
    std::string text = r.body_complete ? r.body : std::string();
    return err(map_ai_http_error(r.status, text, tools_offered));
  }
  // What remains outside 2xx, such as a redirect, is reported without its body and never as
  // refused tools.
  if (r.status < 200 || r.status > 299) return err(map_ai_http_error(r.status, "", false));
  if (r.body_too_large)
    return err(fmt::format(
        fmt::runtime(tr("Ответ сервера ИИ больше {} МиБ — он не принят",
                        "The AI server's answer is larger than {} MiB and was refused")),
        agent.max_body / (1024 * 1024)));
  // Also catches a 200 whose body broke off: body_complete is false, so the result is the
  // no-connection text rather than a parse error.
  auto v = read_response_json(r);
  if (!v) return err(v.error());
  return std::move(*v);
}

Result<std::optional<std::string>> read_ai_key(platform::Credentials* store, std::string_view id,
                                               std::string_view base_url) {
  auto stored = config::read_ai_key_entry(store, id);
  // Returns before the address is examined, so a connection without a key is not held to the rules
  // for sending one.
  if (!stored) return std::optional<std::string>{};
  auto origin = VANTLE_TRY(config::key_service_origin(base_url));
  std::string name = "ai:" + std::string(id);
  auto secret = VANTLE_TRY(config::unbind_secret(*stored, origin, name));
  return std::optional<std::string>(std::move(secret));
}

}  // namespace vantle::ai
