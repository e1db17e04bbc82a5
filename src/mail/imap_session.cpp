/*
 * Opens a TLS connection to an IMAP server, signs in and exchanges commands over it on the
 * caller's thread. mail_connect fills one Impl in a fixed order (addresses, socket, TLS, greeting,
 * LOGIN), and a failure on the way drops the Impl, whose destructor releases what was opened so
 * far. After that, fill decrypts bytes into buf, read_response cuts out one complete response,
 * next_response parses it, and read_until keeps it, drops it or ends the command on it. Waits for
 * the socket go through wait_fd, which holds them to a step limit and to the shared deadline. IDLE
 * uses the same buffer and has to run as idle_start, idle_wait, idle_done, because they share
 * idle_tag.
 */
#include "mail/imap_session.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "mail/text.h"
#include "util/atomic_write.h"
#include "util/net.h"
#include "util/tr.h"

namespace vantle::mail {

namespace net = os::net;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxLine = 8u << 20;       // one line without its literals
constexpr std::size_t kMaxResponse = 40u << 20;  // a 25 MiB message plus its FETCH wrapping
constexpr std::size_t kKeptBuffer = 1u << 16;    // read buffer kept between responses
constexpr std::size_t kLineSlack = 1u << 16;     // a command's answer beyond what it keeps

// Whole seconds print without a fraction: 20000 ms gives "20", 1500 ms gives "1.5".
std::string seconds_text(milliseconds ms) {
  if (ms.count() % 1000 == 0) return fmt::format("{}", ms.count() / 1000);
  return fmt::format("{:.1f}", static_cast<double>(ms.count()) / 1000.0);
}

std::string closed_text() {
  return tr("Сервер закрыл соединение", "The server closed the connection");
}
std::string too_large_text() {
  return tr("Ответ сервера слишком большой", "The server response is too large");
}

// A socket BIO over the OS layer's sockets (which never raise SIGPIPE). A
// failure leaves the socket error in errno for the caller's text.
int bio_write(BIO* b, const char* data, int len) {
  // The socket itself is stored in the BIO's data pointer by start_tls, so there is no separate
  // allocation to release with the BIO.
  auto s = static_cast<net::Socket>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  // A retry flag left from an earlier call would make a real failure look like a would-block.
  BIO_clear_retry_flags(b);
  int error = 0;
  bool again = false;
  auto n = net::send(s, data, static_cast<std::size_t>(len), error, again);
  if (n < 0) errno = error;
  // With this flag set, SSL_get_error answers WANT_WRITE instead of SYSCALL, which sends the
  // caller to wait_fd and then round again.
  if (again) BIO_set_retry_write(b);
  return static_cast<int>(n);
}
int bio_read(BIO* b, char* data, int len) {
  auto s = static_cast<net::Socket>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  BIO_clear_retry_flags(b);
  int error = 0;
  bool again = false;
  auto n = net::recv(s, data, static_cast<std::size_t>(len), error, again);
  if (n < 0) errno = error;
  if (again) BIO_set_retry_read(b);
  return static_cast<int>(n);
}
// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure. Nothing is
// buffered at this level, so a flush has succeeded as soon as it is asked for; other requests get
// 0, meaning not supported.
long bio_ctrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}
// OpenSSL refuses to read or write through a BIO until its init flag is set.
int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// Built on first use, which the language makes thread-safe for a local static, and kept until the
// process ends because BIOs go on pointing to it.
BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vantle socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

// Goes from the most specific cause to the least: certificate result, OpenSSL's error queue,
// errno, plain close. Pass `ssl` only where the certificate may be the cause, and take saved_errno
// straight after the failed call, before something else overwrites it.
std::string tls_error_text(SSL* ssl, int ssl_error, int saved_errno) {
  if (ssl) {
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK)
      return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(v));
  }
  if (unsigned long e = ERR_peek_last_error()) {
    const char* reason = ERR_reason_error_string(e);
    ERR_clear_error();
    if (reason) return reason;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
  }
  if (ssl_error == SSL_ERROR_SYSCALL && saved_errno) return net::error_text(saved_errno);
  if (ssl_error == SSL_ERROR_ZERO_RETURN || ssl_error == SSL_ERROR_SYSCALL) return closed_text();
  return fmt::format("error {}", ssl_error);
}

