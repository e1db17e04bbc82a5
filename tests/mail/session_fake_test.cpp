// The IMAP client against a scripted TLS server: literals, stalls, broken
// answers and the protocol choices a real server cannot be made to show.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cerrno>
#include <thread>

#include "fake_imap.h"
#include "harness.h"
#include "mail/read_message.h"
#include "mail/unread.h"
#include "util/net.h"
#include "util/tr.h"

using namespace vantle::mail;
using namespace vantle::mail::test;
using namespace std::chrono_literals;

namespace {

// Each test hands serve() one script for each connection it expects, in connection order, then
// makes its client calls in that same order. serve() must come before account(), which reads the
// port from server_. What a script captures by reference is read only after finish(), when the
// scripts have ended.
class FakeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message language is shared state, and some tests below switch it to false. Setting it
    // here keeps their choice out of the English comparisons of the next test.
    vantle::set_english(true);
    ca_.trust();
  }
  void serve(std::vector<FakeImap::Script> scripts, FakeTls tls = {}) {
    // An empty cert stands for the default pair. The comma makes cert and key one statement, so
    // both are replaced together or neither is.
    if (tls.cert.empty()) tls.cert = ca_.server_cert, tls.key = ca_.server_key;
    server_ = std::make_unique<FakeImap>(std::move(tls), std::move(scripts));
  }
  ImapAccount account() const {
    return {"m1", "127.0.0.1", server_->port(), "tester", "tester@example.com"};
  }
  // Runs the scripts to their end; a failed expectation inside one fails the test.
  void finish() { EXPECT_EQ(server_->finish(), ""); }

  TestCa ca_;
  std::unique_ptr<FakeImap> server_;
};

// A refused connection in the system's own words and error number.
std::string refused_text() {
#ifdef _WIN32
  constexpr int kRefused = 10061;  // WSAECONNREFUSED
#else
  constexpr int kRefused = ECONNREFUSED;
#endif
  // The tail comes from error_text, so the expected text follows the platform's wording instead of
  // a fixed string.
  return "No connection: " + vantle::os::net::error_text(kRefused);
}

// An IMAP literal: the byte count in braces, CRLF, then the raw bytes with no quoting. The count
// is in bytes, not characters, and an empty string gives "{0}" and CRLF with nothing after it.
std::string literal(const std::string& s) {
  return "{" + std::to_string(s.size()) + "}\r\n" + s;
}

}  // namespace

