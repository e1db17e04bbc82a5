// Against a real IMAP server: dovecot on a loopback port with a test CA.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"
#include "mail/read_message.h"
#include "mail/unread.h"
#include "util/tr.h"

using namespace vantle::mail;
using namespace vantle::mail::test;
using namespace std::chrono_literals;

namespace {

// Binary mode keeps line ends and 8-bit bytes as they are in the file. A file that cannot be
// opened gives an empty string, so a wrong name shows up only in the checks that follow.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(MAIL_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The short text part comes before a big attachment, so tests can tell whether a listing pulls in
// bodies and whether reading yields just the text and the attachment's name.
std::string large_attachment_message() {
  std::string b64;
  // Each line is 76 characters plus CR LF, so 40000 lines make 3,120,000 bytes.
  for (int line = 0; line < 40000; ++line) b64 += std::string(76, 'A') + "\r\n";  // ~3 MB
  return "From: Big Sender <big@example.com>\r\nSubject: Large attachment\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=big\r\n\r\n--big\r\nContent-Type: "
         "text/plain\r\n\r\n"
         "See the image.\r\n--big\r\nContent-Type: image/png; name=\"photo.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         b64 + "--big--\r\n";
}

// Each test starts its own server, because some need other users or another certificate. The CA is
// declared before the server and so outlives it.
class DovecotTest : public ::testing::Test {
 protected:
  // Trusting the test CA here makes the certificate acceptable by default; the refusal tests then
  // change one condition each.
  void SetUp() override {
    vantle::set_english(true);
    ca_.trust();
  }
  // Needs a running server, since the port is taken from it.
  ImapAccount account(const std::string& user = "tester") const {
    return ImapAccount{"m1", "127.0.0.1", server_->port(), user, user + "@example.com"};
  }
  void start(std::vector<MailUser> users = {{"tester", "secret"}}) {
    server_ = std::make_unique<Dovecot>(ca_, std::move(users));
  }
  // How many messages carry \Seen, looked at through a separate session.
  int seen_count() {
    // The mailbox is opened with EXAMINE, which is read-only, and only flags are fetched, so
    // counting cannot itself mark anything as read.
    auto s = mail_connect(account(), "secret");
    EXPECT_TRUE(s) << s.error();
    // The function returns a value, so ASSERT cannot be used here. The result -1 matches no real
    // count and makes the caller's check fail as well.
    if (!s) return -1;
    EXPECT_TRUE(mail_examine_inbox(**s));
    auto r = (*s)->command("UID FETCH 1:* (UID FLAGS)");
    EXPECT_TRUE(r) << r.error();
    int seen = 0;
    for (const auto& u : r->untagged) {
      if (u.name != "FETCH" || u.data.empty()) continue;
      const auto& items = u.data[0].items;
      // The FETCH answer is a flat list of names and values in turn. For (UID 5 FLAGS (\Seen)) the
      // name FLAGS sits at index 2 and its list at index 3, hence the step of two. The bound on k
      // + 1 keeps a list of odd length from being read past its end.
      for (std::size_t k = 0; k + 1 < items.size(); k += 2)
        if (items[k].text == "FLAGS")
          for (const auto& f : items[k + 1].items) seen += f.text == "\\Seen";
    }
    mail_logout(**s);
    return seen;
  }

  TestCa ca_;
  std::unique_ptr<Dovecot> server_;
};

}  // namespace

// Five fixtures and the large message make the six unread ones; the seventh is stored as already
// read and must not be listed.
TEST_F(DovecotTest, UnreadHeadersOfTheSeededMailbox) {
  start();
  for (const char* f :
       {"plain.eml", "qp.eml", "base64-multipart.eml", "latin1.eml", "html-only.eml"})
    server_->add_message(fixture(f));
  server_->add_message(large_attachment_message());
  server_->add_message("From: old@example.com\r\nSubject: already read\r\n\r\nx\r\n",
                       /*seen=*/true);

  SessionStats stats;
  SessionOptions options;
  options.stats = &stats;
  auto r = fetch_unread(account(), "secret", options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->unseen, 6u);
  EXPECT_NE(r->uid_validity, 0u);
  ASSERT_EQ(r->items.size(), 6u);
  // The list runs from the highest UID to the lowest, so the newest message comes first. Other
  // tests here pick messages by position and rely on that.
  for (std::size_t i = 1; i < r->items.size(); ++i) EXPECT_GT(r->items[i - 1].uid, r->items[i].uid);
  std::map<std::string, InboxItem> by_subject;
  for (const auto& item : r->items) {
    EXPECT_EQ(item.uid_validity, r->uid_validity);
    EXPECT_GT(item.date, 1700000000000);  // INTERNALDATE, in ms
    // The decoded subject is the key, so the checks do not depend on the order, but each subject
    // has to be different.
    by_subject[item.subject] = item;
  }
  ASSERT_TRUE(by_subject.count("Отчёт готов"));
  EXPECT_EQ(by_subject["Отчёт готов"].from, "Анна");
  EXPECT_EQ(by_subject["Отчёт готов"].from_email, "anna@example.ru");
  ASSERT_TRUE(by_subject.count("Café crème and more"));
  EXPECT_EQ(by_subject["Café crème and more"].from, "André");
  EXPECT_EQ(by_subject["Monthly report"].from, "reports@example.com");
  EXPECT_EQ(by_subject["Plain hello"].from, "Alice Example");
  EXPECT_TRUE(by_subject.count("Large attachment"));
  EXPECT_FALSE(by_subject.count("already read"));
  // The large message alone is about 3 MB, so fetching even that one body would go far past this
  // limit.
  EXPECT_LT(stats.bytes_read, 20000u);  // envelopes only, never bodies
  EXPECT_EQ(seen_count(), 1);           // only the message that was read before
}

