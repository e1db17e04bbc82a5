// Test builds only: a Unix socket that drives the program the way the page
// does. One JSON line in, one line out; {"subscribe":true} turns the
// connection into the stream of events the page receives.
#ifdef VANTLE_TEST_HOOKS
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <deque>

#include "platform/linux/backend.h"
#include "util/atomic_write.h"

namespace vantle::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(std::size_t(n));
  }
  return true;
}

// Lines keep the key order of the answers and events they carry.
std::string line_of(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

struct ControlSocket::Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
  bool closed = false;
};

Status ControlSocket::start(const std::string& path) {
  sockaddr_un addr{};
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
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      std::thread([this, c] { serve(c); }).detach();
    }
  }).detach();
  return {};
}

void ControlSocket::note_command(const std::string& cmd) {
  std::int64_t t = monotonic_ns();
  std::lock_guard lk(mu_);
  first_command_ns_.emplace(cmd, t);
}

void ControlSocket::broadcast(const std::string& event, const ordered_json& payload) {
  std::string line = line_of(ordered_json{{"event", event}, {"payload", payload}});
  std::lock_guard lk(mu_);
  for (auto& s : subs_) {
    std::lock_guard sl(s->mu);
    s->lines.push_back(line);
    s->cv.notify_one();
  }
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

void ControlSocket::serve(int fd) {
  std::string buf;
  char chunk[4096];
  auto next_line = [&](std::string& line) -> bool {
    while (true) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return true;
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(chunk, std::size_t(n));
    }
  };
  std::string line;
  while (next_line(line)) {
    if (line.empty()) continue;
    json req = json::parse(line, nullptr, false);
    if (!req.is_object()) {
      if (!write_all(fd, line_of(json{{"err", "expected one JSON object per line"}}))) break;
      continue;
    }
    if (req.value("subscribe", false) == true) {
      auto sub = std::make_shared<Subscriber>();
      {
        std::lock_guard lk(mu_);
        subs_.push_back(sub);
      }
      bool alive = write_all(fd, line_of(json{{"ok", nullptr}}));
      while (alive) {
        std::deque<std::string> out;
        {
          std::unique_lock sl(sub->mu);
          sub->cv.wait_for(sl, std::chrono::milliseconds(200), [&] { return !sub->lines.empty(); });
          out.swap(sub->lines);
        }
        for (auto& l : out)
          if (!(alive = write_all(fd, l))) break;
        pollfd p{fd, POLLIN, 0};
        if (alive && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLIN))) {
          ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) alive = false;
        }
      }
      std::lock_guard lk(mu_);
      std::erase(subs_, sub);
      break;
    }
    if (req.contains("js") && req["js"].is_string()) {
      auto done = std::make_shared<Handoff<Result<ordered_json>>>();
      std::string body = req["js"].get<std::string>();
      ui_.post([this, body, done] {
        view_.run_js(body, [done](Result<ordered_json> r) { done->set(std::move(r)); });
      });
      ordered_json answer;
      if (auto r = done->wait_for(std::chrono::seconds(30)); !r)
        answer = ordered_json{{"err", "no answer"}};
      else
        answer = *r ? ordered_json{{"ok", **r}} : ordered_json{{"err", r->error()}};
      if (!write_all(fd, line_of(answer))) break;
      continue;
    }
    if (req.contains("probe") && req["probe"].is_string()) {
      if (!write_all(fd, line_of(json{{"ok", probe(req["probe"].get<std::string>())}}))) break;
      continue;
    }
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
      if (!write_all(fd, line_of(json{{"err", "missing \"cmd\""}}))) break;
      continue;
    }
    std::string cmd = req["cmd"].get<std::string>();
    json args = req.contains("args") && !req["args"].is_null() ? req["args"] : json::object();
    auto done = std::make_shared<Handoff<Result<ordered_json>>>();
    ui_.post([this, cmd, args, done] {
      view_.handle_command(cmd, args, [done](Result<ordered_json> r) { done->set(std::move(r)); });
    });
    ordered_json answer;
    if (auto r = done->wait_for(std::chrono::minutes(5)); !r)
      answer = ordered_json{{"err", "no answer within 5 minutes"}};
    else
      answer = *r ? ordered_json{{"ok", **r}} : ordered_json{{"err", r->error()}};
    if (!write_all(fd, line_of(answer))) break;
  }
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
