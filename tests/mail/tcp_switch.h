#pragma once
// A loopback TCP forwarder that can be switched off: while off it accepts and
// closes at once (a server that is down), while on it relays every byte to
// the target port. Lets a test take a real server away and bring it back on
// the same port.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback.h"

namespace vantle::mail::test {

class TcpSwitch {
 public:
  TcpSwitch(std::uint16_t target, bool on);
  ~TcpSwitch();
  std::uint16_t port() const { return port_; }
  void set_on(bool on) { on_ = on; }
  int accepted() const { return accepted_; }

 private:
  void serve();
  std::uint16_t target_;
  std::atomic<bool> on_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  Socket listen_fd_ = kNoSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> relays_;
};

}  // namespace vantle::mail::test