// The two time-outs stay apart because they produce different texts. Failed means that wait_fd has
// left the reason in last_error.
enum class Wait { Ready, StepTimeout, Deadline, Failed };

}  // namespace

// Owns the socket, the context and the SSL object from the moment connect_any and start_tls store
// them here. Bytes of buf before pos are consumed; the next response starts at pos, so what one
// read brings beyond a response is not lost.
struct ImapSession::Impl {
  net::Socket fd = net::kNoSocket;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  SessionOptions options;
  milliseconds step;
  // An absolute time, unlike `step`, which is a length. mail_connect sets it once for the session,
  // and idle_wait replaces it for its wait and then grants a fresh overall budget.
  Clock::time_point deadline;
  std::string buf;  // received, not yet consumed
  std::size_t pos = 0;
  // Incremented before use, so the first tag is V1 and no two commands of a session share one
  // until the counter wraps.
  unsigned tag_counter = 0;
  std::string bye;  // text of an untagged BYE, kept for the closing error
  std::string last_error;

  // No closing TLS alert is sent, so teardown cannot wait on a dead peer. SSL_free also frees the
  // BIO, but the BIO has no destroy callback, so the socket is left for this destructor to close,
  // last.
  ~Impl() {
    if (ssl) {
      SSL_set_quiet_shutdown(ssl, 1);
      SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    net::close(fd);
  }

  std::string deadline_text() const {
    return tr(
        fmt::format("Сеанс с сервером длился дольше {} с и прерван", seconds_text(options.overall)),
        fmt::format("The session with the server took longer than {} s and was stopped",
                    seconds_text(options.overall)));
  }
  std::string step_text() const {
    return tr(fmt::format("Сервер не ответил за {} с", seconds_text(step)),
              fmt::format("The server did not answer within {} s", seconds_text(step)));
  }

  // `limit` counts from the start of the call and is not renewed by an interruption: of 20 s, a
  // signal after 3 s leaves 17 s for the next round.
  Wait wait_fd(bool for_write, milliseconds limit) {
    auto start = Clock::now();
    while (true) {
      auto now = Clock::now();
      auto left = limit - std::chrono::duration_cast<milliseconds>(now - start);
      bool by_deadline = false;
      {
        auto to_deadline = std::chrono::duration_cast<milliseconds>(deadline - now);
        if (to_deadline <= milliseconds(0)) return Wait::Deadline;
        // Waits for the nearer of the two ends and remembers which it was. With a limit of 20 s
        // and the deadline 5 s away, the wait lasts 5 s and its time-out is reported as Deadline,
        // not StepTimeout.
        if (to_deadline < left) left = to_deadline, by_deadline = true;
      }
      if (left <= milliseconds(0)) return Wait::StepTimeout;
      int error = 0;
      net::Ready r = net::wait(fd, for_write, left, error);
      if (r == net::Ready::Yes) return Wait::Ready;
      if (r == net::Ready::TimedOut) {
        if (by_deadline) return Wait::Deadline;
        continue;  // re-check the step limit against the clock
      }
      if (r == net::Ready::Interrupted) continue;
      last_error = net::error_text(error);
      return Wait::Failed;
    }
  }

  // Meant for a wait that did not end in Ready; the default branch serves Failed, whose text
  // wait_fd has just stored.
  std::string wait_error(Wait w) {
    switch (w) {
      case Wait::StepTimeout:
        return step_text();
      case Wait::Deadline:
        return deadline_text();
      default:
        return last_error;
    }
  }

  // Reads more decrypted bytes into buf. `limit` is the wait allowed for them.
  // The session's deadline is looked at before every read, so a server that
  // sends faster than we read is cut off like a slow one.
  Result<Wait> fill(milliseconds limit) {
    char tmp[16384];
    if (pos == buf.size()) {
      // clear() keeps the capacity, so only a fresh string gives the memory of a long line back.
      if (buf.capacity() > kKeptBuffer) buf = std::string();  // after a long line
      buf.clear(), pos = 0;
    } else if (pos >= kKeptBuffer && pos * 2 >= buf.size()) {
      // The tail moved is never longer than the head dropped, which keeps the copying in
      // proportion to the bytes consumed. With pos 70000 in 100000 bytes, 30000 are moved; in
      // 200000 bytes nothing moves yet.
      buf.erase(0, pos), pos = 0;  // a flood of short lines never empties buf
    }
    while (true) {
      if (Clock::now() >= deadline) return Wait::Deadline;
      // SSL_get_error also looks at this thread's error queue, where an old entry would turn a
      // plain would-block into a protocol error.
      ERR_clear_error();
      int n = SSL_read(ssl, tmp, sizeof tmp);
      if (n > 0) {
        buf.append(tmp, static_cast<std::size_t>(n));
        if (options.stats) options.stats->bytes_read += static_cast<std::uint64_t>(n);
        return Wait::Ready;
      }
      // Taken before SSL_get_error or a later call can change errno.
      int saved = errno;
      int err = SSL_get_error(ssl, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // The direction comes from OpenSSL, not from the fact that this is a read: TLS may have to
        // send a message of its own before it can deliver data.
        Wait w = wait_fd(err == SSL_ERROR_WANT_WRITE, limit);
        if (w == Wait::Ready) continue;
        if (w == Wait::Failed) return fail(last_error);
        // Time-outs go back as values and not as errors, so that read_response can turn them into
        // a quiet end for IDLE.
        return w;
      }
      // A BYE read earlier usually says why the server hung up, so its text is added to the
      // closing error.
      if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && saved == 0)) {
        ERR_clear_error();
        return fail(bye.empty() ? closed_text() : closed_text() + ": " + bye);
      }
      return fail("TLS: " + tls_error_text(nullptr, err, saved));
    }
  }

  // Returns success only once OpenSSL has taken the whole of `data`. Each wait gets a new `step`,
  // so a long write may take several of them, while wait_fd still applies the session's deadline.
  Status write_all(std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ERR_clear_error();
      // `done` moves only after a success, so a retry after a wait repeats the same bytes with the
      // same length, as OpenSSL demands. The 1 MiB cap keeps the length within an int.
      int n = SSL_write(ssl, data.data() + done,
                        static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20)));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      int saved = errno;
      int err = SSL_get_error(ssl, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        Wait w = wait_fd(err == SSL_ERROR_WANT_WRITE, step);
        if (w != Wait::Ready) return fail(wait_error(w));
        continue;
      }
      if (err == SSL_ERROR_SYSCALL && saved) return fail(net::error_text(saved));
      return fail(closed_text());
    }
    if (options.stats) options.stats->bytes_written += data.size();
    return {};
  }

  // One whole response of at most `max` bytes, its literals read straight
  // into their own strings. Nothing when the wait ends before it is complete
  // and `quiet_ok` is set (an IDLE wait); otherwise that is an error.
  Result<std::optional<RawResponse>> read_response(milliseconds limit, std::uint64_t max,
                                                   bool quiet_ok = false) {
    RawResponse raw;
    std::uint64_t size = 0;
    // Returns false only for a time-out under quiet_ok. fill may shift or replace buf and reset
    // pos, so no index or view into buf may be carried across this call.
    auto more = [&]() -> Result<bool> {
      auto r = fill(limit);
      if (!r) return fail(r.error());
      if (*r == Wait::Ready) return true;
      if (quiet_ok && (*r == Wait::StepTimeout || *r == Wait::Deadline)) return false;
      return fail(wait_error(*r));
    };
    while (true) {
      // One line.
      std::size_t eol;
      std::size_t seen = 0;  // bytes after pos already searched: a long line is scanned once
      while ((eol = buf.find('\n', pos + seen)) == std::string::npos) {
        // Counted from pos because fill may move the data: with pos 100 and 5100 bytes in buf,
        // 5000 are searched, and the next search starts 5000 past wherever pos is then.
        seen = buf.size() - pos;
        // Tested before each further read, so a line that never ends overshoots the limit by one
        // read of 16384 bytes at most.
        if (buf.size() - pos > kMaxLine || size + (buf.size() - pos) > max)
          return fail(too_large_text());
        if (!VANTLE_TRY(more())) return std::optional<RawResponse>();
      }
      std::string_view line(buf.data() + pos, eol - pos + 1);
      // The last read may have brought both the line's end and more bytes than the limit allows,
      // so the finished line is tested again.
      if (size + line.size() > max) return fail(too_large_text());
      raw.text.append(line);
      size += line.size();
      pos = eol + 1;
      // The line end is cut off so that a literal's count is the last thing left to look at. A
      // lone LF is accepted as well as CRLF.
      std::string_view bare = line.substr(0, line.size() - 1);
      if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
      auto literal = trailing_literal(bare);
      // A line that ends in a count is not the end of the response: that many raw bytes follow,
      // then another line. For a line ending in {5}, "hello" and a line ")", the text holds both
      // lines and literals holds "hello".
      if (!literal) break;
      // `size` is at most max after the line check, so this subtraction cannot wrap, whereas
      // adding a huge count to size could. It also has to come before the reserve below, which
      // trusts the server's number.
      if (*literal > max - size) return fail(too_large_text());
      std::size_t need = static_cast<std::size_t>(*literal);
      std::string& bytes = raw.literals.emplace_back();
      bytes.reserve(need);
      while (true) {
        // Takes what buf already holds, possibly nothing, before asking for more. An empty literal
        // is complete on the first pass and needs no read.
        std::size_t take = std::min(need - bytes.size(), buf.size() - pos);
        bytes.append(buf, pos, take);
        pos += take;
        if (bytes.size() == need) break;
        if (!VANTLE_TRY(more())) return std::optional<RawResponse>();
      }
      size += need;
    }
    return std::optional<RawResponse>(std::move(raw));
  }

  // The next response of a command, `max` bytes at most.
  Result<ImapResponse> next_response(std::uint64_t max = kMaxResponse) {
    // A caller can lower the limit with `max` but cannot raise it above kMaxResponse.
    auto raw = VANTLE_TRY(read_response(step, std::min<std::uint64_t>(max, kMaxResponse)));
    if (!raw) return fail(step_text());
    auto r = VANTLE_TRY(parse_response(std::move(*raw)));
    // Only noted here: the response still goes to the caller, and fill uses the text if the
    // connection then closes.
    if (r.kind == ImapResponse::Kind::Untagged && r.name == "BYE") bye = r.text;
    return r;
  }

  std::string next_tag() { return fmt::format("V{}", ++tag_counter); }

  // Uses the response's code when it has no text, and a general phrase when it has neither. BAD is
  // worded apart, since it means the command was not accepted as valid.
  static std::string describe(const ImapResponse& done) {
    std::string text = done.text.empty() ? done.code : done.text;
    if (done.name == "BAD")
      return tr(fmt::format("сервер не принял команду: {}", text),
                fmt::format("the server rejected the command: {}", text));
    if (text.empty()) return tr("сервер отказал", "refused by the server");
    return text;
  }

  // What a command has gathered so far, against its limits.
  struct Gathered {
    // A reference, so the CommandLimits must outlive the Gathered; a temporary in the initialiser
    // would leave it dangling.
    const CommandLimits& limits;
    std::size_t untagged = 0;
    std::uint64_t kept_bytes = 0;
  };

  // No list keeps everything, while an empty list keeps nothing. The names must match exactly, in
  // the same letter case.
  bool wanted(const ImapResponse& r, const CommandLimits& limits) const {
    return !limits.keep ||
           std::find(limits.keep->begin(), limits.keep->end(), r.name) != limits.keep->end();
  }

  // Rough bytes a kept response holds: its values and their text.
  static std::uint64_t held_bytes(const std::vector<ImapValue>& values) {
    std::uint64_t n = 0;
    // Each value costs its own size even when it has no text, so a flood of empty values is
    // counted too. A textless list of two 3-byte items comes to three times sizeof(ImapValue) plus
    // 6.
    for (const ImapValue& v : values) n += sizeof v + v.text.size() + held_bytes(v.items);
    return n;
  }

  // Reads responses until the completion of `tag`; with `want_continuation`
  // a "+" ends the wait as well (the result's done then has kind Continuation).
  // Untagged responses the command does not need are dropped; those it keeps
  // are bounded in number and bytes, and so is the whole stream of them.
  Result<CommandResult> read_until(const std::string& tag, bool want_continuation,
                                   CommandResult& acc, Gathered& got) {
    while (true) {
      // Room for what may still be kept, plus ordinary lines that are not.
      std::uint64_t room = got.limits.max_bytes - std::min(got.kept_bytes, got.limits.max_bytes);
      // With 30 MiB of a 40 MiB limit used, the next response may have 10 MiB plus the slack. With
      // a limit of 0 it still has 64 KiB, enough to read ordinary lines and the completion.
      ImapResponse r = VANTLE_TRY(next_response(room + kLineSlack));
      if (r.kind == ImapResponse::Kind::Continuation) {
        if (want_continuation) {
          // `acc` is a reference, so the result has to be moved out explicitly; run moves it back
          // in before it goes on with the command.
          acc.done = std::move(r);
          return std::move(acc);
        }
        continue;
      }
      if (r.kind == ImapResponse::Kind::Tagged) {
        // A completion with another tag belongs to some other command and does not end this one.
        if (r.tag != tag) continue;
        if (r.name != "OK") return fail(describe(r));
        acc.done = std::move(r);
        return std::move(acc);
      }
      // Counted before the filter, so responses that are dropped use up this allowance as well.
      if (++got.untagged > options.max_untagged) return fail(too_large_text());
      if (!wanted(r, got.limits)) continue;
      got.kept_bytes += sizeof r + r.text.size() + r.code.size() + held_bytes(r.data);
      // Checked before the response is stored, so the list never holds more than max_kept.
      if (acc.untagged.size() >= options.max_kept || got.kept_bytes > got.limits.max_bytes)
        return fail(too_large_text());
      acc.untagged.push_back(std::move(r));
    }
  }

  // Gathers the command in `line` and sends it in one write, unless an argument needs a literal;
  // then the part so far goes out first. `acc` and `got` last for the whole command, so untagged
  // responses that arrive between literals are kept and counted with the later ones.
  Result<CommandResult> run(std::string_view verb, const std::vector<CommandArg>& args,
                            const CommandLimits& limits = {}) {
    std::string tag = next_tag();
    std::string line = tag + " " + std::string(verb);
    CommandResult acc;
    Gathered got{limits};
    for (const CommandArg& a : args) {
      line += ' ';
      if (a.atom) {
        // Atoms go out exactly as given, without the character check below, so the caller must
        // pass text that is valid in the protocol.
        line += a.text;
        continue;
      }
      // CR or LF would end the command early and make the server read the rest as a new one. The
      // explicit length 3 is needed because the set contains a NUL, where a plain C string would
      // stop.
      if (a.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail(
            tr("Недопустимый символ в команде IMAP", "Invalid character in an IMAP command"));
      if (auto q = imap_quote(a.text)) {
        line += *q;
        continue;
      }
      // 8-bit text goes as a synchronising literal.
      line += fmt::format("{{{}}}\r\n", a.text.size());
      // The line now ends in the byte count, such as {5} for five bytes. The server has to answer
      // "+" before those bytes may be sent.
      VANTLE_TRY_STATUS(write_all(line));
      line.clear();
      auto r = VANTLE_TRY(read_until(tag, true, acc, got));
      // A tagged OK at this point means that the server finished the command without taking the
      // argument, so it counts as a failure.
      if (r.done.kind != ImapResponse::Kind::Continuation) return fail(describe(r.done));
      acc = std::move(r);
      acc.done = {};
      // The literal's bytes open the next piece just as they are; the remaining arguments or the
      // final line end are appended to them.
      line = a.text;
    }
    line += "\r\n";
    VANTLE_TRY_STATUS(write_all(line));
    return read_until(tag, false, acc, got);
  }

  // IDLE state
  std::string idle_tag;
  bool idle_pending = false;  // the server reported a change before "+"
};

