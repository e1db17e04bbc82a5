// The stored session's text and entry names, and the revocation queue: its
// list in the credential store, the cycle with back-off, and the refusals
// that finish an element.
#include "sync/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/credentials.h"
#include "config/paths.h"
#include "support/fakes.h"
#include "support/sync_server.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

using namespace std::chrono_literals;
using test::answer_with;
using test::FakeCredentials;
using test::Reply;
using test::SyncServer;
using Clock = RevocationQueue::Clock;

TEST(SessionText, ReadsOnlyCompleteSessions) {
  SessionData s{"https://sync.example.com", "user@example.com", "tok", std::string(43, 'A') + "="};
  EXPECT_EQ(
      session_text(s),
      R"({"server":"https://sync.example.com","email":"user@example.com","token":"tok","vault":")" +
          s.vault + R"("})");
  EXPECT_EQ(parse_session_text(session_text(s)), s);
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"server":"a","email":"b","token":"c","vault":"d","extra":1})", true},
      {R"( {"server":"a","email":"b","token":"","vault":"d"} )", true},
      {R"({"server":"a","email":"b","token":"c"})", false},
      {R"({"server":"a","email":"b","token":"c","vault":"d"} x)", false},
      {R"({"server":"a","email":"b","token":1,"vault":"d"})", false},
      {R"(["server"])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_text(c.text).has_value(), c.ok) << c.text;
}

TEST(SessionEntry, EmptyTokenIsStoredButNotSignedIn) {
  unsetenv("VANTLE_DATA_DIR");
  FakeCredentials creds;
  EXPECT_FALSE(read_session_entry(&creds));
  SessionData s{"https://sync.example.com", "user@example.com", "", "v"};
  ASSERT_TRUE(write_session_data(&creds, s));
  EXPECT_TRUE(creds.get("Vantle Sync", "session"));
  EXPECT_EQ(read_session_entry(&creds), s);
  EXPECT_FALSE(load_sync_session(&creds));
  s.token = "t";
  ASSERT_TRUE(write_session_data(&creds, s));
  EXPECT_EQ(load_sync_session(&creds), s);
  ASSERT_TRUE(delete_session_entry(&creds));
  ASSERT_TRUE(delete_session_entry(&creds));  // missing counts as deleted
  EXPECT_FALSE(read_session_entry(&creds));
  creds.fail_all("keyring locked");
  EXPECT_FALSE(read_session_entry(&creds));
  EXPECT_FALSE(write_session_data(&creds, s));
}

TEST(SessionEntry, DevelopmentDataDirectoriesUseTheirOwnEntries) {
  FakeCredentials creds;
  setenv("VANTLE_DATA_DIR", "/tmp/vantle-dev/ ", 1);
  ASSERT_TRUE(write_session_data(&creds, SessionData{"s", "e", "t", "v"}));
  const std::string h = config::account_folder_id("/tmp/vantle-dev", "dev");
  EXPECT_TRUE(creds.get("Vantle Sync", "session-dev-" + h));
  EXPECT_EQ(config::revocations_entry(&creds)->account(), "pending-revocations-" + h);
  unsetenv("VANTLE_DATA_DIR");
  EXPECT_FALSE(read_session_entry(&creds));
}

class RevocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    unsetenv("VANTLE_DATA_DIR");
  }
  RevocationQueue queue{[this] { return &creds; }};
  FakeCredentials creds;
  std::string stored() {
    return creds.get("Vantle Sync", "pending-revocations").value_or("<none>");
  }
};

