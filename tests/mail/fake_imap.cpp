/*
 * Plays the server side of IMAP over TLS from C++ callbacks, on one background thread. The
 * constructor prepares the TLS context and a loopback port and then starts the thread, which
 * accepts one client per script and hands the script a connection to send and expect lines on. A
 * broken expectation is thrown as an exception, ends that script and is kept as text. Tests call
 * finish() to stop the thread and get the first such text; connections are served strictly one
 * after another.
 */
#include "fake_imap.h"

#include <openssl/err.h>

#include <csignal>
#include <stdexcept>

namespace vantle::mail::test {

namespace {
// Thrown by the connection helpers to leave a script at once; serve() catches it and keeps its
// message.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace

void FakeConn::send(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) throw ScriptError("client went away while sending");
    done += static_cast<std::size_t>(n);
  }
}

// Bytes after the first line stay in buf_ for the next call, so two commands that arrive together
// come out one by one. A timeout gives nothing, just as a closed connection does, and the wait
// starts anew for each read.
std::optional<std::string> FakeConn::line(std::chrono::milliseconds wait) {
  while (true) {
    std::size_t eol = buf_.find("\r\n");
    if (eol != std::string::npos) {
      std::string l = buf_.substr(0, eol);
      buf_.erase(0, eol + 2);
      received.push_back(l);
      return l;
    }
    bool ready = false;
    // Bytes that OpenSSL has already decrypted no longer make the socket readable, so waiting on
    // it then could stall with data at hand.
    if (SSL_pending(ssl_) == 0 && !wait_readable(&fd_, &ready, 1, wait)) return std::nullopt;
    char tmp[4096];
    int n = SSL_read(ssl_, tmp, sizeof tmp);
    if (n <= 0) return std::nullopt;
    buf_.append(tmp, static_cast<std::size_t>(n));
  }
}

std::string FakeConn::expect(const std::string& command_prefix) {
  auto l = line();
  if (!l) throw ScriptError("expected \"" + command_prefix + "\", the client sent nothing");
  std::size_t sp = l->find(' ');
  std::string tag = l->substr(0, sp);
  std::string rest = sp == std::string::npos ? "" : l->substr(sp + 1);
  // Only the start of the command is compared: "a1 LOGIN x y" matches LOGIN and returns "a1",
  // which the script must repeat in its answer.
  if (rest.compare(0, command_prefix.size(), command_prefix) != 0)
    throw ScriptError("expected \"" + command_prefix + "\", got \"" + rest + "\"");
  return tag;
}

void FakeConn::greet_login_examine(const std::string& uidvalidity_line) {
  send("* OK fake ready\r\n");
  std::string t = expect("LOGIN");
  send(t + " OK logged in\r\n");
  t = expect("EXAMINE \"INBOX\"");
  // uidvalidity_line has to bring its own CR LF; an empty string leaves that line out.
  send("* 3 EXISTS\r\n" + uidvalidity_line + t + " OK [READ-ONLY] done\r\n");
}

FakeImap::FakeImap(FakeTls tls, std::vector<Script> scripts)
    : tls_(std::move(tls)), scripts_(std::move(scripts)) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // a script writing to a client that already left
#endif
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (tls_.min_version < TLS1_2_VERSION) {
    // OpenSSL refuses TLS below 1.2 at its usual security levels, so old versions need level 0 for
    // the protocol and the ciphers.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
  }
  SSL_CTX_set_min_proto_version(ctx_, tls_.min_version);
  if (tls_.max_version) SSL_CTX_set_max_proto_version(ctx_, tls_.max_version);
  if (SSL_CTX_use_certificate_chain_file(ctx_, tls_.cert.string().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, tls_.key.string().c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("fake IMAP: cannot load the certificate");
  listen_fd_ = listen_loopback(8, port_);
  if (listen_fd_ == kNoSocket) throw std::runtime_error("fake IMAP: cannot listen");
  // Started last, because serve() uses the context and the listening socket at once.
  thread_ = std::thread([this] { serve(); });
}

FakeImap::~FakeImap() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close_socket(listen_fd_);
  SSL_CTX_free(ctx_);
}

std::string FakeImap::finish() {
  stop_ = true;
  // failure_ has no lock; joining first is what makes it readable here.
  if (thread_.joinable()) thread_.join();
  return failure_;
}

void FakeImap::serve() {
  for (Script& script : scripts_) {
    Socket fd = kNoSocket;
    while (!stop_ && fd == kNoSocket) fd = accept_within(listen_fd_, std::chrono::milliseconds(50));
    if (fd == kNoSocket) return;
    ++connections_;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, static_cast<int>(fd));
    // A client that breaks off the handshake, as on a refused certificate, still uses up its
    // script and counts as a connection, but records no failure.
    if (SSL_accept(ssl) == 1) {
      FakeConn conn(ssl, fd);
      try {
        script(conn);
      } catch (const std::exception& e) {
        if (failure_.empty()) failure_ = e.what();
      }
      SSL_shutdown(ssl);
    }
    // Errors left in this thread's OpenSSL queue could otherwise be taken for errors of the next
    // connection.
    ERR_clear_error();
    SSL_free(ssl);
    close_socket(fd);
  }
}

}  // namespace vantle::mail::test