ImapSession::ImapSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImapSession::~ImapSession() = default;

Result<CommandResult> ImapSession::command(std::string_view command, const CommandLimits& limits) {
  return impl_->run(command, {}, limits);
}

Result<CommandResult> ImapSession::command(std::string_view verb,
                                           const std::vector<CommandArg>& args,
                                           const CommandLimits& limits) {
  return impl_->run(verb, args, limits);
}

// Applies from the next wait on and leaves the deadline alone. Reads inside idle_wait go by their
// own timeout instead.
void ImapSession::set_step_timeout(milliseconds step) {
  impl_->step = step;
}

Status ImapSession::idle_start() {
  impl_->idle_tag = impl_->next_tag();
  VANTLE_TRY_STATUS(impl_->write_all(impl_->idle_tag + " IDLE\r\n"));
  // Forgets what an earlier IDLE saw, before the first answer to this one is read.
  impl_->idle_pending = false;
  while (true) {
    ImapResponse r = VANTLE_TRY(impl_->next_response());
    if (r.kind == ImapResponse::Kind::Continuation) return {};
    if (r.kind == ImapResponse::Kind::Tagged) {
      if (r.tag != impl_->idle_tag) continue;
      if (r.name != "OK") return fail(Impl::describe(r));
      // An OK under this tag means IDLE is already over, so there is nothing to wait in.
      return fail(tr("Сервер не начал IDLE", "The server did not start IDLE"));
    }
    // Untagged data may come before the continuation; a change it reports
    // is the first event of the wait.
    if (r.name != "OK" && r.name != "NO" && r.name != "BAD" && r.name != "BYE")
      impl_->idle_pending = true;
    if (r.name == "BYE") return fail(closed_text() + (r.text.empty() ? "" : ": " + r.text));
  }
}