TEST_F(RevocationTest, QueueingTheSameTokenTwiceKeepsOneElement) {
  ASSERT_TRUE(queue.queue(SessionData{"https://a.example", "e", "t1", "v"}));
  ASSERT_TRUE(queue.queue(SessionData{"https://b.example", "e", "t1", "v"}));
  ASSERT_TRUE(queue.queue(SessionData{"https://b.example", "e", "t2", "v"}));
  EXPECT_EQ(
      stored(),
      R"([{"server":"https://a.example","token":"t1"},{"server":"https://b.example","token":"t2"}])");

  // An unreadable list is never overwritten.
  creds.write("Vantle Sync", "pending-revocations", R"([{"server":"x"}])");
  EXPECT_FALSE(queue.queue(SessionData{"https://a.example", "e", "t3", "v"}));
  EXPECT_EQ(stored(), R"([{"server":"x"}])");
}

TEST_F(RevocationTest, FailingElementsBackOffUpToAnHourAndStayQueued) {
  ASSERT_TRUE(queue.queue(SessionData{"https://a.example", "e", "bad", "v"}));
  ASSERT_TRUE(queue.queue(SessionData{"https://a.example", "e", "good", "v"}));
  int sends = 0;
  bool good_done = false;
  auto sender = [&](const Revocation& r) {
    ++sends;
    if (r.token == "good") return good_done = true;
    return false;
  };
  auto t = Clock::now();
  queue.run_cycle(sender, t);
  EXPECT_EQ(sends, 2);
  EXPECT_TRUE(good_done);
  EXPECT_EQ(stored(), R"([{"server":"https://a.example","token":"bad"}])");
  EXPECT_EQ(queue.next_try("bad"), t + 30s);

  // Before its time the element is not sent; afterwards the wait doubles.
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 9; ++i) {
    sends = 0;
    queue.run_cycle(sender, *queue.next_try("bad") - 1s);
    EXPECT_EQ(sends, 0);
    auto due = *queue.next_try("bad");
    queue.run_cycle(sender, due);
    EXPECT_EQ(sends, 1);
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*queue.next_try("bad") - due));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{60s, 120s, 240s, 480s, 960s, 1920s, 3600s,
                                                      3600s, 3600s}));
  EXPECT_EQ(stored(), R"([{"server":"https://a.example","token":"bad"}])");

  // Once it goes through, the entry is deleted.
  queue.run_cycle([](const Revocation&) { return true; }, *queue.next_try("bad"));
  EXPECT_EQ(stored(), "<none>");
  EXPECT_FALSE(queue.next_try("bad"));
  queue.run_cycle(sender, Clock::now() + 10h);  // nothing stored: nothing sent
}

TEST_F(RevocationTest, ATokenQueuedDuringACycleSurvivesItsUpdate) {
  ASSERT_TRUE(queue.queue(SessionData{"https://a.example", "e", "t1", "v"}));
  queue.run_cycle(
      [&](const Revocation&) {
        EXPECT_TRUE(queue.queue(
            SessionData{"https://a.example", "e", "t2", "v"}));  // not blocked: no lock held
        return true;
      },
      Clock::now());
  EXPECT_EQ(stored(), R"([{"server":"https://a.example","token":"t2"}])");
}

TEST_F(RevocationTest, ServiceAnswersDecideWhetherAnElementIsFinished) {
  SyncServer server;
  struct Case {
    const char* what;
    Reply reply;
    bool finished;
  };
  const Case cases[] = {
      {"null", Reply{200, "null", "application/json", {}}, true},
      {"401", Reply{401, R"({"error":"unknown token"})", "application/json", {}}, true},
      {"empty body", Reply{200, "", "application/json", {}}, false},
      {"empty object", Reply{200, "{}", "application/json", {}}, false},
      {"500", Reply{500, "oops", "text/plain", {}}, false},
      {"403", Reply{403, R"({"error":"no"})", "application/json", {}}, false},
  };
  for (const auto& c : cases) {
    server.add_fault(answer_with("/v1/logout", c.reply));
    EXPECT_EQ(send_revocation(Revocation{server.url(), "tok"}), c.finished) << c.what;
  }
  // Refused by the client before sending: plain http to another host, or nobody listening.
  EXPECT_FALSE(send_revocation(Revocation{"http://sync.example.com", "tok"}));
  EXPECT_FALSE(send_revocation(Revocation{"http://127.0.0.1:1", "tok"}));
}

}  // namespace
}  // namespace vantle::sync
