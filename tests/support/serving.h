#pragma once
#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace vantle::test {

// Runs a cpp-httplib server (plain or TLS) on a free loopback port and its
// own thread, from start() until stop() or destruction. Routes are set before
// start(); declare this last, so it stops before whatever the routes use goes.
class Serving {
 public:
  Serving() = default;
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() { stop(); }

  // The port, or 0 when no loopback port could be bound.
  int start(httplib::Server& server) {
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return port_ = 0;
    server_ = &server;
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and join() would hang.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }

  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantle::test
