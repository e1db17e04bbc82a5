#pragma once
// A scripted IMAP server over TLS on a loopback port, for what a real server
// cannot be made to do: odd literals, stalls, broken answers, old TLS.
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace vantle::mail::test {

class FakeConn {
 public:
  FakeConn(SSL* ssl, Socket fd) : ssl_(ssl), fd_(fd) {}
  void send(const std::string& data);
  // One client line without CR LF; nothing when the client closed.
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Reads the next command line and returns its tag; records the line.
  std::string expect(const std::string& command_prefix);
  // The usual greeting, LOGIN and EXAMINE answers.
  void greet_login_examine(
      const std::string& uidvalidity_line = "* OK [UIDVALIDITY 42] UIDs valid\r\n");
  std::vector<std::string> received;  // every client line

 private:
  SSL* ssl_;
  Socket fd_;
  std::string buf_;
};

struct FakeTls {
  std::filesystem::path cert, key;
  int min_version = TLS1_2_VERSION;
  int max_version = 0;  // 0: the library's newest
};

class FakeImap {
 public:
  using Script = std::function<void(FakeConn&)>;
  // Serves the scripts in order, one per incoming connection.
  FakeImap(FakeTls tls, std::vector<Script> scripts);
  ~FakeImap();
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Stops after the script in progress and returns the first failed
  // expectation of any script, empty when all went well.
  std::string finish();

 private:
  void serve();
  FakeTls tls_;
  std::vector<Script> scripts_;
  Socket listen_fd_ = kNoSocket;
  std::uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::string failure_;
  std::thread thread_;
};

}  // namespace vantle::mail::test