Result<ImapSession::IdleEvent> ImapSession::idle_wait(milliseconds timeout) {
  // The whole wait ends after `timeout`, however the server dribbles its
  // bytes; the session's own budget starts anew after it.
  if (impl_->idle_pending) return IdleEvent::Changed;
  // The limit given to read_response starts anew at each read, so only the deadline bounds the
  // total. With a timeout of 60 s and one byte every 10 s, no single read times out, but the wait
  // still ends as Quiet after 60 s.
  impl_->deadline = Clock::now() + timeout;
  auto result = [&]() -> Result<IdleEvent> {
    while (true) {
      auto raw = VANTLE_TRY(impl_->read_response(timeout, kMaxLine, true));
      if (!raw) return IdleEvent::Quiet;
      std::string_view line = raw->text;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      // Lines are compared as raw text, unparsed and in any letter case. Whatever else arrives, a
      // BYE included, counts as Changed.
      if (ascii_lower(line) == "* ok still here") continue;
      return IdleEvent::Changed;
    }
  }();
  // The reads run inside a lambda so that an error returns only from there, and this line restores
  // the session's budget in that case too.
  impl_->deadline = Clock::now() + impl_->options.overall;
  return result;
}

Status ImapSession::idle_done() {
  VANTLE_TRY_STATUS(impl_->write_all("DONE\r\n"));
  CommandResult acc;
  // Keeps nothing, so late mailbox reports are read and dropped until the completion. It is a
  // named variable because Gathered refers to it. DONE has no tag of its own; the server answers
  // with the tag of the IDLE.
  CommandLimits nothing{std::vector<std::string>{}, 0};
  Impl::Gathered got{nothing};
  VANTLE_TRY(impl_->read_until(impl_->idle_tag, false, acc, got));
  return {};
}

