/*
 * Runs one blocking GET through libcurl and turns its outcome into an answer or a single error
 * text. Both public calls share transfer: without a sink the body gathers in CappedTransfer, with
 * one on_data passes it on. The callbacks run inside curl_easy_perform, stop it through their
 * return values and leave the reason in a Transfer, which is read once the call is over.
 */
#include "update/http_get.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "util/capped_transfer.h"
#include "util/os.h"

namespace vantle::update {
namespace {

// Lives on the stack of transfer, which is enough because curl_easy_perform blocks until the last
// callback is done. `taken` counts only bytes meant for the sink.
struct Transfer {
  CURL* curl = nullptr;
  CappedTransfer capped;
  BodySink* sink = nullptr;
  std::uint64_t taken = 0;
  bool sink_stopped = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * n);
  // 0 ends the transfer.
  if (!t->sink) return t->capped.take(piece) ? piece.size() : 0;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // The piece is dropped but reported as handled: a smaller count would make libcurl abort, and
  // the caller would get a write error instead of the HTTP status.
  if (status < 200 || status >= 300) return piece.size();  // an error page is not the file
  // Written as a subtraction so that it cannot overflow; `taken` never exceeds the cap. With a cap
  // of 1000 and 900 taken, a piece of 100 passes and one of 101 ends the transfer.
  if (piece.size() > t->capped.max_body - t->taken) {
    t->capped.body_too_large = true;
    return 0;
  }
  t->taken += piece.size();
  if (!t->sink->take(piece)) {
    t->sink_stopped = true;
    return 0;
  }
  return piece.size();
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink && t->sink->progress && dlnow > 0)
    t->sink->progress(std::uint64_t(dlnow), dltotal > 0 ? std::uint64_t(dltotal) : 0);
  // A non-zero answer aborts. libcurl also calls this while no data arrives, which is what lets
  // silence be noticed.
  return t->capped.alive(dlnow, ulnow) ? 0 : 1;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpAnswer> transfer(std::string_view url, const GetOptions& options, BodySink* body_sink) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the HTTP client could not be created");
  Transfer t;
  t.curl = curl;
  t.sink = body_sink;
  CappedTransfer& sink = t.capped;
  sink.max_body = options.max_bytes;
  sink.silence_limit = options.stall_timeout;
  std::string u(url);
  // Zeroed so that an empty text below means libcurl wrote no description.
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
  // A trickle keeps a silence watchdog happy for ever; the whole transfer has its limit too.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.total_timeout.count()));
  // Progress calls are off by default; without this line the stall limit would not work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vantle-updater");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Read before the cleanup, which ends the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The flags go before `rc`, because a stop by our own callbacks reaches `rc` only as a general
  // write or abort error.
  if (t.sink_stopped) return fail(body_sink->sink_error);
  if (sink.body_too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail(fmt::format("the answer is larger than {} bytes", options.max_bytes));
  if (sink.silent_too_long)
    return fail(fmt::format("no data from the server for {} ms", options.stall_timeout.count()));
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return fail(fmt::format("no complete answer within {:g} s",
                            double(options.total_timeout.count()) / 1000.0));
  if (rc != CURLE_OK) return fail(err[0] ? std::string(err) : std::string(curl_easy_strerror(rc)));
  // Any HTTP status counts as success here, 404 included; judging it is left to the caller.
  return HttpAnswer{status, std::move(sink.body)};
}

}  // namespace

Result<HttpAnswer> http_get(std::string_view url, const GetOptions& options) {
  return transfer(url, options, nullptr);
}

Result<HttpAnswer> http_get_to(std::string_view url, const GetOptions& options, BodySink& sink) {
  return transfer(url, options, &sink);
}

}  // namespace vantle::update
