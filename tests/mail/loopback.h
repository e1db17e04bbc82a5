#pragma once
// Loopback TCP for the test servers, on BSD sockets or Winsock.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "util/net.h"

namespace vantle::mail::test {

using Socket = os::net::Socket;
using os::net::kNoSocket;

// A listening socket on 127.0.0.1; `port` receives the port it got.
Socket listen_loopback(int backlog, std::uint16_t& port);
// The next connection, or kNoSocket when none came within `wait`.
Socket accept_within(Socket listener, std::chrono::milliseconds wait);
// A blocking connection to 127.0.0.1:port, kNoSocket when refused.
Socket connect_loopback(std::uint16_t port);
// Waits until some of the sockets can be read (or the peer closed): one flag
// each; false when the time ran out or the wait failed.
bool wait_readable(const Socket* s, bool* ready, int count, std::chrono::milliseconds wait);
// Blocking send of every byte (no SIGPIPE); false when the peer went away.
bool send_all(Socket s, const char* data, std::size_t len);
// Up to `len` bytes: the count, 0 when the peer closed, negative on failure.
std::int64_t recv_some(Socket s, char* data, std::size_t len);
void close_socket(Socket s);

}  // namespace vantle::mail::test