// ---- connecting ----

namespace {

std::string no_connection(const std::string& why) {
  return tr(fmt::format("Нет соединения: {}", why), fmt::format("No connection: {}", why));
}

// Removes every occurrence of the password from a text that came back from the server.
std::string scrub(std::string text, std::string_view password) {
  if (password.size() < 3) return text;
  std::size_t at;
  while ((at = text.find(password)) != std::string::npos) text.replace(at, password.size(), "***");
  return text;
}

}  // namespace

namespace {

using AddressList = std::vector<net::Address>;

// The server's addresses (a test may name its own).
Result<AddressList> resolve_server(const ImapAccount& account, const std::string& host,
                                   std::uint16_t port, const SessionOptions& options) {
  AddressList all;
  if (options.resolve_for_test) {
    for (const std::string& ip : options.resolve_for_test(host))
      if (auto found = net::resolve(ip, port, true))
        all.insert(all.end(), found->begin(), found->end());
  } else if (auto found = net::resolve(host, port, false); !found) {
    // The text names the host as the account spells it, not the checked form that was looked up.
    const std::string& why = found.error();
    return fail(tr(fmt::format("Сервер {} не найден: {}", account.host, why),
                   fmt::format("Server {} not found: {}", account.host, why)));
  } else {
    all = std::move(*found);
  }
  // Reached when the resolver succeeds with an empty list or when no test address can be used.
  if (all.empty()) return fail(tr("Сервер не найден", "Server not found"));
  return all;
}

// Every address in turn until one answers; the socket lands in impl->fd.
Status connect_any(ImapSession::Impl& impl, const AddressList& addresses) {
  std::string last_error;
  for (const net::Address& a : addresses) {
    net::Socket s = net::kNoSocket;
    int err = net::connect_start(a, s);
    if (s == net::kNoSocket) {
      last_error = net::error_text(err);
      continue;
    }
    // Stored before the wait because wait_fd works on impl.fd, and so that the destructor closes
    // the socket on an early exit.
    impl.fd = s;
    if (err == net::kInProgress) {
      // Writable only means that the attempt is over, not that it worked, so connect_result is
      // asked for the outcome. Each address gets a full step: three silent ones at 20 s take 60 s
      // of the overall time.
      Wait w = impl.wait_fd(true, impl.options.step);
      if (w == Wait::Ready)
        err = net::connect_result(s);
      else
        err = w == Wait::Failed ? net::io_error() : net::timed_out_error();
    }
    if (err == 0) break;
    last_error = net::error_text(err);
    net::close(s);
    // Keeps the destructor from closing the same socket again and lets the check after the loop
    // see that no address answered.
    impl.fd = net::kNoSocket;
    if (Clock::now() >= impl.deadline) {
      last_error = impl.deadline_text();
      return fail(no_connection(last_error));
    }
  }
  if (impl.fd == net::kNoSocket) return fail(no_connection(last_error));
  return {};
}

// The system's roots where OpenSSL does not find them itself (Windows),
// beside its default paths (SSL_CERT_FILE and SSL_CERT_DIR included).
bool load_trusted_roots(SSL_CTX* ctx) {
  if (!SSL_CTX_set_default_verify_paths(ctx)) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const std::string& der : net::trusted_root_certificates()) {
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) continue;
    X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
    // The store holds its own reference to a certificate it accepted, so ours has to be dropped
    // either way.
    X509_free(cert);
  }
  // Refused duplicates and undecodable entries leave errors in the queue that a later TLS call
  // would otherwise report as its own.
  ERR_clear_error();
  return true;
}

