#include "update/http_get.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "util/os.h"

namespace vantle::update {
namespace {

struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_big = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  if (sink->body.size() + len > sink->max_bytes) {
    sink->too_big = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body.append(data, len);
  return len;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpAnswer> http_get(std::string_view url, const GetOptions& options) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the HTTP client could not be created");
  Sink sink;
  sink.max_bytes = options.max_bytes;
  std::string u(url);
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not drop from https to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   u.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto ca = os::get_env("SSL_CERT_FILE"); ca && !ca->empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   long(std::max<long long>(1, options.stall_timeout.count() / 1000)));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vantle-updater");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(fmt::format("the answer is larger than {} bytes", options.max_bytes));
  if (rc != CURLE_OK) return fail(err[0] ? std::string(err) : std::string(curl_easy_strerror(rc)));
  return HttpAnswer{status, std::move(sink.body)};
}

}  // namespace vantle::update
