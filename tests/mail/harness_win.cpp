// The peers on Windows: every step is the mail test peer's (peer_main.cpp),
// which runs the Linux harness beside Wine; tests/mail/with_peer puts its
// port and token in VANTLE_MAIL_PEER and VANTLE_MAIL_PEER_TOKEN.
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "harness.h"
#include "loopback.h"
#include "util/os.h"

namespace vantle::mail::test {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  auto v = os::get_env(name);
  if (!v || v->empty())
    throw std::runtime_error(std::string(name) +
                             " is unset: run the suite under tests/mail/with_peer");
  return *v;
}

bool read_exact(Socket s, char* p, std::size_t n) {
  while (n > 0) {
    std::int64_t r = recv_some(s, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::string read_line(Socket s) {
  std::string out;
  char c;
  while (read_exact(s, &c, 1) && c != '\n') out += c;
  return out;
}

// One request to the peer; its answer, or its failure thrown.
std::string ask(const std::string& verb_line, const std::string& body = "") {
  auto port = static_cast<std::uint16_t>(std::stoi(env("VANTLE_MAIL_PEER")));
  Socket s = connect_loopback(port);
  if (s == kNoSocket) throw std::runtime_error("the mail test peer does not answer");
  std::string request = env("VANTLE_MAIL_PEER_TOKEN") + "\n" + verb_line + "\n" +
                        std::to_string(body.size()) + "\n" + body;
  std::string status, answer;
  if (send_all(s, request.data(), request.size())) {
    status = read_line(s);
    answer.resize(std::strtoull(read_line(s).c_str(), nullptr, 10));
    if (!read_exact(s, answer.data(), answer.size())) status.clear();
  }
  close_socket(s);
  if (status != "ok")
    throw std::runtime_error("mail test peer, " + verb_line + ": " +
                             (status.empty() ? std::string("no answer") : answer));
  return answer;
}

}  // namespace

// Every folder is the peer's: none is made here.
ScratchDir::ScratchDir() = default;

// The peer's folders are seen through Wine's drive for the Linux root.
TestCa::TestCa(const fs::path&) {
  use_dir(os::path_from_utf8("Z:" + ask("ca")));
}

Dovecot::Dovecot(const TestCa&, std::vector<MailUser> users, bool self_signed) {
  std::string lines;
  for (const MailUser& u : users) lines += u.name + " " + u.password + "\n";
  std::istringstream answer(ask(std::string("start ") + (self_signed ? "1" : "0"), lines));
  unsigned port = 0;
  answer >> id_ >> port;
  port_ = static_cast<std::uint16_t>(port);
}

Dovecot::~Dovecot() {
  try {
    ask("stop " + id_);
  } catch (const std::exception&) {
    // The peer stops what is left when the suite ends.
  }
}

void Dovecot::add_message(const std::string& raw, bool seen, const std::string& user) {
  ask("add " + id_ + " " + user + " " + (seen ? "1" : "0"), raw);
}

void Dovecot::deliver(const std::string& raw, const std::string& user) {
  ask("deliver " + id_ + " " + user, raw);
}

std::string Dovecot::log() const {
  return ask("log " + id_);
}

}  // namespace vantle::mail::test
