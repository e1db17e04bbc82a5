// Test builds only: a Unix socket that drives the program the way the page
// does. One JSON line in, one line out; {"subscribe":true} turns the
// connection into the stream of events the page receives.
#ifdef VANTLE_TEST_HOOKS
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>

#include "platform/linux/backend.h"
#include "util/atomic_write.h"

namespace vantle::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Nanoseconds since an arbitrary start, unaffected by changes to the wall clock. Seconds are
// widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One client of the socket.
class SocketConnection final : public platform::ControlConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  // Appends what one recv delivers, at most 4096 bytes, so a call may end in the middle of a line
  // or hold several. End of stream and errors both give false and leave buf as it was.
  bool read_some(std::string& buf) override {
    char chunk[4096];
    while (true) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(chunk, std::size_t(n));
      return true;
    }
  }
  bool write_all(std::string_view s) override {
    while (!s.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
      // end the whole process. The kernel may take only part: if 4 of 10 bytes go out, the loop
      // sends the other 6.
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      s.remove_prefix(std::size_t(n));
    }
    return true;
  }
  // Asks without waiting. Readable can mean data or end of stream, and only a recv tells them
  // apart: 0 is a closed peer. Bytes it finds are taken off the socket and dropped, so call it
  // only when further input no longer matters.
  bool peer_gone() override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLIN))) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
  }

 private:
  int fd_;
};

}  // namespace

Status ControlSocket::start(const std::string& path) {
  sockaddr_un addr{};
  // The path must leave room for a final zero byte: the copy below leaves it out and relies on
  // addr being zeroed.
  if (path.size() >= sizeof(addr.sun_path)) return fail(path + ": the socket path is too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_error_text(errno));
  ::unlink(path.c_str());
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  // The mode of a socket file follows the socket inode on Linux: 0600 from the start.
  ::fchmod(fd, 0600);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(path + ": " + system_error_text(e));
  }
  listen_fd_ = fd;
  std::thread([this] {
    while (true) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel recorded these credentials when the client connected. A client running as
      // another user is closed without an answer.
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      std::thread([this, c] { serve(c); }).detach();
    }
  }).detach();
  return {};
}

// The time is taken before the lock, so waiting for it does not shift the value. A later use of
// the same command leaves the first time in place.
void ControlSocket::note_command(const std::string& cmd) {
  std::int64_t t = monotonic_ns();
  std::lock_guard lk(mu_);
  first_command_ns_.emplace(cmd, t);
}

void ControlSocket::broadcast(const std::string& event, const ordered_json& payload) {
  hub_.broadcast(event, payload);
}

json ControlSocket::probe(const std::string& what) {
  if (what == "page") {
    std::lock_guard lk(mu_);
    json first = json::object();
    for (auto& [k, v] : first_command_ns_) first[k] = v;
    return json{{"pid", ::getpid()}, {"firstCommandNs", first}};
  }
  if (what == "hotkeys") return keys_.delivered();
  return nullptr;
}

// Blocks for the whole life of the connection: c and hooks live on this stack, and the descriptor
// is closed only after the hub returns.
void ControlSocket::serve(int fd) {
  SocketConnection c(fd);
  platform::ControlHub::Hooks hooks;
  hooks.command = [this](const std::string& cmd, const json& args, platform::WebView::Reply r) {
    // The command is copied into the closure because it runs later on the UI loop, after the
    // references passed in may have ended.
    ui_.post([this, cmd, args, r = std::move(r)] { view_.handle_command(cmd, args, r); });
  };
  hooks.script = [this](const std::string& body, platform::WebView::Reply r) {
    ui_.post([this, body, r = std::move(r)] { view_.run_js(body, r); });
  };
  hooks.probe = [this](const std::string& what) { return probe(what); };
  hub_.serve(c, hooks);
  ::close(fd);
}

}  // namespace vantle::shell
#else
#include "platform/linux/backend.h"

// Without the test hooks no socket is ever created; these keep the web view's calls linkable.
namespace vantle::shell {
void ControlSocket::note_command(const std::string&) {}
void ControlSocket::broadcast(const std::string&, const nlohmann::ordered_json&) {}
}  // namespace vantle::shell
#endif