// TLS 1.2 or later over the connected socket, the certificate checked
// against the host name (or the address).
Status start_tls(ImapSession::Impl& impl, const std::string& host) {
  // Each object goes into impl as soon as it exists, so an early return leaves the clean-up to the
  // destructor. The socket must already be connected, and the host settings must be in place
  // before SSL_connect.
  ERR_clear_error();
  impl.ctx = SSL_CTX_new(TLS_client_method());
  if (!impl.ctx || !SSL_CTX_set_min_proto_version(impl.ctx, TLS1_2_VERSION) ||
      !load_trusted_roots(impl.ctx))
    return fail(tls_error_text(nullptr, 0, 0));
  // Without this a client finishes the handshake even when the certificate does not verify.
  SSL_CTX_set_verify(impl.ctx, SSL_VERIFY_PEER, nullptr);
  impl.ssl = SSL_new(impl.ctx);
  if (!impl.ssl) return fail(tls_error_text(nullptr, 0, 0));
  // SSL_write may then return after part of the data, which write_all adds up in `done`, and may
  // be retried from a buffer at another address.
  SSL_set_mode(impl.ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  // A colon marks IPv6; nothing but digits and dots marks IPv4.
  bool is_ip = host.find(':') != std::string::npos ||
               host.find_first_not_of("0123456789.") == std::string::npos;
  // An address is compared with the certificate's IP entries. A name is compared with its host
  // names and is also sent as SNI, which does not carry addresses.
  bool ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl.ssl), host.c_str()) == 1
                  : SSL_set1_host(impl.ssl, host.c_str()) == 1 &&
                        SSL_set_tlsext_host_name(impl.ssl, host.c_str()) == 1;
  BIO* bio = BIO_new(socket_method());
  // Until SSL_set_bio takes it over, the BIO belongs to this function and has to be freed here.
  if (!ok || !bio) {
    if (bio) BIO_free(bio);
    return fail(tls_error_text(nullptr, 0, 0));
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(impl.fd)));
  // One BIO serves both directions; when both arguments are the same, OpenSSL takes over a single
  // reference.
  SSL_set_bio(impl.ssl, bio, bio);

  while (true) {
    ERR_clear_error();
    int r = SSL_connect(impl.ssl);
    if (r == 1) return {};
    int saved = errno;
    int err = SSL_get_error(impl.ssl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      Wait w = impl.wait_fd(err == SSL_ERROR_WANT_WRITE, impl.step);
      if (w == Wait::Ready) continue;
      return fail("TLS: " + impl.wait_error(w));
    }
    // The only call that passes the SSL object, so a bad certificate is reported by its actual
    // cause and not by a general handshake error.
    return fail("TLS: " + tls_error_text(impl.ssl, err, saved));
  }
}

