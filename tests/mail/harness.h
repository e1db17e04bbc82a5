#pragma once
// Test peers for the mail suites: a throw-away CA made with the openssl
// command, and dovecot on a free loopback port, started and stopped by PID.
// The Windows build of the suites asks the mail test peer (peer_main.cpp, a
// Linux program beside Wine) to do the same with this very code.
#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef MAIL_TEST_CA_CACHE
#define MAIL_TEST_CA_CACHE ""
#endif

namespace vantle::mail::test {

// A temporary folder removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);
#ifndef _WIN32
// Runs a command line through the shell; the exit status.
int run_shell(const std::string& command);
#endif

// Certificates (PEM) for the test peers. Keys are EC P-256. They are made
// once into `cache` (shared by parallel test processes under a file lock,
// renewed daily), or into a temporary folder when no cache is given.
struct TestCa {
  explicit TestCa(const std::filesystem::path& cache = MAIL_TEST_CA_CACHE);
  ScratchDir scratch;
  std::filesystem::path dir;
  std::filesystem::path ca;           // the trusted test CA
  std::filesystem::path server_cert;  // localhost, 127.0.0.1, ::1; signed by the CA
  std::filesystem::path server_key;
  std::filesystem::path wrong_cert;  // wrong.test only; signed by the CA
  std::filesystem::path wrong_key;
  std::filesystem::path self_cert;  // localhost, 127.0.0.1; self-signed
  std::filesystem::path self_key;
  std::filesystem::path other_ca;  // an unrelated CA: a trust store that trusts none of the servers

  // Makes this process trust only the test CA (or only other_ca); on
  // Windows the system's roots stay trusted beside it.
  void trust() const;
  void trust_other() const;

 private:
  void use_dir(const std::filesystem::path& d);
};

struct MailUser {
  std::string name;
  std::string password;
};

class Dovecot {
 public:
  // Starts dovecot on 127.0.0.1 with a fresh maildir per user.
  explicit Dovecot(const TestCa& ca, std::vector<MailUser> users = {{"tester", "secret"}},
                   bool self_signed = false);
  ~Dovecot();  // kills dovecot's process group by its PID
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  std::uint16_t port() const { return port_; }
  // Writes a message file straight into the maildir (new/ = unread, cur/…:2,S = read).
  void add_message(const std::string& raw, bool seen = false, const std::string& user = "tester");
  // Delivers through "doveadm save", as a running server would see new mail.
  void deliver(const std::string& raw, const std::string& user = "tester");
  std::string log() const;

 private:
  std::uint16_t port_ = 0;
#ifdef _WIN32
  std::string id_;  // the peer's name for this server
#else
  void start();
  ScratchDir dir_;
  std::filesystem::path conf_;
  std::vector<MailUser> users_;
  pid_t pid_ = -1;
  unsigned counter_ = 0;
  uid_t mail_uid_;
  gid_t mail_gid_;
#endif
};

}  // namespace vantle::mail::test
