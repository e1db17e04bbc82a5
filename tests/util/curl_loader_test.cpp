// The program's libcurl functions load the library on first use and pass
// every kind of argument through unchanged. Against a loopback HTTP server.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <thread>

#include "support/serving.h"

namespace {

// Linux lists every file mapped into the process in /proc/self/maps, so a loaded shared library
// shows up there by its path.
bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libcurl") != std::string::npos) return true;
  return false;
}

// The routes are set before serving starts, so no request can meet a half-prepared server. The
// member serving is declared after http and is therefore destroyed before the server it uses.
struct Loopback {
  httplib::Server http;
  vantle::test::Serving serving;
  Loopback() {
    http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Not the default 200, so the status read later must have come from this handler.
      res.status = 201;
      res.set_content(req.get_header_value("X-Probe") + "|" + req.body, "text/plain");
    });
    http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Far longer than the 200 ms timeout the test sets for this route.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("late", "text/plain");
    });
    serving.start(http);
  }
  std::string url(const std::string& path) const { return serving.url(path); }
};

// libcurl takes any other return value than the number of bytes offered as a write error and ends
// the transfer, so the full size must be returned. The bytes arrive without a closing NUL, hence
// the append with a length.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(CurlLoader, LoadsOnFirstUseAndPassesEveryArgumentKind) {
  // Has to come before the first curl call, and it holds only if nothing earlier in the same
  // process has used libcurl.
  EXPECT_FALSE(libcurl_mapped()) << "libcurl is linked in instead of loaded on first use";
  Loopback server;
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_TRUE(libcurl_mapped());

  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  std::string body = "payload";
  // A NUL in the middle makes the body 12 bytes (7 + 1 + 4). Read as a C string it would end after
  // "payload", so the size set below must really arrive.
  body.push_back('\0');
  body += "tail";
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "X-Probe: seen");
  // A string, a list, a long, an off_t, a function and a plain pointer.
  curl_easy_setopt(h, CURLOPT_URL, server.url("/echo").c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  // libcurl keeps this pointer and doesn't copy the data, so body must live until the transfer is
  // over. The address given above is copied, which is why a temporary is enough there.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  ASSERT_EQ(curl_easy_perform(h), CURLE_OK);

  long status = 0;
  // Starts at -1, which can't be a real length. The answer has 17 bytes: "seen|" and the 12 of the
  // body.
  curl_off_t length = -1;
  ASSERT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  ASSERT_EQ(curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length), CURLE_OK);
  EXPECT_EQ(status, 201);
  EXPECT_EQ(answer, "seen|" + body);
  EXPECT_EQ(length, curl_off_t(answer.size()));
  // The handle refers to the list during the transfer, so it is freed only now, and the handle is
  // reset before it is used again.
  curl_slist_free_all(headers);

  // After a reset the handle keeps no option: a short timeout of its own holds.
  curl_easy_reset(h);
  answer.clear();
  curl_easy_setopt(h, CURLOPT_URL, server.url("/slow").c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 200L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(h);
  EXPECT_EQ(rc, CURLE_OPERATION_TIMEDOUT);
  EXPECT_STREQ(curl_easy_strerror(rc), "Timeout was reached");
  curl_easy_cleanup(h);
}

}  // namespace
