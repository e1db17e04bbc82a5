// What the peers' two homes share: scratch folders, files and the CA's names.
#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantle::mail::test {

namespace fs = std::filesystem;

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; whatever
  // could not be removed stays on disk.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A missing or unreadable file gives an empty string, not an error. Dovecot::start leans on this
// when it reads logs that may not exist yet.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void TestCa::use_dir(const fs::path& d) {
  dir = d;
  ca = d / "ca.pem";
  other_ca = d / "other-ca.pem";
  server_cert = d / "server.pem";
  server_key = d / "server.key";
  wrong_cert = d / "wrong.pem";
  wrong_key = d / "wrong.key";
  self_cert = d / "self.pem";
  self_key = d / "self.key";
}

void TestCa::trust() const {
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  // Nothing here creates "none", so OpenSSL finds no further roots through the directory setting.
  setenv("SSL_CERT_DIR", (dir / "none").c_str(), 1);
}

void TestCa::trust_other() const {
  setenv("SSL_CERT_FILE", other_ca.c_str(), 1);
  setenv("SSL_CERT_DIR", (dir / "none").c_str(), 1);
}

}  // namespace vantle::mail::test
