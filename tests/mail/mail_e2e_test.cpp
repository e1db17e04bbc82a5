// Mail in the real program against dovecot on loopback, through the control
// socket: a mailbox added after a login test (the password in a real
// gnome-keyring), the poller filling the cache, IDLE announcing a delivery
// once, and reading that leaves the message unread.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "harness.h"

using namespace vantle::e2e;
namespace mt = vantle::mail::test;

namespace {

std::string message(const std::string& subject) {
  return "From: Ann Sender <ann@example.com>\r\nTo: tester@example.com\r\nSubject: " + subject +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of " + subject + "\r\n";
}

class MailE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_.trust();
    server_ = std::make_unique<mt::Dovecot>(ca_);
    session_ = std::make_unique<Session>();
    app_ = std::make_unique<App>(
        *session_, VANTLE_PROGRAM,
        std::map<std::string, std::string>{{"SSL_CERT_FILE", ca_.ca.string()}},
        scratch_.path() / "data");
    // An unlocked keyring on the program's session bus, started without a display, in a
    // session of its own so that it outlives the tool; it ends with the bus.
    auto env = app_->env();
    env.erase("DISPLAY");
    auto r = run_tool({"setsid", "-w", "sh", "-c",
                       "printf pw | gnome-keyring-daemon --unlock --components=secrets"},
                      env);
    ASSERT_EQ(r.code, 0) << r.out;
    app_->start();
    events_ = app_->subscribe();
  }
  void TearDown() override {
    if (HasFailure() && app_)
      std::cerr << "--- program stderr ---\n" << app_->stderr_text() << "\n";
  }
  json call(const std::string& cmd, const json& args = json::object()) {
    return app_->call(cmd, args);
  }
  json account(const std::string& password_user = "tester") {
    return json{{"id", ""},
                {"label", "Work"},
                {"email", "tester@example.com"},
                {"host", "127.0.0.1"},
                {"port", server_->port()},
                {"username", password_user},
                {"webUrl", ""},
                {"color", ""}};
  }

  mt::TestCa ca_;
  std::unique_ptr<mt::Dovecot> server_;
  Scratch scratch_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<App> app_;
  std::unique_ptr<EventStream> events_;
};

}  // namespace

TEST_F(MailE2E, AddPollIdleAndReadInTheRealProgram) {
  server_->add_message(message("Waiting"));
  const fs::path mail_json = app_->data_dir() / "mail.json";

  json wrong = call("mail_save_account", {{"account", account()}, {"password", "wrong"}});
  EXPECT_EQ(wrong.value("err", ""), "Sign-in failed: Authentication failed.") << wrong.dump();
  EXPECT_FALSE(fs::exists(mail_json));

  json saved = call("mail_save_account", {{"account", account()}, {"password", "secret"}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string id = saved["ok"]["id"];
  ASSERT_TRUE(fs::exists(mail_json));
  {
    std::ifstream f(mail_json);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str().find("secret"), std::string::npos);
  }

  // The poller fills the cache: its first pass 5 s after start, or the pass the save asked for.
  json inbox;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    ASSERT_TRUE(events_->wait_for("mail-changed", 30s));
    inbox = call("mail_inbox")["ok"];
    if (!inbox.empty()) break;
  }
  ASSERT_EQ(inbox.size(), 1u) << inbox.dump();
  EXPECT_EQ(inbox[0]["accountId"], id);
  EXPECT_EQ(inbox[0]["unseen"], 1);
  EXPECT_EQ(inbox[0]["error"], nullptr);
  ASSERT_EQ(inbox[0]["items"].size(), 1u);
  json first = inbox[0]["items"][0];
  EXPECT_EQ(first["subject"], "Waiting");
  EXPECT_EQ(first["from"], "Ann Sender");
  EXPECT_EQ(first["fromEmail"], "ann@example.com");
  EXPECT_TRUE(events_->seen("mail-new").empty());

  // A delivery reaches the page through IDLE within seconds, announced once.
  std::this_thread::sleep_for(3s);
  server_->deliver(message("Pushed"));
  auto news = events_->wait_for("mail-new", 15s);
  ASSERT_TRUE(news);
  EXPECT_EQ((*news)["accountId"], id);
  EXPECT_EQ((*news)["label"], "Work");
  ASSERT_EQ((*news)["items"].size(), 1u);
  EXPECT_EQ((*news)["items"][0]["subject"], "Pushed");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(events_->seen("mail-new").empty());  // wait_for consumed the one; no second

  // Reading leaves it unread.
  json item = (*news)["items"][0];
  json read = call("mail_read",
                   {{"accountId", id}, {"uid", item["uid"]}, {"uidValidity", item["uidValidity"]}});
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["text"], "Body of Pushed");
  call("mail_refresh");
  ASSERT_TRUE(events_->wait_for("mail-changed", 15s, [](const json&) { return true; }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(call("mail_inbox")["ok"][0]["unseen"], 2);

  // Deleted: gone from the list and from the cache.
  EXPECT_EQ(call("mail_delete_account", {{"id", id}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call("mail_accounts")["ok"], json::array());
  EXPECT_EQ(call("mail_inbox")["ok"], json::array());
}