TEST_F(DovecotTest, ReadingAMessageLeavesItUnread) {
  start();
  server_->add_message(fixture("qp.eml"));
  server_->add_message(large_attachment_message());
  auto list = fetch_unread(account(), "secret");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->items.size(), 2u);
  // The large message was added last and so stands first. These are references into the list,
  // which has to stay in place until both reads are done.
  const InboxItem& big = list->items[0];
  const InboxItem& qp = list->items[1];

  auto m = fetch_message(account(), "secret", qp.uid, qp.uid_validity);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->subject, "Отчёт готов");
  EXPECT_EQ(m->from, "Анна");
  EXPECT_TRUE(m->text.starts_with("Привет! This line")) << m->text;

  auto b = fetch_message(account(), "secret", big.uid, big.uid_validity);
  ASSERT_TRUE(b) << b.error();
  // Only the text part becomes the body. The image is reported by the name in its Content-Type and
  // none of its base64 shows up.
  EXPECT_EQ(b->text, "See the image.");
  EXPECT_EQ(b->attachments, std::vector<std::string>{"photo.png"});

  // A second session still sees both unread.
  auto again = fetch_unread(account(), "secret");
  ASSERT_TRUE(again);
  // Checked in two ways: the unread count is still 2, and no message carries the flag after both
  // were read.
  EXPECT_EQ(again->unseen, 2u);
  EXPECT_EQ(seen_count(), 0);
}

TEST_F(DovecotTest, ReadRefusals) {
  start();
  server_->add_message(fixture("plain.eml"));
  // The header and blank line take 17 bytes, so the message is exactly 30,000,000 bytes. Divided
  // by 1,048,576 that is 28.6, which the refusal below shows as 28 MB.
  server_->add_message(std::string("Subject: huge\r\n\r\n") + std::string(30000000 - 17, 'x'));
  auto list = fetch_unread(account(), "secret");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->items.size(), 2u);
  std::uint32_t v = list->uid_validity;

  // The UID is valid and only the validity is off by one, so this refusal comes from the validity
  // check alone.
  auto changed = fetch_message(account(), "secret", list->items[1].uid, v + 1);
  EXPECT_EQ(changed.error(), "The mailbox changed — refresh the message list");
  // Zero is not a wildcard for an unknown validity; it is refused like any other mismatch.
  auto zero = fetch_message(account(), "secret", list->items[1].uid, 0);
  EXPECT_EQ(zero.error(), "The mailbox changed — refresh the message list");
  auto missing = fetch_message(account(), "secret", 999, v);
  EXPECT_EQ(missing.error(), "Message not found — it may have been deleted or moved");
  auto huge = fetch_message(account(), "secret", list->items[0].uid, v);
  EXPECT_EQ(huge.error(), "The message is too large (28 MB) — open it in webmail");
}

TEST_F(DovecotTest, EmptyInboxStillCarriesItsUidValidity) {
  start();
  auto empty = fetch_unread(account(), "secret");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->unseen, 0u);
  EXPECT_NE(empty->uid_validity, 0u);
  server_->add_message(fixture("plain.eml"));
  auto one = fetch_unread(account(), "secret");
  ASSERT_TRUE(one);
  // The value must stay the same when the first message arrives. A changed validity would start a
  // new mark, and new_mail would then pass over that message in silence.
  EXPECT_EQ(one->uid_validity, empty->uid_validity);
  EXPECT_EQ(one->unseen, 1u);
}

