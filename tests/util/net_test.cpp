// Stream sockets through the OS layer against a loopback peer made with the
// system's own calls: connect, wait, send, receive, the peer's close, and the
// errors of a refused connection.
#include "util/net.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace std::string_literals;

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using PeerSocket = SOCKET;
void close_peer(PeerSocket s) {
  closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using PeerSocket = int;
void close_peer(PeerSocket s) {
  ::close(s);
}
#endif

namespace vantle::os::net {
namespace {

using namespace std::chrono_literals;

// A blocking listener on 127.0.0.1 at a free port.
struct Peer {
  PeerSocket listener;
  std::uint16_t port = 0;
  Peer() {
    // The layer starts Winsock on first use.
    EXPECT_TRUE(canonical_ip("127.0.0.1"));
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, which asks the system to pick a free one; getsockname
    // below reads the choice back.
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The system completes connections into this queue by itself, so a client on the same thread
    // can finish connecting before accept is called.
    EXPECT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~Peer() { close_peer(listener); }
};

// Starts a connection, waits up to five seconds for the socket to become writable, then reads the
// outcome with connect_result, because a failed connection also ends the wait. Gives kNoSocket if
// the address does not resolve; otherwise the caller closes the returned socket.
Socket connect_to(std::uint16_t port) {
  auto addresses = resolve("127.0.0.1", port, true);
  EXPECT_TRUE(addresses) << addresses.error();
  if (!addresses || addresses->empty()) return kNoSocket;
  Socket s = kNoSocket;
  int err = connect_start(addresses->front(), s);
  EXPECT_NE(s, kNoSocket) << error_text(err);
  if (err == kInProgress) {
    int wait_err = 0;
    EXPECT_EQ(wait(s, true, 5s, wait_err), Ready::Yes) << error_text(wait_err);
    err = connect_result(s);
  }
  EXPECT_EQ(err, 0) << error_text(err);
  return s;
}

// Collects bytes until at least want have arrived, since TCP may deliver one send in several
// parts. It gives back what it has if a wait fails, the peer closes or an error occurs, so callers
// compare the whole text. Up to 256 bytes are taken at a time, so the result can be longer than
// want.
std::string receive(Socket s, std::size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    int err = 0;
    if (wait(s, false, 5s, err) != Ready::Yes) break;
    bool again = false;
    auto n = recv(s, buf, sizeof buf, err, again);
    // With again set there was just nothing to read yet, and the loop goes back to waiting. Zero
    // without it is the peer's close, and a negative count is an error.
    if (n <= 0 && !again) break;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(Net, AddressTexts) {
  // The canonical text is lower case with the longest run of zeros shortened. "1.2.3" must be
  // refused although some system parsers take it as a short form of an IPv4 address.
  const struct {
    const char* text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"::1", "::1"},          {"0:0:0:0:0:0:0:1", "::1"},
      {"FE80::0:1", "fe80::1"},   {"1.2.3", std::nullopt}, {"256.1.1.1", std::nullopt},
      {"host", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_ip(c.text), c.canonical) << c.text;

  auto v4 = resolve("127.0.0.1", 143, true);
  ASSERT_TRUE(v4) << v4.error();
  ASSERT_EQ(v4->size(), 1u);
  auto v6 = resolve("::1", 993, true);
  ASSERT_TRUE(v6) << v6.error();
  // An IPv6 socket address structure is larger than an IPv4 one, so the longer bytes show that the
  // family was told apart.
  EXPECT_GT(v6->front().bytes.size(), v4->front().bytes.size());
  EXPECT_FALSE(resolve("localhost", 143, true)) << "a name is not looked up when numeric";
}

TEST(Net, ExchangeWithAPeerUntilItCloses) {
  Peer peer;
  Socket s = connect_to(peer.port);
  ASSERT_NE(s, kNoSocket);
  PeerSocket server = ::accept(peer.listener, nullptr, nullptr);

  // Nothing sent yet: the wait times out and a receive would block.
  int err = 0;
  EXPECT_EQ(wait(s, false, 50ms, err), Ready::TimedOut);
  char one;
  bool again = false;
  EXPECT_EQ(recv(s, &one, 1, err, again), -1);
  EXPECT_TRUE(again) << error_text(err);

  // The s suffix keeps all 17 bytes; as a plain C string the text would end after 13, at the NUL.
  // CR LF and 0x1A are there to show that nothing is translated or cut.
  const std::string greeting = "* OK ready\r\n\x1A\0end"s;
  ASSERT_EQ(::send(server, greeting.data(), static_cast<int>(greeting.size()), 0),
            static_cast<int>(greeting.size()));
  EXPECT_EQ(receive(s, greeting.size()), greeting);

  const std::string command = "a1 LOGOUT\r\n";
  EXPECT_EQ(send(s, command.data(), command.size(), err, again),
            static_cast<std::int64_t>(command.size()));
  char buf[64];
  const auto n = ::recv(server, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), command);

  close_peer(server);
  // A close by the peer makes the socket readable, so the wait answers Yes and not TimedOut; the
  // zero from recv then tells the close from data.
  ASSERT_EQ(wait(s, false, 5s, err), Ready::Yes);
  EXPECT_EQ(recv(s, buf, sizeof buf, err, again), 0) << "the peer's close reads as the end";
  close(s);
}

TEST(Net, ARefusedConnectionIsAnError) {
  std::uint16_t port;
  {
    Peer closed;  // a port that was free a moment ago and has no listener now
    port = closed.port;
  }
  auto addresses = resolve("127.0.0.1", port, true);
  ASSERT_TRUE(addresses);
  Socket s = kNoSocket;
  int err = connect_start(addresses->front(), s);
  ASSERT_NE(s, kNoSocket);
  // A refusal can be reported by connect_start itself or only after the wait, so both ways lead to
  // the same err.
  if (err == kInProgress) {
    int wait_err = 0;
    if (wait(s, true, 5s, wait_err) == Ready::Yes) err = connect_result(s);
  }
  EXPECT_NE(err, 0);
  // If the wait timed out, err would still be kInProgress. That is not zero either, so the check
  // above would accept it without this one.
  EXPECT_NE(err, kInProgress);
  EXPECT_NE(error_text(err).find("(os error "), std::string::npos) << error_text(err);
  close(s);
}

}  // namespace
}  // namespace vantle::os::net
