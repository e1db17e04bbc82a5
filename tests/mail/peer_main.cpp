// The mail test peer: a Linux program that starts and feeds dovecot (the
// harness's own code) for the Windows build of the suites, which run under
// Wine and cannot start or wait for a Linux program themselves.
//   mail_test_peer <port file> <CA cache folder>
// It listens on a free loopback port, writes the port into the file, and
// answers only requests that carry the token in VANTLE_MAIL_PEER_TOKEN. One
// request a connection, one at a time:
//   in:  <token> LF <verb and words> LF <body length> LF <body>
//   out: ok|err LF <body length> LF <body>
// SIGTERM stops every dovecot it started.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "harness.h"

using namespace vantle::mail::test;

namespace {

volatile std::sig_atomic_t stopping = 0;

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool read_line(int fd, std::string& out) {
  out.clear();
  char c;
  while (read_exact(fd, &c, 1)) {
    if (c == '\n') return true;
    if (out.size() > 4096) return false;
    out += c;
  }
  return false;
}

void answer(int fd, bool ok, const std::string& body) {
  std::string out = (ok ? "ok\n" : "err\n") + std::to_string(body.size()) + "\n" + body;
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t w = ::send(fd, p, left, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

struct Peer {
  std::filesystem::path cache;
  std::unique_ptr<TestCa> ca;
  std::map<std::string, std::unique_ptr<Dovecot>> servers;
  unsigned next = 0;

  const TestCa& test_ca() {
    if (!ca) ca = std::make_unique<TestCa>(cache);
    return *ca;
  }
  Dovecot& server(const std::string& id) {
    auto it = servers.find(id);
    if (it == servers.end()) throw std::runtime_error("no server " + id);
    return *it->second;
  }

  // The answer's body; a failure throws.
  std::string handle(const std::string& verb_line, const std::string& body) {
    std::istringstream words(verb_line);
    std::string verb, id, user;
    words >> verb;
    if (verb == "ca") return test_ca().dir.string();
    if (verb == "start") {
      int self_signed = 0;
      words >> self_signed;
      std::vector<MailUser> users;
      // One user a line: the name, a space, the password (spaces and all).
      std::istringstream lines(body);
      std::string line;
      while (std::getline(lines, line)) {
        std::size_t sp = line.find(' ');
        if (sp != std::string::npos) users.push_back({line.substr(0, sp), line.substr(sp + 1)});
      }
      id = std::to_string(++next);
      servers[id] = std::make_unique<Dovecot>(test_ca(), users, self_signed != 0);
      return id + " " + std::to_string(servers[id]->port());
    }
    words >> id;
    if (verb == "stop") {
      servers.erase(id);
      return "";
    }
    if (verb == "log") return server(id).log();
    words >> user;
    if (verb == "add") {
      int seen = 0;
      words >> seen;
      server(id).add_message(body, seen != 0, user);
      return "";
    }
    if (verb == "deliver") {
      server(id).deliver(body, user);
      return "";
    }
    throw std::runtime_error("unknown request " + verb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* token = std::getenv("VANTLE_MAIL_PEER_TOKEN");
  if (argc != 3 || !token || std::string(token).size() < 16) {
    std::fprintf(stderr, "usage: VANTLE_MAIL_PEER_TOKEN=<secret> %s <port file> <CA cache>\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGTERM, [](int) { stopping = 1; });
  std::signal(SIGINT, [](int) { stopping = 1; });
  std::signal(SIGPIPE, SIG_IGN);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("mail_test_peer: listen");
    return 1;
  }
  write_text(argv[1], std::to_string(ntohs(a.sin_port)) + "\n");

  Peer peer;
  peer.cache = argv[2];
  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string got_token, verb_line, size_line, body;
    bool ok = read_line(c, got_token) && read_line(c, verb_line) && read_line(c, size_line);
    if (ok && got_token == token) {
      std::size_t size = std::strtoull(size_line.c_str(), nullptr, 10);
      body.resize(size);
      if (read_exact(c, body.data(), size)) {
        try {
          answer(c, true, peer.handle(verb_line, body));
        } catch (const std::exception& e) {
          answer(c, false, e.what());
        }
      }
    }
    ::close(c);
  }
  return 0;  // the servers stop with `peer`
}
