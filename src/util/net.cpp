/*
 * Turns a host and port into socket addresses, opens non-blocking connections to them, moves bytes
 * and puts error codes into words, with Winsock and POSIX behind the same signatures. An Address
 * from resolve goes to connect_start; when that answers kInProgress, the caller uses wait for
 * writability and then connect_result for the outcome. After that send and recv run until
 * would_block leads back to wait. The caller owns the socket and ends it with close.
 */
#include "util/net.h"

#include <cerrno>
#include <cstring>

#include "util/os.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vantle::os::net {

namespace {

#ifdef _WIN32
// Winsock calls fail until WSAStartup has run in the process. resolve, canonical_ip and
// connect_start can each be the first call, so they start it; functions that take a socket rely on
// connect_start having done so.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
using Length = int;
int last_error() {
  return WSAGetLastError();
}
SOCKET raw(Socket s) {
  return static_cast<SOCKET>(s);
}
#else
void start_winsock() {}
using Length = socklen_t;
int last_error() {
  return errno;
}
int raw(Socket s) {
  return static_cast<int>(s);
}
#endif

// Poll reads a negative timeout as no limit, so the value is clamped: -5 ms becomes 0, an
// immediate check, and a limit above 1 << 30 ms (about 12 days) is cut to that, after which wait
// reports TimedOut early.
int wait_limit(std::chrono::milliseconds limit) {
  return static_cast<int>(std::min<long long>(std::max<long long>(limit.count(), 0), 1 << 30));
}

}  // namespace

Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port, bool numeric) {
  start_winsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found); rc != 0) {
#ifdef _WIN32
    return fail(error_text(rc));
#else
    // EAI_SYSTEM means the cause is in errno; the other codes have their own numbering, which
    // gai_strerror reads.
    return fail(rc == EAI_SYSTEM ? error_text(errno) : std::string(gai_strerror(rc)));
#endif
  }
  // The sockaddr bytes are copied out because freeaddrinfo releases the whole list. Their count
  // becomes the address length in connect_start.
  std::vector<Address> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const auto* p = reinterpret_cast<const unsigned char*>(a->ai_addr);
    out.push_back(Address{a->ai_family, a->ai_socktype, a->ai_protocol,
                          std::vector<unsigned char>(p, p + a->ai_addrlen)});
  }
  freeaddrinfo(found);
  return out;
}

std::optional<std::string> canonical_ip(const std::string& s) {
  start_winsock();
  char buf[INET6_ADDRSTRLEN];
  unsigned char addr[16];
  // Printing the parsed bytes gives one spelling per address: "0:0:0:0:0:0:0:1" comes back as
  // "::1". Both buffers are sized for IPv6, so IPv4 fits as well.
  if (inet_pton(AF_INET, s.c_str(), addr) == 1 && inet_ntop(AF_INET, addr, buf, sizeof buf))
    return std::string(buf);
  if (inet_pton(AF_INET6, s.c_str(), addr) == 1 && inet_ntop(AF_INET6, addr, buf, sizeof buf))
    return std::string(buf);
  return std::nullopt;
}

int connect_start(const Address& a, Socket& out) {
  start_winsock();
  // Set before anything can fail, so out can be passed to close on every path. An error after the
  // socket is made leaves it in out for the caller to close.
  out = kNoSocket;
#ifdef _WIN32
  SOCKET s = WSASocketW(a.family, a.socktype, a.protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  out = static_cast<Socket>(s);
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return last_error();
  if (::connect(s, reinterpret_cast<const sockaddr*>(a.bytes.data()),
                static_cast<Length>(a.bytes.size())) == 0)
    return 0;
  const int err = last_error();
  return err == WSAEWOULDBLOCK ? kInProgress : err;
#else
  // Both flags are set at creation, so no other thread can fork and exec before close-on-exec is
  // in place.
  int fd = ::socket(a.family, a.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
  if (fd < 0) return errno;
  out = fd;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(a.bytes.data()),
                static_cast<Length>(a.bytes.size())) == 0)
    return 0;
  return errno == EINPROGRESS ? kInProgress : errno;
#endif
}

int connect_result(Socket s) {
  int err = 0;
  Length len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call would answer 0 for a failed connection.
  if (getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    return last_error();
  return err;
}

Ready wait(Socket s, bool for_write, std::chrono::milliseconds limit, int& error) {
#ifdef _WIN32
  WSAPOLLFD p{raw(s), static_cast<SHORT>(for_write ? POLLOUT : POLLIN), 0};
  const int r = WSAPoll(&p, 1, wait_limit(limit));
#else
  pollfd p{raw(s), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  const int r = ::poll(&p, 1, wait_limit(limit));
#endif
  // The returned events are not looked at: an error or hang-up also counts as Yes and shows in the
  // next recv, send or connect_result.
  if (r > 0) return Ready::Yes;
  if (r == 0) return Ready::TimedOut;
  error = last_error();
#ifdef _WIN32
  if (error == WSAEINTR) return Ready::Interrupted;
#else
  if (error == EINTR) return Ready::Interrupted;
#endif
  return Ready::Failed;
}

std::int64_t send(Socket s, const char* data, std::size_t len, int& error, bool& would_block) {
  would_block = false;
#ifdef _WIN32
  // Winsock takes an int length, so a 3 GiB buffer goes out at most 1 GiB per call; the caller
  // goes on from the returned count.
  const int n = ::send(raw(s), data, static_cast<int>(std::min<std::size_t>(len, 1 << 30)), 0);
  if (n < 0) {
    error = last_error();
    would_block = error == WSAEWOULDBLOCK || error == WSAEINTR;
  }
#else
  const ssize_t n = ::send(raw(s), data, len, MSG_NOSIGNAL);
  if (n < 0) {
    error = errno;
    would_block = error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
  }
#endif
  return n;
}

std::int64_t recv(Socket s, char* data, std::size_t len, int& error, bool& would_block) {
  would_block = false;
#ifdef _WIN32
  const int n = ::recv(raw(s), data, static_cast<int>(std::min<std::size_t>(len, 1 << 30)), 0);
  if (n < 0) {
    error = last_error();
    would_block = error == WSAEWOULDBLOCK || error == WSAEINTR;
  }
#else
  const ssize_t n = ::recv(raw(s), data, len, 0);
  if (n < 0) {
    error = errno;
    would_block = error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
  }
#endif
  return n;
}

void close(Socket s) {
  if (s == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(raw(s));
#else
  ::close(raw(s));
#endif
}

std::string error_text(int error) {
#ifdef _WIN32
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n) {
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    if (len > 0)
      WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
  }
  if (buf) LocalFree(buf);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(error) + ")";
#else
  // The qualifier matters: a plain error_text would find this function again and recurse without
  // end.
  return os::error_text(error);
#endif
}

int timed_out_error() {
#ifdef _WIN32
  return WSAETIMEDOUT;
#else
  return ETIMEDOUT;
#endif
}

int io_error() {
#ifdef _WIN32
  return WSAENOTCONN;
#else
  return EIO;
#endif
}

std::vector<std::string> trusted_root_certificates() {
  std::vector<std::string> out;
#ifdef _WIN32
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return out;
  PCCERT_CONTEXT cert = nullptr;
  // Passing the previous context back frees it, so a loop that runs to the end leaves none to
  // release; leaving it early would need a CertFreeCertificateContext.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
    if (cert->dwCertEncodingType & X509_ASN_ENCODING)
      out.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  CertCloseStore(store, 0);
#endif
  return out;
}

}  // namespace vantle::os::net