TEST_F(FakeSession, UnreadHeadersWithLiteralsAndOddAnswers) {
  std::vector<std::string> lines;
  serve({[&](FakeConn& c) {
    c.greet_login_examine();
    std::string t = c.expect("UID SEARCH UNSEEN");
    std::string uids;
    for (int u = 1; u <= 33; ++u) uids += " " + std::to_string(u);
    // The list is neither sorted nor unique: 7 is already in 1..33, so 33 + 3 numbers make 35
    // UIDs. The two large ones do not fit a signed 32-bit integer.
    c.send("* SEARCH" + uids + " 4000000000 3000000000 7\r\n" + t +
           " OK done\r\n");  // 35 distinct UIDs
    t = c.expect("UID FETCH ");
    // CRLF, parentheses and quotes inside the subject would each end a token or a line if the
    // client looked at them; only the literal's byte count may delimit it.
    std::string subject = "Line one\r\n(two) \"three\"";
    // Five FETCH answers, of which three count. UID 5 was not requested, and the FLAGS answer has
    // no UID at all; both must be dropped, as must the EXISTS line between them. UID 33 has a
    // broken address list but still has to be kept.
    std::string answer =
        "* 1 FETCH (UID 4000000000 ENVELOPE (NIL " + literal(subject) + " ((" + literal("") +
        " NIL \"big\" \"example.com\")) NIL NIL NIL NIL NIL NIL NIL) INTERNALDATE "
        "\"01-Jan-2026 00:00:00 +0000\")\r\n"
        "* 40 EXISTS\r\n"
        "* 2 FETCH (UID 3000000000 ENVELOPE (NIL \"=?utf-8?B?0J/RgNC40LLQtdGC?=\" NIL NIL NIL NIL "
        "NIL NIL NIL NIL))\r\n"
        "* 3 FETCH (UID 5 ENVELOPE (NIL \"not asked for\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
        "* 4 FETCH (FLAGS (\\Recent))\r\n"
        "* 5 FETCH (UID 33 ENVELOPE (NIL \"garbled\" ((NIL NIL)) NIL NIL NIL NIL NIL NIL "
        "NIL))\r\n" +
        t + " OK fetched\r\n";
    // Seven-byte pieces cut through CRLFs, literal counts and literal bodies, so the client has to
    // join partial reads. Every tenth piece (i = 0, 70, 140...) is followed by a pause, which
    // makes it likelier that the pieces arrive separately.
    for (std::size_t i = 0; i < answer.size(); i += 7) {  // dribbled in small pieces
      c.send(answer.substr(i, 7));
      if (i % 70 == 0) std::this_thread::sleep_for(1ms);
    }
    c.expect("LOGOUT");
    c.send("* BYE\r\n");
    lines = c.received;
  }});
  auto r = fetch_unread(account(), "secret");
  finish();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->unseen, 35u);
  EXPECT_EQ(r->uid_validity, 42u);
  // LOGIN, EXAMINE, SEARCH, FETCH and LOGOUT, so lines[3] is the FETCH.
  ASSERT_EQ(lines.size(), 5u);
  // The 20 highest UIDs, highest first: the two large ones and 33 down to 16, which is 18 more.
  // The server's order does not matter, and the other 15 are only counted in unseen.
  EXPECT_TRUE(lines[3].ends_with(
      " UID FETCH 4000000000,3000000000,33,32,31,30,29,28,27,26,25,24,23,22,21,20,19,18,17,16 "
      "(UID ENVELOPE INTERNALDATE)"))
      << lines[3];
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(r->items[0].uid, 4000000000u);
  EXPECT_EQ(r->items[0].subject, "Line one\r\n(two) \"three\"");
  EXPECT_EQ(r->items[0].from, "big@example.com");  // empty name: the address
  // Milliseconds since 1970: midnight UTC on 1 January 2026, taken from INTERNALDATE.
  EXPECT_EQ(r->items[0].date, 1767225600000);
  // The encoded word arrives decoded. This answer had no sender and no INTERNALDATE, which gives
  // an empty address and date 0 rather than a dropped item.
  EXPECT_EQ(r->items[1].subject, "Привет");
  EXPECT_EQ(r->items[1].from_email, "");
  EXPECT_EQ(r->items[1].date, 0);
  EXPECT_EQ(r->items[2].uid, 33u);
  EXPECT_EQ(r->items[2].from, "");  // an address list it could not read
}

TEST_F(FakeSession, NoUnreadSendsNoFetchAndKeepsUidValidity) {
  std::vector<std::string> lines;
  serve({[&](FakeConn& c) {
    // The largest 32-bit value, which a signed or narrower field would garble.
    c.greet_login_examine("* OK [UIDVALIDITY 4294967295] ok\r\n");
    std::string t = c.expect("UID SEARCH UNSEEN");
    c.send("* SEARCH\r\n" + t + " OK done\r\n");
    c.expect("LOGOUT");
    lines = c.received;
  }});
  auto r = fetch_unread(account(), "secret");
  finish();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->items.empty());
  EXPECT_EQ(r->unseen, 0u);
  EXPECT_EQ(r->uid_validity, 4294967295u);
  // LOGIN, EXAMINE, SEARCH and LOGOUT: a fifth line would mean a FETCH was sent for an empty set.
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(FakeSession, MissingOrZeroUidValidity) {
  auto script = [](std::string line) {
    // The argument is captured by value because the returned script runs after this call has
    // ended. The script stops right after EXAMINE, so the client has to fail on the missing value
    // without needing a SEARCH answer.
    return [line](FakeConn& c) { c.greet_login_examine(line); };
  };
  serve({script("* OK no code here\r\n"), script("* OK [UIDVALIDITY 0] zero\r\n"),
         script("* OK [UIDNEXT 5] x\r\n")});
  EXPECT_EQ(fetch_unread(account(), "s").error(), "INBOX has no UIDVALIDITY");
  EXPECT_EQ(fetch_unread(account(), "s").error(), "INBOX has no UIDVALIDITY");
  // The third call runs in the other language and still expects the same text: this error is not
  // translated.
  vantle::set_english(false);
  EXPECT_EQ(fetch_unread(account(), "s").error(), "INBOX has no UIDVALIDITY");
  finish();
}