// The server's first line: OK or PREAUTH; BYE is a refusal.
Status read_greeting(ImapSession::Impl& impl) {
  auto greeting = impl.next_response();
  if (!greeting) return fail(greeting.error());
  if (greeting->kind == ImapResponse::Kind::Untagged &&
      (greeting->name == "OK" || greeting->name == "PREAUTH"))
    return {};
  if (greeting->name == "BYE")
    return fail(tr(fmt::format("Сервер отказал в соединении: {}", greeting->text),
                   fmt::format("The server refused the connection: {}", greeting->text)));
  return fail(tr("Непонятное приветствие сервера IMAP", "Unreadable IMAP server greeting"));
}

// LOGIN; the password never comes back in the error text.
Status log_in(ImapSession::Impl& impl, const ImapAccount& account, std::string_view password) {
  // The empty list drops untagged data sent with the answer, such as capabilities; only success or
  // failure matters here.
  CommandLimits nothing{std::vector<std::string>{}};
  auto login =
      impl.run("LOGIN", {{login_name(account), false}, {std::string(password), false}}, nothing);
  if (login) return {};
  std::string why = scrub(login.error(), password);
  return fail(tr(fmt::format("Не удалось войти: {}", why), fmt::format("Sign-in failed: {}", why)));
}

}  // namespace

