#include "loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <vector>

namespace vantle::mail::test {

namespace {

#ifdef _WIN32
using Raw = SOCKET;
using Length = int;
using PollFd = WSAPOLLFD;
// Winsock must be started before the first socket call; call_once makes this hold across threads.
// The functions that create sockets call it first.
void start() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
int poll_sockets(PollFd* p, std::size_t n, int ms) {
  return WSAPoll(p, static_cast<ULONG>(n), ms);
}
constexpr int kNoSignal = 0;
constexpr int kStream = SOCK_STREAM;
Raw accept_one(Raw fd) {
  return ::accept(fd, nullptr, nullptr);
}
#else
using Raw = int;
using Length = socklen_t;
using PollFd = pollfd;
void start() {}
int poll_sockets(PollFd* p, std::size_t n, int ms) {
  return ::poll(p, n, ms);
}
// Writing to a peer that has closed then fails with an error, where SIGPIPE would end the test
// process.
constexpr int kNoSignal = MSG_NOSIGNAL;
// Not inherited by the dovecot the tests start.
constexpr int kStream = SOCK_STREAM | SOCK_CLOEXEC;
// An accepted socket does not take close-on-exec from its listener, so the flag is passed again.
Raw accept_one(Raw fd) {
  return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

Raw raw(Socket s) {
  return static_cast<Raw>(s);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

// Port 0 lets the kernel pick. `port` is set only on success, once the socket is already
// listening, so a client may connect as soon as it knows the number.
Socket listen_loopback(int backlog, std::uint16_t& port) {
  start();
  Raw fd = ::socket(AF_INET, kStream, 0);
  sockaddr_in a = loopback(0);
  Length len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close_socket(static_cast<Socket>(fd));
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return static_cast<Socket>(fd);
}

// A timeout and a failed accept both give kNoSocket.
Socket accept_within(Socket listener, std::chrono::milliseconds wait) {
  bool ready = false;
  if (!wait_readable(&listener, &ready, 1, wait)) return kNoSocket;
  Raw c = accept_one(raw(listener));
#ifdef _WIN32
  if (c == INVALID_SOCKET) return kNoSocket;
#else
  if (c < 0) return kNoSocket;
#endif
  return static_cast<Socket>(c);
}

Socket connect_loopback(std::uint16_t port) {
  start();
  Raw fd = ::socket(AF_INET, kStream, 0);
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close_socket(static_cast<Socket>(fd));
    return kNoSocket;
  }
  return static_cast<Socket>(fd);
}

bool wait_readable(const Socket* s, bool* ready, int count, std::chrono::milliseconds wait) {
  std::vector<PollFd> p(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    p[k].fd = raw(s[k]);
    p[k].events = POLLIN;
    p[k].revents = 0;
  }
  int n = poll_sockets(p.data(), p.size(), static_cast<int>(wait.count()));
  // A hang-up or error counts as ready too, so that the next read reports it. After a timeout or a
  // failed poll every flag is false.
  for (int k = 0; k < count; ++k) ready[k] = n > 0 && (p[k].revents & (POLLIN | POLLHUP | POLLERR));
  return n > 0;
}

// send may take only part of the data, so the loop goes on from where it stopped. Chunks are
// capped at 1 MiB because Winsock takes an int length: 2.5 MiB needs at least three calls.
bool send_all(Socket s, const char* data, std::size_t len) {
  while (len > 0) {
    int chunk = static_cast<int>(len > (1u << 20) ? (1u << 20) : len);
    auto n = ::send(raw(s), data, chunk, kNoSignal);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// May return fewer bytes than asked for; 0 means the peer has closed and a negative value is an
// error.
std::int64_t recv_some(Socket s, char* data, std::size_t len) {
  int chunk = static_cast<int>(len > (1u << 20) ? (1u << 20) : len);
  return ::recv(raw(s), data, chunk, 0);
}

void close_socket(Socket s) {
  os::net::close(s);
}

}  // namespace vantle::mail::test