TEST_F(FakeSession, NonAsciiPasswordGoesAsALiteral) {
  const std::string password = "пароль \"x\"";
  std::vector<std::string> lines;
  serve({[&](FakeConn& c) {
    c.send("* OK ready\r\n");
    auto login = c.line();
    // A failed ASSERT leaves only the script, not the test body, so the client call below still
    // returns and is checked by itself.
    ASSERT_TRUE(login);
    std::string tag = login->substr(0, login->find(' '));
    // The count is in bytes: in UTF-8 the six Cyrillic letters take 12, the space 1 and the quoted
    // x 3, so 16 is announced for 10 characters.
    EXPECT_EQ(login->substr(tag.size()),
              " LOGIN \"tester\" {" + std::to_string(password.size()) + "}");
    // The client holds the password back until this continuation, so the script must send it
    // before reading the next line.
    c.send("+ go ahead\r\n");
    auto rest = c.line();
    ASSERT_TRUE(rest);
    // Inside a literal nothing is escaped: the quotes in the password must arrive as they are,
    // without backslashes.
    EXPECT_EQ(*rest, password);
    c.send(tag + " OK welcome\r\n");
  }});
  auto s = mail_connect(account(), password);
  finish();
  EXPECT_TRUE(s) << s.error();
}

TEST_F(FakeSession, LoginRejectionNeverEchoesThePassword) {
  serve({[](FakeConn& c) {
    c.send("* OK ready\r\n");
    std::string t = c.expect("LOGIN");
    // A server that quotes the command back.
    c.send(t + " NO [AUTHENTICATIONFAILED] bad credentials for LOGIN \"tester\" \"hunter22\"\r\n");
  }});
  auto s = mail_connect(account(), "hunter22");
  finish();
  ASSERT_FALSE(s);
  // The bracketed response code is left out of the message, while the server's own words are kept.
  // Only the start is compared, since what follows depends on how the quoted password is removed.
  EXPECT_TRUE(s.error().starts_with("Sign-in failed: bad credentials")) << s.error();
  EXPECT_EQ(s.error().find("hunter22"), std::string::npos);
}

