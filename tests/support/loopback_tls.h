#pragma once
// A self-signed certificate for localhost and 127.0.0.1, made once per test
// program, for loopback HTTPS servers (httplib::SSLServer). Asking for it
// names it in SSL_CERT_FILE, which the program's HTTPS clients trust.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace vantle::test {

struct LoopbackCert {
  LoopbackCert() {
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
        key.string() + "' -out '" + cert.string() +
        "' -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
        "2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }
  TempDir dir;
  std::filesystem::path key = dir / "key.pem", cert = dir / "cert.pem";
};

inline const LoopbackCert& loopback_cert() {
  static LoopbackCert c;
  ::setenv("SSL_CERT_FILE", c.cert.c_str(), 1);
  return c;
}

}  // namespace vantle::test