Result<std::unique_ptr<ImapSession>> mail_connect(const ImapAccount& account,
                                                  std::string_view password,
                                                  const SessionOptions& options) {
  VANTLE_TRY(check_imap_user(account));
  if (has_control_char(password))
    return fail(tr("Недопустимый символ в пароле IMAP", "Invalid character in the IMAP password"));
  std::string host = VANTLE_TRY(check_imap_host(account.host));

  auto impl = std::make_unique<ImapSession::Impl>();
  impl->options = options;
  impl->step = options.step;
  // The budget starts before the name lookup, so time spent there is taken from it as well.
  impl->deadline = Clock::now() + options.overall;

  AddressList addresses =
      VANTLE_TRY(resolve_server(account, host, effective_port(account), options));
  VANTLE_TRY_STATUS(connect_any(*impl, addresses));
  // Has to come before the greeting and LOGIN, which makes sure the password travels only inside a
  // verified TLS connection.
  VANTLE_TRY_STATUS(start_tls(*impl, host));
  VANTLE_TRY_STATUS(read_greeting(*impl));
  VANTLE_TRY_STATUS(log_in(*impl, account, password));
  return std::make_unique<ImapSession>(std::move(impl));
}

Result<MailboxStatus> mail_examine_inbox(ImapSession& session) {
  // Other untagged answers to EXAMINE, such as FLAGS or RECENT, are dropped unread by the keep
  // list.
  auto r = VANTLE_TRY(
      session.command("EXAMINE", {{"INBOX", false}}, {std::vector<std::string>{"OK", "EXISTS"}}));
  MailboxStatus status;
  for (const ImapResponse& u : r.untagged) {
    if (u.name == "OK" && !u.code.empty()) {
      std::string_view code = u.code;
      // 12 is the length of "uidvalidity " with its space, so "UIDVALIDITY 1718" leaves "1718" as
      // the digits. The size test demands at least one character after it.
      if (code.size() > 12 && ascii_lower(code.substr(0, 12)) == "uidvalidity ") {
        std::string_view digits = code.substr(12);
        std::uint32_t v = 0;
        // from_chars stops at the first character that is not a digit, hence the test that it
        // reached the end: "17x" is ignored, not read as 17. A number above 32 bits gives an
        // error, and uid_validity stays empty.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) status.uid_validity = v;
      }
    } else if (u.name == "EXISTS" && u.number) {
      // If the server reports the count more than once, the last one stands.
      status.exists = *u.number;
    }
  }
  return status;
}

// Servers announce a BYE before they complete this command; the empty keep list drops it. An
// error, such as a connection closed early, is ignored.
void mail_logout(ImapSession& session) {
  (void)session.command("LOGOUT", {std::vector<std::string>{}});
}

}  // namespace vantle::mail