TEST_F(FakeSession, BadPasswordCharactersAreRefusedBeforeConnecting) {
  serve({});
  // U+0085 is a control character that takes two bytes in UTF-8, neither of them below 0x20, so a
  // check for low byte values alone would let it through.
  for (const char* bad : {"tab\there", "next\u0085line", "nul\x01"}) {
    auto s = mail_connect(account(), bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Invalid character in the IMAP password");
  }
  // No script was given, and no connection may be made: the refusal has to come from the password
  // check itself, before any network step.
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(FakeSession, StallsEndWithinTheStepTimeout) {
  // Waiting 3 s, longer than the client's 1 s step, keeps the connection open. If the script
  // returned at once, the client would see a closed connection instead of a stall.
  serve({[](FakeConn& c) { c.line(3s); },  // no greeting at all
         [](FakeConn& c) {
           c.send("* OK ready\r\n");
           c.line();  // LOGIN, never answered
           // Holds the connection open past the 1 s step for the same reason, this time after
           // LOGIN has been read.
           std::this_thread::sleep_for(2s);
         }});
  SessionOptions options;
  options.step = 1s;
  auto start = std::chrono::steady_clock::now();
  auto greeting = mail_connect(account(), "secret", options);
  EXPECT_EQ(greeting.error(), "The server did not answer within 1 s");
  auto login = mail_connect(account(), "secret", options);
  EXPECT_EQ(login.error(), "Sign-in failed: The server did not answer within 1 s");
  // Two stalls of about 1 s each; 8 s leaves room for a slow machine but is still well under one
  // default step.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // not the 20 s default
  finish();
}

TEST_F(FakeSession, TricklingServerHitsTheSessionDeadline) {
  serve({[](FakeConn& c) {
    std::string greeting = "* OK a very slow greeting that never seems to end\r\n";
    try {
      // The greeting is 51 bytes, so it needs about 5 s. Each byte comes well within the 1 s step,
      // so a limit that restarts with every read would not end it; only the 1.5 s limit on the
      // whole session does.
      for (char ch : greeting) {
        c.send(std::string(1, ch));
        std::this_thread::sleep_for(100ms);
      }
    } catch (const std::exception&) {
      // the client gave up, as it should
    }
  }});
  SessionOptions options;
  options.step = 1s;
  options.overall = 1500ms;
  auto s = mail_connect(account(), "secret", options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "The session with the server took longer than 1.5 s and was stopped");
  finish();
}

TEST_F(FakeSession, BrokenAnswers) {
  // The six scripts match the six fetch_unread calls below by position, so adding or moving one
  // means changing both lists.
  serve({
      [](FakeConn& c) { c.send("HELLO THERE\r\n"); },
      [](FakeConn& c) { c.send("* BYE too busy\r\n"); },
      [](FakeConn& c) {
        c.greet_login_examine();
        std::string t = c.expect("UID SEARCH");
        c.send(t + " BAD unknown search key\r\n");
      },
      [](FakeConn& c) {
        c.greet_login_examine();
        std::string t = c.expect("UID SEARCH");
        c.send("* SEARCH 1\r\n" + t + " OK\r\n");
        c.expect("UID FETCH");
        // 50 bytes are announced and 9 sent. The close in the middle of a literal has to be
        // reported as such, not taken as a short but complete answer.
        c.send("* 1 FETCH (UID 1 ENVELOPE (NIL {50}\r\nonly part");  // then the connection closes
      },
      [](FakeConn& c) {
        c.greet_login_examine();
        c.expect("UID SEARCH");
        // The announced size alone is enough to refuse: not one byte of the literal is sent, so a
        // client that waited for it would end with another error.
        c.send("* SEARCH 1 {99999999999}\r\n");
      },
      [](FakeConn& c) {
        c.greet_login_examine();
        c.expect("UID SEARCH");
        // One MiB of digits without a line end, sent up to ten times: the client has to bound an
        // unfinished line, not just finished ones.
        std::string endless(1 << 20, '7');
        try {
          for (int i = 0; i < 10; ++i) c.send(endless);  // a line that never ends
        } catch (const std::exception&) {
          // the client stopped reading, as it should
        }
      },
  });
  EXPECT_EQ(fetch_unread(account(), "s").error(), "Unreadable IMAP server response");
  EXPECT_EQ(fetch_unread(account(), "s").error(), "The server refused the connection: too busy");
  EXPECT_EQ(fetch_unread(account(), "s").error(),
            "the server rejected the command: unknown search key");
  EXPECT_EQ(fetch_unread(account(), "s").error(), "The server closed the connection");
  EXPECT_EQ(fetch_unread(account(), "s").error(), "The server response is too large");
  EXPECT_EQ(fetch_unread(account(), "s").error(), "The server response is too large");
  finish();
}

TEST_F(FakeSession, SizeLimitAndPeekedBody) {
  std::string raw = "From: A <a@example.com>\r\nSubject: hi\r\n\r\nbody text\r\n";
  std::vector<std::string> big_lines, ok_lines;
  serve({[&](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("UID FETCH 9 (UID RFC822.SIZE)");
           // One byte over the limit: 25 * 1024 * 1024 is 26214400. The next script states exactly
           // that number and must be accepted, so the pair fixes the limit as inclusive.
           c.send("* 2 FETCH (UID 9 RFC822.SIZE 26214401)\r\n" + t + " OK\r\n");
           c.expect("LOGOUT");
           big_lines = c.received;
         },
         [&](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("UID FETCH 9 (UID RFC822.SIZE)");
           c.send("* 2 FETCH (UID 9 RFC822.SIZE 26214400)\r\n" + t + " OK\r\n");
           // BODY.PEEK[] reads the message without setting \Seen; plain BODY[] would mark it read
           // on a mailbox opened for writing.
           t = c.expect("UID FETCH 9 (UID INTERNALDATE BODY.PEEK[])");
           c.send("* 2 FETCH (UID 9 INTERNALDATE \"02-Jan-2026 00:00:00 +0000\" BODY[] " +
                  literal(raw) + ")\r\n" + t + " OK\r\n");
           c.expect("LOGOUT");
           ok_lines = c.received;
         },
         [&](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("UID FETCH 9 (UID RFC822.SIZE)");
           // The answer is about UID 10 while 9 was asked for. Its size must not be taken for
           // message 9, which therefore counts as missing.
           c.send("* 2 FETCH (UID 10 RFC822.SIZE 100)\r\n" + t + " OK\r\n");
         }});
  // 42 is the UIDVALIDITY that greet_login_examine() reports by default, as the first test shows,
  // so the mailbox check passes and the size decides.
  auto big = fetch_message(account(), "s", 9, 42);
  EXPECT_EQ(big.error(), "The message is too large (25 MB) — open it in webmail");
  auto ok = fetch_message(account(), "s", 9, 42);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->text, "body text");
  EXPECT_EQ(ok->date, 1767312000000);  // no Date header: INTERNALDATE
  auto other = fetch_message(account(), "s", 9, 42);
  EXPECT_EQ(other.error(), "Message not found — it may have been deleted or moved");
  finish();
  // LOGIN, EXAMINE, the size FETCH and LOGOUT: the body of the oversized message was never
  // requested.
  EXPECT_EQ(big_lines.size(), 4u);
  // SELECT would open the mailbox for writing; EXAMINE opens it read-only.
  for (const std::string& l : ok_lines) EXPECT_EQ(l.find("SELECT"), std::string::npos);
}

TEST_F(FakeSession, IdleIgnoresStillHereAndSeesChanges) {
  serve({[](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("IDLE");
           c.send("+ idling\r\n");
           std::this_thread::sleep_for(100ms);
           // The status word is in lower case on purpose: IMAP keywords ignore case, and an
           // untagged OK is no change to the mailbox. Only the EXISTS that follows may end the
           // wait.
           c.send("* ok STILL HERE\r\n");
           std::this_thread::sleep_for(100ms);
           c.send("* 4 EXISTS\r\n");
           auto done = c.line();
           if (done && *done == "DONE") c.send(t + " OK idle done\r\n");
           c.expect("LOGOUT");
         },
         [](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("IDLE");
           // A tagged NO in place of "+" means that IDLE never began, so idle_start() itself
           // fails, with the server's text but without the bracketed code.
           c.send(t + " NO [CANNOT] idle is off\r\n");
         }});
  auto s = mail_connect(account(), "s");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(mail_examine_inbox(**s));
  ASSERT_TRUE((*s)->idle_start());
  auto e = (*s)->idle_wait(5s);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(*e, ImapSession::IdleEvent::Changed);
  // IDLE has to be closed with DONE, and its tagged answer read, before the session can send
  // another command; hence idle_done() before the logout.
  EXPECT_TRUE((*s)->idle_done());
  mail_logout(**s);

  auto refused = mail_connect(account(), "s");
  ASSERT_TRUE(refused);
  ASSERT_TRUE(mail_examine_inbox(**refused));
  EXPECT_EQ((*refused)->idle_start().error(), "idle is off");
  finish();
}

TEST_F(FakeSession, UntaggedDataBeforeTheIdleContinuationIsReadPast) {
  serve({[](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("IDLE");
           // Both lines go out in one send, so the continuation may already be in the client's
           // buffer when it handles the alert; reading past one must not lose the other.
           c.send("* OK [ALERT] maintenance tonight\r\n+ idling\r\n");
           std::this_thread::sleep_for(300ms);
           c.send("* 5 EXISTS\r\n");
           auto done = c.line();
           if (done && *done == "DONE") c.send(t + " OK idle done\r\n");
         },
         [](FakeConn& c) {
           c.greet_login_examine();
           std::string t = c.expect("IDLE");
           // A change reported before "+": the wait ends with it at once.
           c.send("* 6 EXISTS\r\n* 1 RECENT\r\n+ idling\r\n");
           auto done = c.line();
           if (done && *done == "DONE") c.send(t + " OK idle done\r\n");
         }});
  // Round 0 meets the first script, where the change comes about 300 ms after "+"; round 1 meets
  // the second, where it comes before.
  for (int round = 0; round < 2; ++round) {
    auto s = mail_connect(account(), "s");
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(mail_examine_inbox(**s));
    auto started = (*s)->idle_start();
    ASSERT_TRUE(started) << started.error();
    auto t0 = std::chrono::steady_clock::now();
    auto e = (*s)->idle_wait(5s);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(*e, ImapSession::IdleEvent::Changed);
    // The early change ends the wait at once, not at its 5-s limit.
    if (round == 1) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    }
    EXPECT_TRUE((*s)->idle_done());
  }
  finish();
}