TEST_F(DovecotTest, IdleReportsADeliveredMessage) {
  start();
  auto s = mail_connect(account(), "secret");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(mail_examine_inbox(**s));
  ASSERT_TRUE((*s)->idle_start());
  // The delivery waits 300 ms so that it falls while the main thread is already in idle_wait.
  std::thread later([&] {
    std::this_thread::sleep_for(300ms);
    server_->deliver(fixture("plain.eml"));
  });
  // The 15 s are only an upper limit; the wait returns as soon as the server reports the change.
  auto event = (*s)->idle_wait(15s);
  // Joined before the first ASSERT: a failed ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the whole process.
  later.join();
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(*event, ImapSession::IdleEvent::Changed);
  // IDLE has to be ended before the session can send another command, here the logout.
  EXPECT_TRUE((*s)->idle_done());
  mail_logout(**s);
  auto r = fetch_unread(account(), "secret");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unseen, 1u);
}

TEST_F(DovecotTest, QuietIdleTimesOutWithoutError) {
  start();
  auto s = mail_connect(account(), "secret");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(mail_examine_inbox(**s));
  ASSERT_TRUE((*s)->idle_start());
  // Nothing is delivered, so the wait runs out. That is an ordinary Quiet result and not an error,
  // and the session can still end IDLE properly afterwards.
  auto event = (*s)->idle_wait(400ms);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(*event, ImapSession::IdleEvent::Quiet);
  EXPECT_TRUE((*s)->idle_done());
}

TEST_F(DovecotTest, PasswordsWithQuotesAndNonAsciiLogIn) {
  // A quote and a backslash must be escaped inside an IMAP quoted string, and non-ASCII text does
  // not fit in one at all, so these passwords need different handling from a plain one.
  start({{"tester", "secret"}, {"quoter", "a\"b\\c d"}, {"anna", "пароль-Ü1"}});
  for (auto [user, password] : {std::pair{"quoter", "a\"b\\c d"}, std::pair{"anna", "пароль-Ü1"}}) {
    auto r = fetch_unread(account(user), password);
    EXPECT_TRUE(r) << user << ": " << r.error();
  }
}

TEST_F(DovecotTest, WrongPasswordIsRefusedWithoutShowingIt) {
  start();
  auto r = fetch_unread(account(), "not-the-secret");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Sign-in failed: ")) << r.error();
  // The error carries text beyond its fixed prefix, so this makes sure the password is not in it.
  EXPECT_EQ(r.error().find("not-the-secret"), std::string::npos);
  // The language is applied when the message is made, so the same failure now reads in Russian.
  // SetUp returns to English for the next test.
  vantle::set_english(false);
  auto ru = fetch_unread(account(), "not-the-secret");
  EXPECT_TRUE(ru.error().starts_with("Не удалось войти: ")) << ru.error();
}

TEST_F(DovecotTest, UntrustedCaIsRefused) {
  start();
  // The server keeps its certificate and only the client's trust changes, so the refusal can come
  // from nothing but the issuer.
  ca_.trust_other();
  auto r = fetch_unread(account(), "secret");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("TLS: certificate verify failed")) << r.error();
}

TEST_F(DovecotTest, WrongHostNameIsRefused) {
  start();
  ImapAccount a = account();
  a.host = "wrong.test";
  SessionOptions options;
  // The made-up name is sent to the loopback address, so the connection itself works and only the
  // name check can fail.
  options.resolve_for_test = [](const std::string&) {
    return std::vector<std::string>{"127.0.0.1"};
  };
  auto r = fetch_unread(a, "secret", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TLS: certificate verify failed: hostname mismatch");
  // The same server by the name its certificate carries.
  a.host = "LocalHost.";
  // Letter case and a trailing dot do not count when the name is compared with the certificate.
  EXPECT_TRUE(fetch_unread(a, "secret", options));
}

TEST_F(DovecotTest, SelfSignedCertificateIsRefused) {
  // Built directly because start() has no way to ask for a self-signed certificate.
  server_ = std::make_unique<Dovecot>(ca_, std::vector<MailUser>{{"tester", "secret"}},
                                      /*self_signed=*/true);
  auto r = fetch_unread(account(), "secret");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("TLS: certificate verify failed: self-signed certificate"))
      << r.error();
}

TEST_F(DovecotTest, EveryResolvedAddressIsTried) {
  start();
  SessionOptions options;
  options.step = 5s;
  // 127.0.0.2 has no listener; dovecot answers on 127.0.0.1.
  options.resolve_for_test = [](const std::string&) {
    // The dead address comes first, so the fetch succeeds only if a refused connection leads on to
    // the next address.
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  };
  ImapAccount a = account();
  a.host = "localhost";
  auto r = fetch_unread(a, "secret", options);
  EXPECT_TRUE(r) << r.error();
}
