#include "tcp_switch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantle::mail::test {

namespace {

void relay(int a, int b, const std::atomic<bool>& stop) {
  char buf[16384];
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stop) {
    if (::poll(p, 2, 100) < 0) break;
    bool done = false;
    for (int k = 0; k < 2; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[k].fd, buf, sizeof buf, 0);
      if (n <= 0 || ::send(p[1 - k].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
        done = true;
    }
    if (done) break;
  }
  ::close(a);
  ::close(b);
}

}  // namespace

TcpSwitch::TcpSwitch(std::uint16_t target, bool on) : target_(target), on_(on) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("tcp switch: cannot listen");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TcpSwitch::~TcpSwitch() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
  std::lock_guard lk(mu_);
  for (auto& t : relays_) t.join();
}

void TcpSwitch::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++accepted_;
    if (!on_) {
      ::close(c);
      continue;
    }
    int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(target_);
    if (::connect(t, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(t);
      ::close(c);
      continue;
    }
    std::lock_guard lk(mu_);
    relays_.emplace_back([c, t, this] { relay(c, t, stop_); });
  }
}

}  // namespace vantle::mail::test