TEST_F(FakeSession, OldTlsIsRefused) {
  // The last two values are the lowest and highest protocol version, so the server offers TLS 1.0
  // and 1.1 only, with a certificate that is otherwise the usual one.
  FakeTls tls{ca_.server_cert, ca_.server_key, TLS1_VERSION, TLS1_1_VERSION};
  serve({[](FakeConn&) {}}, tls);
  auto s = mail_connect(account(), "s");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("TLS: ")) << s.error();
  EXPECT_NE(s.error().find("protocol"), std::string::npos) << s.error();
}

TEST_F(FakeSession, CertificateForAnotherNameIsRefused) {
  serve({[](FakeConn&) {}}, FakeTls{ca_.wrong_cert, ca_.wrong_key});
  auto s = mail_connect(account(), "s");
  ASSERT_FALSE(s);
  // The account's host is a numeric address, so the certificate is checked against its IP entries;
  // a host name gives "hostname mismatch" instead, as in EveryResolvedAddressIsTriedInTurn.
  EXPECT_EQ(s.error(), "TLS: certificate verify failed: IP address mismatch");
}

// OpenSSL reads no system store on Windows: the session adds the roots the
// system trusts (Wine's are the host's). On Linux OpenSSL reads them itself.
TEST(SystemRoots, EveryRootTheSystemGivesIsACertificate) {
  const auto roots = vantle::os::net::trusted_root_certificates();
#ifdef _WIN32
  EXPECT_GT(roots.size(), 10u);
#else
  EXPECT_TRUE(roots.empty());
#endif
  for (const std::string& der : roots) {
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a separate variable.
    // On Linux the list is empty and the loop does not run.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(cert, nullptr);
    X509_free(cert);
  }
}

