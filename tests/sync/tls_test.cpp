// Certificate checks are always on: a service with a certificate this PC
// does not trust never sees the request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/serving.h"
#include "support/temp_dir.h"
#include "sync/client.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

TEST(SyncClientTls, RefusesAServiceWithAnUntrustedCertificate) {
  set_english(true);
  test::TempDir dir;
  const auto key = dir / "key.pem";
  const auto cert = dir / "cert.pem";
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
      key.string() + "' -out '" + cert.string() +
      "' -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  httplib::SSLServer srv(cert.c_str(), key.c_str());
  ASSERT_TRUE(srv.is_valid());
  std::atomic<int> served{0};
  srv.Get("/v1/info", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(R"({"registration":""})", "application/json");
  });
  test::Serving serving;
  int port = serving.start(srv);
  ASSERT_GT(port, 0);

  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto c = sync_http_agent(
        "https://" + host + ":" + std::to_string(port), "tok",
        ClientOptions{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
    ASSERT_TRUE(c) << c.error();
    auto r = server_info(*c);
    ASSERT_FALSE(r) << host;
    EXPECT_TRUE(r.error().message.starts_with("No connection to the server: "))
        << r.error().message;
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("tok"), std::string::npos);
    EXPECT_EQ(r.error().status, 0);
  }
  EXPECT_EQ(served.load(), 0);
}

}  // namespace
}  // namespace vantle::sync
