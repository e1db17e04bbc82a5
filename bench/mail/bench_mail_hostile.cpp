// What hostile IMAP servers on loopback cost the client, each case in a child
// process of its own so its memory is its own: peak RSS over the child's
// start, what stays resident after the answer, the time and the answer.
//  1. a flood of "* 1 EXISTS" lines before a SEARCH result;
//  2. reading a message of 24 MiB: plain text, and a small text with a
//     24 MiB attachment;
//  3. a server that states a small size and sends a 38 MiB body;
//  4. an IDLE wait of 2 s against a server that dribbles one byte every 500 ms.
// The floor: the same child reading a 1 KiB message.
//
//   bench_mail_hostile [flood lines]   (a Release build; default 6,000,000)
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fake_imap.h"
#include "harness.h"
#include "mail/read_message.h"
#include "mail/unread.h"
#include "util/tr.h"

using namespace vantle::mail;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

struct Outcome {
  double ms = 0;
  long start_kib = 0, after_kib = 0, peak_kib = 0;
  char answer[160] = {};
};

// Runs `work` in a child; `work` writes its answer text.
Outcome in_child(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Outcome o;
    o.start_kib = rss_kib();
    auto t0 = Clock::now();
    std::string answer = work();
    o.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    o.after_kib = rss_kib();
    std::snprintf(o.answer, sizeof o.answer, "%s", answer.c_str());
    if (write(fds[1], &o, sizeof o) != sizeof o) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Outcome o;
  if (read(fds[0], &o, sizeof o) != sizeof o) std::snprintf(o.answer, sizeof o.answer, "FAILED");
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  o.peak_kib = ru.ru_maxrss;
  return o;
}

void row(const std::string& what, const Outcome& o, double size_mib = 0) {
  double peak = (o.peak_kib - o.start_kib) / 1024.0, left = (o.after_kib - o.start_kib) / 1024.0;
  fmt::print("{}\n  {:.0f} ms, peak +{:.1f} MB{}, left after the answer +{:.1f} MB\n  answer: {}\n",
             what, o.ms, peak,
             size_mib > 0 ? fmt::format(" ({:.1f}x the message)", peak / size_mib) : "", left,
             o.answer);
}

std::string literal(const std::string& s) {
  return "{" + std::to_string(s.size()) + "}\r\n" + s;
}

// A server that answers one read of `make()`'s message.
test::FakeImap::Script serve_message(std::function<std::string()> make, long stated = -1) {
  return [make, stated](test::FakeConn& c) {
    std::string raw = make();
    c.greet_login_examine();
    std::string t = c.expect("UID FETCH 9 (UID RFC822.SIZE)");
    c.send(fmt::format("* 2 FETCH (UID 9 RFC822.SIZE {})\r\n",
                       stated < 0 ? long(raw.size()) : stated) +
           t + " OK\r\n");
    t = c.expect("UID FETCH 9 (UID INTERNALDATE BODY.PEEK[])");
    try {
      c.send("* 2 FETCH (UID 9 INTERNALDATE \"02-Jan-2026 00:00:00 +0000\" BODY[] " + literal(raw) +
             ")\r\n" + t + " OK\r\n");
      c.line();  // LOGOUT
    } catch (const std::exception&) {
    }
  };
}

std::string plain_message(std::size_t size) {
  std::string m =
      "From: A <a@example.com>\r\nSubject: big\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  while (m.size() < size)
    m += "A line of an ordinary plain text message, with some words in it.\r\n";
  return m;
}

std::string attachment_message(std::size_t size) {
  std::string m =
      "From: A <a@example.com>\r\nSubject: big\r\nMIME-Version: 1.0\r\nContent-Type: "
      "multipart/mixed; "
      "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=data.bin\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\n";
  while (m.size() < size)
    m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5\r\n";
  return m + "--b--\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  long flood_lines = argc > 1 ? std::atol(argv[1]) : 6000000;
  vantle::set_english(true);
  test::TestCa ca;
  ca.trust();
  const std::size_t big = 24u << 20;
  std::vector<test::FakeImap::Script> scripts;
  scripts.push_back(serve_message([] { return plain_message(1024); }));
  scripts.push_back([flood_lines](test::FakeConn& c) {
    c.greet_login_examine();
    std::string t = c.expect("UID SEARCH UNSEEN");
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += "* 1 EXISTS\r\n";
    try {
      for (long sent = 0; sent < flood_lines; sent += 4096) c.send(chunk);
      c.send("* SEARCH\r\n" + t + " OK done\r\n");
      c.line();
    } catch (const std::exception&) {
    }
  });
  scripts.push_back(serve_message([big] { return plain_message(big); }));
  scripts.push_back(serve_message([big] { return attachment_message(big); }));
  scripts.push_back(serve_message([] { return plain_message(38u << 20); }, 100));
  scripts.push_back([](test::FakeConn& c) {
    c.greet_login_examine();
    std::string t = c.expect("IDLE");
    c.send("+ idling\r\n");
    auto until = Clock::now() + 30s;
    try {
      while (Clock::now() < until) {
        c.send("*");
        if (auto l = c.line(500ms)) break;
      }
      c.send("\r\n" + t + " OK done\r\n");
    } catch (const std::exception&) {
    }
  });
  test::FakeImap server(test::FakeTls{ca.server_cert, ca.server_key}, std::move(scripts));
  ImapAccount account{"m1", "127.0.0.1", server.port(), "tester", "tester@example.com"};
  auto read = [&] {
    auto m = fetch_message(account, "s", 9, 42);
    return m ? fmt::format("{} characters of text", m->text.size()) : m.error();
  };

  row("floor: reading a 1 KiB message", in_child(read));
  row(fmt::format("{} lines of \"* 1 EXISTS\" ({:.0f} MB) before the SEARCH result", flood_lines,
                  flood_lines * 12 / 1e6),
      in_child([&] {
        auto r = fetch_unread(account, "s");
        return r ? fmt::format("{} unread", r->unseen) : r.error();
      }));
  row("reading a 24 MiB plain text message", in_child(read), 24);
  row("reading a 24 MiB message with a base64 attachment", in_child(read), 24);
  row("a body of 38 MiB after RFC822.SIZE 100", in_child(read), 38);
  row("IDLE wait of 2 s, server dribbling a byte every 500 ms", in_child([&] {
        auto s = mail_connect(account, "s");
        if (!s) return s.error();
        if (auto e = mail_examine_inbox(**s); !e) return e.error();
        if (auto st = (*s)->idle_start(); !st) return st.error();
        auto e = (*s)->idle_wait(2s);
        return e ? std::string(*e == ImapSession::IdleEvent::Quiet ? "quiet" : "changed")
                 : e.error();
      }));
  server.finish();
  return 0;
}