TEST_F(FakeSession, ConnectionAndResolverFailures) {
  serve({});
  // The account and port are copied while the server exists: after the reset below, account()
  // would dereference a null pointer.
  ImapAccount a = account();
  std::uint16_t closed = server_->port();
  server_.reset();  // nothing listens there any more
  a.port = closed;
  auto refused = mail_connect(a, "s");
  EXPECT_EQ(refused.error(), refused_text());

  // The spaces and the final dot are kept in the message as typed, which is why the expected text
  // has two spaces before the name.
  a.host = " No-Such-Host.invalid. ";
  auto missing = mail_connect(a, "s");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Server  No-Such-Host.invalid.  not found: "))
      << missing.error();
  vantle::set_english(false);
  EXPECT_TRUE(
      mail_connect(a, "s").error().starts_with("Сервер  No-Such-Host.invalid.  не найден: "));
}

TEST_F(FakeSession, EveryResolvedAddressIsTriedInTurn) {
  serve({[](FakeConn& c) {
    c.send("* OK ready\r\n");
    std::string t = c.expect("LOGIN");
    c.send(t + " OK in\r\n");
  }});
  SessionOptions options;
  // Bounds what an unanswering first address can cost before the next one is tried.
  options.step = 1s;
  // One address that may not answer at all, one that refuses, then the server.
  options.resolve_for_test = [](const std::string& host) {
    // The account holds the name in mixed case; the resolver must be given it in lower case.
    EXPECT_EQ(host, "imap.example.com");
    return std::vector<std::string>{"10.255.255.1", "127.0.0.2", "127.0.0.1"};
  };
  ImapAccount a = account();
  a.host = "IMAP.Example.com";
  auto s = mail_connect(a, "s", options);
  // The certificate names localhost, not imap.example.com: reaching the TLS check proves the third
  // address answered.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "TLS: certificate verify failed: hostname mismatch");

  options.resolve_for_test = [](const std::string&) {
    return std::vector<std::string>{"127.0.0.2", "127.0.0.3"};
  };
  auto none = mail_connect(a, "s", options);
  // When every address fails, a connection error is reported, not "Server not found", which is
  // kept for an empty list.
  EXPECT_EQ(none.error(), refused_text());
  options.resolve_for_test = [](const std::string&) { return std::vector<std::string>{}; };
  EXPECT_EQ(mail_connect(a, "s", options).error(), "Server not found");
  // The result is not compared with "" as the fixture's finish() does: the client leaves at the
  // certificate check, so the LOGIN this script expects never comes.
  server_->finish();
}

