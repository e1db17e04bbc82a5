// Certificate checks are always on: a service with a certificate this PC
// does not trust never sees the request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "support/serving.h"
#include "support/temp_dir.h"
#include "sync/client.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

// A loopback HTTPS service with a fresh self-signed certificate for
// localhost and 127.0.0.1.
class SyncClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
        key.string() + "' -out '" + cert.string() +
        "' -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
        "2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    srv = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    ASSERT_TRUE(srv->is_valid());
    srv->Get("/v1/info", [this](const httplib::Request&, httplib::Response& res) {
      ++served;
      res.set_content(R"({"registration":""})", "application/json");
    });
    port = serving.start(*srv);
    ASSERT_GT(port, 0);
  }
  Result<SyncClient> agent(const std::string& host) {
    return sync_http_agent(
        "https://" + host + ":" + std::to_string(port), "tok",
        ClientOptions{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
  }

  test::TempDir dir;
  std::filesystem::path key = dir / "key.pem", cert = dir / "cert.pem";
  std::atomic<int> served{0};
  std::unique_ptr<httplib::SSLServer> srv;
  int port = 0;
  test::Serving serving;
};

TEST_F(SyncClientTls, RefusesAServiceWithAnUntrustedCertificate) {
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto c = agent(host);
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

// A private certificate authority named by SSL_CERT_FILE is trusted, as the
// program's other HTTPS clients and OpenSSL itself read it.
TEST_F(SyncClientTls, TrustsTheCertificatesNamedBySslCertFile) {
  const char* before = std::getenv("SSL_CERT_FILE");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto c = agent("localhost");
  ASSERT_TRUE(c) << c.error();
  auto r = server_info(*c);
  if (saved)
    ::setenv("SSL_CERT_FILE", saved->c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(served.load(), 1);
}

}  // namespace
}  // namespace vantle::sync
