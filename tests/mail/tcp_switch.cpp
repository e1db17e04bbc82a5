/*
 * Forwards loopback TCP connections to a target port while the switch is on, and closes them on
 * arrival while it is off. One thread accepts and looks at the switch once for each connection;
 * each forwarded pair then gets its own relay thread, which closes both sockets. The shared stop
 * flag ends all of these loops.
 */
#include "tcp_switch.h"

#include <stdexcept>

namespace vantle::mail::test {

namespace {

void relay(Socket a, Socket b, const std::atomic<bool>& stop) {
  char buf[16384];
  const Socket s[2] = {a, b};
  while (!stop) {
    bool ready[2];
    if (!wait_readable(s, ready, 2, std::chrono::milliseconds(100))) continue;
    bool done = false;
    for (int k = 0; k < 2; ++k) {
      if (!ready[k]) continue;
      std::int64_t n = recv_some(s[k], buf, sizeof buf);
      if (n <= 0 || !send_all(s[1 - k], buf, static_cast<std::size_t>(n))) done = true;
    }
    if (done) break;
  }
  close_socket(a);
  close_socket(b);
}

}  // namespace

TcpSwitch::TcpSwitch(std::uint16_t target, bool on) : target_(target), on_(on) {
  listen_fd_ = listen_loopback(16, port_);
  if (listen_fd_ == kNoSocket) throw std::runtime_error("tcp switch: cannot listen");
  thread_ = std::thread([this] { serve(); });
}

TcpSwitch::~TcpSwitch() {
  stop_ = true;
  // The accepting thread goes first: once it has ended, no relay can be added while the list is
  // being joined.
  thread_.join();
  close_socket(listen_fd_);
  std::lock_guard lk(mu_);
  for (auto& t : relays_) t.join();
}

void TcpSwitch::serve() {
  while (!stop_) {
    Socket c = accept_within(listen_fd_, std::chrono::milliseconds(100));
    if (c == kNoSocket) continue;
    ++accepted_;
    if (!on_) {
      close_socket(c);
      continue;
    }
    Socket t = connect_loopback(target_);
    if (t == kNoSocket) {
      close_socket(c);
      continue;
    }
    std::lock_guard lk(mu_);
    relays_.emplace_back([c, t, this] { relay(c, t, stop_); });
  }
}

}  // namespace vantle::mail::test