// A server that floods a command with untagged responses: what the command
// keeps is bounded in number and bytes, and so is what it reads at all.
TEST_F(FakeSession, FloodedCommandsEndAsTooLarge) {
  struct Case {
    const char* name;
    std::string line;  // sent `times` times before the SEARCH result
    int times;
  };
  const std::vector<Case> cases = {
      {"unneeded EXISTS lines", "* 1 EXISTS\r\n", 3000},
      {"needed SEARCH lines", "* SEARCH 7\r\n", 300},
  };
  std::vector<FakeImap::Script> scripts;
  for (const Case& k : cases)
    scripts.push_back([k](FakeConn& c) {
      // k is captured by value, so each script has its own copy of its case.
      c.greet_login_examine();
      std::string t = c.expect("UID SEARCH UNSEEN");
      std::string flood;
      for (int i = 0; i < k.times; ++i) flood += k.line;
      try {
        c.send(flood + "* SEARCH 7\r\n" + t + " OK done\r\n");
        // Keeps the connection open after the flood, so that the client meets its limit and not a
        // close.
        c.line();  // the client's next command, or its leaving
      } catch (const std::exception&) {
        // the client stopped reading, as it should
      }
    });
  serve(std::move(scripts));
  SessionOptions options;
  // Each case crosses one limit: 3000 EXISTS lines pass the 2000 that may be read, though none is
  // needed; 300 SEARCH lines stay below 2000 but pass the 100 that may be kept.
  options.max_untagged = 2000;
  options.max_kept = 100;
  for (const Case& k : cases) {
    auto r = fetch_unread(account(), "s", options);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), "The server response is too large") << k.name;
  }
  finish();
}

