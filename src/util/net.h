#pragma once
// Stream sockets for the core: BSD sockets on Linux, Winsock on Windows
// (started once on first use). Error codes are the system's own (errno,
// or a WSA code) and read through error_text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantle::os::net {

// A socket handle; kNoSocket when there is none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// One address of a resolved host, ready for connect_start.
struct Address {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::vector<unsigned char> bytes;  // the sockaddr
};

// A host and port's stream addresses, in the resolver's order. `numeric`:
// only an address literal is accepted (no lookup). The error is the
// resolver's text.
Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port, bool numeric);

// An address literal in its canonical text ("127.0.0.1", "::1"), or nothing.
std::optional<std::string> canonical_ip(const std::string& text);

// A non-blocking socket, not inherited by children, connecting to `a`:
// 0 when connected, kInProgress while it goes on (see connect_result), else
// the error. `out` holds the socket whenever one was made.
inline constexpr int kInProgress = -1;
int connect_start(const Address& a, Socket& out);
// The outcome of a connection that was in progress once the socket is writable.
int connect_result(Socket s);

enum class Ready { Yes, TimedOut, Interrupted, Failed };
// Waits until the socket can be read (or written); the error is set on Failed.
// Interrupted: a signal came first; wait again for what is left.
Ready wait(Socket s, bool for_write, std::chrono::milliseconds limit, int& error);

// Sends or receives up to `len` bytes: the count (0 from recv: the peer
// closed), or -1 with `error` set; `would_block` when the call should be
// retried once the socket is ready. Never raises SIGPIPE.
std::int64_t send(Socket s, const char* data, std::size_t len, int& error, bool& would_block);
std::int64_t recv(Socket s, char* data, std::size_t len, int& error, bool& would_block);

void close(Socket s);

// "<text> (os error N)".
std::string error_text(int error);
// The error a connection that did not finish in time reports.
int timed_out_error();
// A socket error for a failed wait.
int io_error();

// The system's trusted root certificates (DER), for a TLS library that does
// not read them itself: the "ROOT" store on Windows. Empty on Linux, where
// OpenSSL reads the system's certificate folder.
std::vector<std::string> trusted_root_certificates();

}  // namespace vantle::os::net