// A server sending faster than the client reads still meets the session's
// deadline: it is looked at before every read, not only when one waits. The
// client leaves while the server is still flooding.
TEST_F(FakeSession, FloodFasterThanReadingMeetsTheDeadline) {
  bool cut_while_flooding = false;
  serve({[&](FakeConn& c) {
    c.greet_login_examine();
    std::string t = c.expect("UID SEARCH UNSEEN");
    std::string chunk;
    // 4096 lines of 12 bytes make 48 KiB a send, so the client nearly always has data ready and
    // seldom has to wait.
    for (int i = 0; i < 4096; ++i) chunk += "* 1 EXISTS\r\n";
    // Bounds the flood, so that a client without a deadline fails the test instead of hanging it.
    auto until = std::chrono::steady_clock::now() + 20s;
    try {
      while (std::chrono::steady_clock::now() < until) c.send(chunk);
    } catch (const std::exception&) {
      // Set only when a send fails, meaning that the client left mid-flood. If the 20 s run out
      // first, the flag stays false and the last check fails.
      cut_while_flooding = true;
      return;
    }
    c.send("* SEARCH 7\r\n" + t + " OK done\r\n");
    c.line();
  }});
  SessionOptions options;
  options.overall = 1500ms;
  // The largest size_t switches off the count limit, which would otherwise end the session before
  // its deadline.
  options.max_untagged = std::size_t(-1);
  auto r = fetch_unread(account(), "s", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The session with the server took longer than 1.5 s and was stopped");
  finish();
  EXPECT_TRUE(cut_while_flooding);
}

// A server that states a small size and then sends a body past the limit is
// cut off before the body is read.
TEST_F(FakeSession, UnderstatedSizeCannotBringInMoreThanTheLimit) {
  serve({[](FakeConn& c) {
    c.greet_login_examine();
    std::string t = c.expect("UID FETCH 9 (UID RFC822.SIZE)");
    c.send("* 2 FETCH (UID 9 RFC822.SIZE 100)\r\n" + t + " OK\r\n");
    c.expect("UID FETCH 9 (UID INTERNALDATE BODY.PEEK[])");
    try {
      // The literal claims 1 MiB more than the limit, although 100 bytes were stated a moment ago:
      // the limit has to be applied again to what is really announced.
      c.send("* 2 FETCH (UID 9 BODY[] {" + std::to_string(kMaxMessageBytes + (1 << 20)) +
             "}\r\nFrom: a@example.com\r\n\r\n");
      c.line(30s);  // the rest never comes; the client must leave without it
    } catch (const std::exception&) {
    }
  }});
  SessionOptions options;
  // A client that waited for the missing body would end after 3 s with the "did not answer" error,
  // so the expected text proves that the announced size stopped it.
  options.step = 3s;
  auto r = fetch_message(account(), "s", 9, 42, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The server response is too large");
  finish();
}

// A server that dribbles bytes into an IDLE wait (a line that never ends, or
// keep-alive lines) cannot stretch it: the whole wait ends at its limit and
// the client says DONE while the server is still dribbling.
TEST_F(FakeSession, DribblingServerCannotStretchTheIdleWait) {
  struct Case {
    const char* name;
    std::string piece;  // sent every 100 ms
  };
  const std::vector<Case> cases = {{"a line that never ends", "*"},
                                   {"keep-alive lines", "* OK Still here\r\n"}};
  std::vector<FakeImap::Script> scripts;
  // Not vector<bool>, which packs its elements into shared words: each script writes its own
  // element, and an int is a separate object.
  std::vector<int> done_while_dribbling(cases.size(), 0);
  for (std::size_t i = 0; i < cases.size(); ++i)
    scripts.push_back([&, i](FakeConn& c) {
      c.greet_login_examine();
      std::string t = c.expect("IDLE");
      c.send("+ idling\r\n");
      auto until = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < until) {
        c.send(cases[i].piece);
        // Does two jobs: it paces the dribble, returning nothing after 100 ms, and it notices DONE
        // as soon as the client sends it.
        if (auto l = c.line(100ms)) {
          done_while_dribbling[i] = *l == "DONE";
          break;
        }
      }
      if (!done_while_dribbling[i]) c.line(30s);
      // The leading CRLF ends the unfinished line of asterisks from the first case, so the tagged
      // answer starts on a line of its own.
      c.send("\r\n" + t + " OK idle done\r\n");
    });
  serve(std::move(scripts));
  for (const Case& k : cases) {
    auto s = mail_connect(account(), "s");
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(mail_examine_inbox(**s));
    ASSERT_TRUE((*s)->idle_start());
    // About ten pieces arrive within this 1 s. If each one restarted the limit, the wait would
    // last as long as the dribble.
    auto e = (*s)->idle_wait(1s);
    ASSERT_TRUE(e) << k.name << ": " << e.error();
    EXPECT_EQ(*e, ImapSession::IdleEvent::Quiet) << k.name;
    (void)(*s)->idle_done();  // its answer may follow half a line: the watcher ignores it too
  }
  finish();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(done_while_dribbling[i]) << cases[i].name;
}
