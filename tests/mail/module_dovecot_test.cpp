// The mail module against dovecot on loopback, through its commands: saving
// mailboxes with a login test, the poller and the cache, IDLE announcing new
// mail, reading without marking read, per-mailbox errors, watcher back-off
// and recovery, and deletions that never wait for a server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "config/credentials.h"
#include "harness.h"
#include "loopback.h"
#include "mail/accounts.h"
#include "mail/cache.h"
#include "mail/context.h"
#include "mail/module.h"
#include "mail/poller.h"
#include "mail/unread.h"
#include "mail/watchers.h"
#include "support/fake_host.h"
#include "tcp_switch.h"
#include "util/log.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::mail;
using namespace vantle::mail::test;
using namespace std::chrono_literals;

namespace {

// The subject is repeated in the body, so a test can tell from the text which message was read.
std::string message(const std::string& subject,
                    const std::string& from = "Ann Sender <ann@example.com>") {
  return "From: " + from + "\r\nTo: tester@example.com\r\nSubject: " + subject +
         "\r\nDate: Tue, 02 Jun 2026 10:00:00 +0000\r\nContent-Type: text/plain; "
         "charset=utf-8\r\n\r\nBody of " +
         subject + "\r\n";
}

// Sleeps recorded and skipped; from the `block_after`-th on they take a little real time.
class RecordingClock : public MailClock {
 public:
  // Called with the running number of the sleep, starting at 1, in the thread that sleeps. Set it
  // before the clock is handed to make().
  std::function<void(int count)> on_sleep;
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  // Waits of a second or more are recorded and return at once; shorter ones really sleep, so a
  // loop with short waits does not spin. The record is in whole seconds: 30000 ms is kept as 30,
  // and 500 ms as 0.
  void sleep_for(std::chrono::milliseconds d) override {
    // The count is copied under the lock and the hook runs after it is released, so the hook may
    // call taken() without a deadlock.
    int n;
    {
      std::lock_guard lk(mu);
      sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      n = static_cast<int>(sleeps.size());
    }
    if (on_sleep) on_sleep(n);
    if (d < 1s) std::this_thread::sleep_for(d);
  }
  // Returns a copy, so a test can compare it while a watcher goes on adding sleeps.
  std::vector<long> taken() {
    std::lock_guard lk(mu);
    return sleeps;
  }
  std::mutex mu;
  std::vector<long> sleeps;
};

// Credentials whose removal fails (a locked store), everything else as the fake.
class StickyCredentials : public platform::Credentials {
 public:
  // Keeps a reference, so `inner` must outlive this object.
  explicit StickyCredentials(platform::Credentials& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read(const std::string& s, const std::string& a) override {
    return inner_.read(s, a);
  }
  Status write(const std::string& s, const std::string& a, const std::string& v) override {
    return inner_.write(s, a, v);
  }
  // The request is not passed on, so the password really stays in the inner store.
  Status remove(const std::string&, const std::string&) override {
    return fail(std::string("the keyring is locked"));
  }

 private:
  platform::Credentials& inner_;
};

// Runs the mail module on a fake host against a dovecot of its own. A test normally calls
// start_server(), then make(), then save(), since save() needs both the server's port and the
// registered commands. After that it either starts the module, with its poller, or calls poll_pass
// or start_mail_watchers directly for a controlled run. Log lines and events pile up from the
// start of the test, and threads are ended in TearDown.
class MailModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error texts are compared in English; the log lines that the tests match are Russian
    // regardless of this.
    set_english(true);
    ca_.trust();
    // Mail threads log as well, hence the lock. The previous sink is kept so that TearDown can put
    // it back.
    old_sink_ = set_log_sink([this](std::string_view level, std::string_view line) {
      std::lock_guard lk(log_mu_);
      log_.push_back(std::string(level) + " " + std::string(line));
    });
  }
  void TearDown() override {
    // A test that ended before make() has no context to stop.
    if (ctx_) {
      ctx_->stop();
      // The threads must be gone before the sink is restored and the members are destroyed,
      // because they log through this object and use the host.
      EXPECT_TRUE(ctx_->wait_threads(30s));
    }
    set_log_sink(old_sink_);
  }
  // Each user is a login name and its password.
  void start_server(std::vector<MailUser> users = {{"tester", "secret"}}) {
    server_ = std::make_unique<Dovecot>(ca_, std::move(users));
  }
  // The shortened timings are set before the module is registered or any mail thread starts. The
  // poller then makes its first pass after 100 ms, so a test need not wait seconds for it.
  void make(std::shared_ptr<MailClock> clock = nullptr) {
    ctx_ = std::make_shared<MailContext>(host_, std::move(clock));
    ctx_->timing.first_pass = 100ms;
    ctx_->timing.tick = 100ms;
    ctx_->timing.idle_wait = 3s;
    ctx_->session.step = 5s;
    module_ = make_module(ctx_);
    module_->register_commands(host_.dispatcher());
  }
  // Changes this one setting and keeps the rest of the host's configuration. Tests that turn it
  // off before saving want no watcher connecting behind their back.
  void set_push(bool on) {
    auto c = host_.config();
    c.mailPush = on;
    host_.set_config(c);
  }
  // Goes through the dispatcher, so the arguments and errors are those a caller of the command
  // would see.
  Result<json> call(const std::string& name, const json& args = json::object()) {
    return host_.dispatcher().call(name, args);
  }
  // The empty id asks for a new mailbox; saving it returns the entry with the id it was given.
  json account(const std::string& user, std::uint16_t port, const std::string& label = "Work") {
    return json{{"id", ""},
                {"label", label},
                {"email", user + "@example.com"},
                {"host", "127.0.0.1"},
                {"port", port},
                {"username", user},
                {"webUrl", ""},
                {"color", "#f43f5e"}};
  }
  // Port 0 means the dovecot server itself; another port lets a test put something in between. A
  // failed save is reported and returns null, so a caller that then takes the id as a string stops
  // with a JSON type error.
  json save(const std::string& user, const std::string& password, std::uint16_t port = 0) {
    auto r = call("mail_save_account", {{"account", account(user, port ? port : server_->port())},
                                        {"password", password}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
  // The text a stored password is bound to: address, port and login. A password saved for one
  // origin is refused for another, so this must match the module's own format exactly.
  std::string origin(const std::string& user, std::uint16_t port = 0) {
    return fmt::format("imaps://127.0.0.1:{} ({})", port ? port : server_->port(), user);
  }
  // Copies the payloads of all events of that name since the test began. Nothing is consumed, so a
  // size of 1 means there was one in the whole test.
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (auto& e : host_.fp.webview.events_named(name)) out.push_back(e.payload);
    return out;
  }
  // Checks every 50 ms, and once more after the deadline, so a condition that came true during the
  // last sleep still counts.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred();
  }
  // Tells that a watcher is registered for the mailbox, not that its connection has reached IDLE.
  // Tests therefore sleep a little longer before they deliver a message.
  bool watching(const std::string& id) {
    std::lock_guard lk(ctx_->watchers.mu);
    return ctx_->watchers.value.count(id) > 0;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lk(log_mu_);
    return log_;
  }
  // The marker keeps a missing file apart from an empty one.
  std::string file(const std::string& name) {
    auto p = host_.dir / name;
    return std::filesystem::exists(p) ? vantle::test::read_file(p) : std::string("<none>");
  }

  TestCa ca_;
  std::unique_ptr<Dovecot> server_;
  vantle::test::FakeHost host_;
  std::shared_ptr<MailContext> ctx_;
  std::unique_ptr<host::Module> module_;
  LogSink old_sink_;
  // The log and its lock are declared last and so destroyed first, which is one more reason for
  // TearDown to end the threads and restore the sink.
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace

// A refused login must leave no trace, and an accepted one must write three places: mail.json, the
// credential store and secrets.json. The module is not started, so the commands alone do the work.
TEST_F(MailModuleTest, SavingAMailboxProvesTheLogin) {
  start_server();
  set_push(false);
  make();
  auto wrong = call("mail_save_account",
                    {{"account", account("tester", server_->port())}, {"password", "wrong"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Sign-in failed: Authentication failed.");
  EXPECT_EQ(file("mail.json"), "<none>");
  EXPECT_EQ(file("secrets.json"), "<none>");

  json stored = save("tester", "secret");
  const std::string id = stored.value("id", "");
  EXPECT_TRUE(std::regex_match(id, std::regex("m[0-9]{13}"))) << id;
  EXPECT_TRUE(std::regex_match(stored.value("hash", ""), std::regex("[0-9a-f]{16}")));
  EXPECT_GT(stored.value("updated", std::int64_t{0}), 0);
  EXPECT_EQ(stored["port"], server_->port());
  EXPECT_EQ(stored["label"], "Work");
  EXPECT_FALSE(stored.contains("deleted"));
  // The list returns the very entry that the save returned, hash and time included.
  EXPECT_EQ(call("mail_accounts").value(), json::array({stored}));
  // The store holds the password together with its origin, not the bare password, under the
  // mailbox id.
  EXPECT_EQ(host_.fp.credentials.get("Vantle Mail", id),
            config::bound_form(origin("tester"), "secret"));
  auto secrets = json::parse(file("secrets.json"));
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_EQ(secrets[0]["id"], "mail:" + id);
  EXPECT_EQ(secrets[0]["kind"], "mail");
  EXPECT_NE(file("mail.json").find("\"id\": \"" + id + "\""), std::string::npos);
  // Looks for the password at the end of a JSON string, which is how it would appear if it were
  // stored as a value.
  EXPECT_EQ(file("mail.json").find("secret\""), std::string::npos);

  // Without a password the stored one is used; for another login it is refused by its binding.
  json edit = stored;
  // The copy keeps the stored id, so this save edits the mailbox instead of adding one.
  edit["label"] = "Renamed";
  auto again = call("mail_save_account", {{"account", edit}, {"password", nullptr}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["label"], "Renamed");
  const std::string before = file("mail.json");
  // The login is part of the origin, so the stored password no longer matches. Null above and the
  // empty string here both ask for the stored one.
  edit["username"] = "other";
  auto moved = call("mail_save_account", {{"account", edit}, {"password", ""}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(),
            "The saved credentials are not bound to " + origin("other") + ". Enter them again");
  // A refused edit leaves the file as it was, byte for byte.
  EXPECT_EQ(file("mail.json"), before);
}

TEST_F(MailModuleTest, PollerCacheIdleAnnouncementAndReadingLeavesItUnread) {
  start_server();
  server_->add_message(message("First"));
  server_->add_message(
      message("Second", "=?utf-8?Q?=D0=98=D0=B2=D0=B0=D0=BD?= <ivan@example.com>"));
  // Takes UID 3 but is not unread. That is why the count below is 2, the top item has UID 2, and
  // the later delivery gets UID 4.
  server_->add_message(message("Old news"), /*seen=*/true);
  make();
  const std::string id = save("tester", "secret")["id"];
  module_->start(host::Phase::Late);
  ASSERT_TRUE(wait_for([&] { return !events("mail-changed").empty(); }));

  json inbox = call("mail_inbox").value();
  ASSERT_EQ(inbox.size(), 1u) << inbox.dump();
  json e = inbox[0];
  // The sizes pin the set of keys: five for a mailbox here, six for an item below, so an added
  // field fails the test.
  EXPECT_EQ(e.size(), 5u);
  EXPECT_EQ(e["accountId"], id);
  EXPECT_EQ(e["unseen"], 2);
  EXPECT_EQ(e["error"], nullptr);
  EXPECT_GT(e["checkedAt"].get<std::int64_t>(), 0);
  ASSERT_EQ(e["items"].size(), 2u);
  json top = e["items"][0];
  EXPECT_EQ(top.size(), 6u);
  EXPECT_EQ(top["uid"], 2);
  EXPECT_GT(top["uidValidity"].get<std::uint32_t>(), 0u);
  EXPECT_EQ(top["from"], "Иван");
  EXPECT_EQ(top["fromEmail"], "ivan@example.com");
  EXPECT_EQ(top["subject"], "Second");
  EXPECT_GT(top["date"].get<std::int64_t>(), 0);
  EXPECT_EQ(e["items"][1]["subject"], "First");
  EXPECT_TRUE(events("mail-new").empty());  // the first fetch only sets the mark

  // IDLE sees a delivery within seconds: exactly one announcement.
  ASSERT_TRUE(wait_for([&] { return watching(id); }));
  std::this_thread::sleep_for(1500ms);
  server_->deliver(message("Fresh"));
  ASSERT_TRUE(wait_for([&] { return !events("mail-new").empty(); }, 10s))
      << testing::PrintToString(log_lines()) << call("mail_inbox").value().dump()
      << events("mail-changed").size();
  // Time for a second announcement to turn up, as the poller and the watcher could both report the
  // same message.
  std::this_thread::sleep_for(2s);
  auto news = events("mail-new");
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0]["accountId"], id);
  EXPECT_EQ(news[0]["label"], "Work");
  ASSERT_EQ(news[0]["items"].size(), 1u);
  json fresh = news[0]["items"][0];
  EXPECT_EQ(fresh["subject"], "Fresh");
  EXPECT_EQ(fresh["uid"], 4);
  EXPECT_EQ(news[0].dump().find("\"accountId\""), 1u);  // sorted keys

  // Reading leaves the message unread, on the server and in the cache.
  auto read =
      call("mail_read",
           {{"accountId", id}, {"uid", fresh["uid"]}, {"uidValidity", fresh["uidValidity"]}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["subject"], "Fresh");
  EXPECT_EQ((*read)["text"], "Body of Fresh");
  EXPECT_EQ((*read)["replyTo"], "ann@example.com");
  // Asks the server directly, past the module's cache. First, Second and Fresh are unread, so
  // reading Fresh must not have lowered the count.
  auto after = fetch_unread(
      ImapAccount{id, "127.0.0.1", server_->port(), "tester", "tester@example.com"}, "secret");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->unseen, 3u);
  EXPECT_EQ(call("mail_inbox").value()[0]["unseen"], 3);
}

// The first fetch finds no unread items but must still set the mark. Otherwise the delivery after
// it would count as a first fetch itself and go unannounced.
TEST_F(MailModuleTest, FirstMessageIntoAnInboxWithoutUnreadMailIsAnnounced) {
  start_server();
  server_->add_message(message("Read long ago"), /*seen=*/true);
  make();
  const std::string id = save("tester", "secret")["id"];
  module_->start(host::Phase::Late);
  ASSERT_TRUE(wait_for([&] { return !events("mail-changed").empty(); }));
  json inbox = call("mail_inbox").value();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["unseen"], 0);
  EXPECT_EQ(inbox[0]["items"], json::array());
  ASSERT_TRUE(wait_for([&] { return watching(id); }));
  std::this_thread::sleep_for(1500ms);
  server_->deliver(message("The very first"));
  ASSERT_TRUE(wait_for([&] { return !events("mail-new").empty(); }, 10s));
  std::this_thread::sleep_for(1s);
  auto news = events("mail-new");
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0]["items"][0]["subject"], "The very first");
}

TEST_F(MailModuleTest, AWrongPasswordShowsOnThatMailboxOnly) {
  start_server({{"tester", "secret"}, {"other", "pass2"}});
  set_push(false);
  make();
  server_->add_message(message("For tester"));
  const std::string good = save("tester", "secret")["id"];
  const std::string bad = save("other", "pass2")["id"];
  // Two saves in quick succession must still get different ids.
  ASSERT_NE(good, bad);
  // The other mailbox's password changes on the server side.
  auto entry = mail_credential_entry(host_.platform().credentials, bad);
  ASSERT_TRUE(entry);
  // The outdated password is written under the correct origin, so it passes the binding check and
  // it is the server that refuses it.
  ASSERT_TRUE(config::bind_secret(*entry, origin("other"), "stale"));
  log_.clear();
  // Runs in this thread, so the cache and the log are complete when it returns.
  poll_pass(*ctx_);
  json inbox = call("mail_inbox").value();
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0]["accountId"], good);
  EXPECT_EQ(inbox[0]["error"], nullptr);
  EXPECT_EQ(inbox[0]["unseen"], 1);
  EXPECT_EQ(inbox[1]["accountId"], bad);
  EXPECT_EQ(inbox[1]["error"], "Sign-in failed: Authentication failed.");
  EXPECT_EQ(inbox[1]["unseen"], 0);
  EXPECT_EQ(inbox[1]["items"], json::array());
  // The whole log is compared: one warning for the failing mailbox and no line for the good one.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "WARN почта other@example.com: Sign-in failed: Authentication failed."}));
  // One event for the whole pass, although it covered two mailboxes.
  EXPECT_EQ(events("mail-changed").size(), 1u);

  // The password removed from the store: that text instead.
  ASSERT_TRUE(entry->remove());
  poll_pass(*ctx_);
  EXPECT_EQ(call("mail_inbox").value()[1]["error"],
            "The password is not saved — enter it in mail settings");
}

// Walks through the refusals one by one: no password, an unknown id, changed settings, a failed
// login. The stored password must survive them and be written anew on success.
TEST_F(MailModuleTest, UpdatePassword) {
  start_server();
  set_push(false);
  make();
  json stored = save("tester", "secret");
  const std::string id = stored["id"];
  const auto bound = host_.fp.credentials.get("Vantle Mail", id);
  EXPECT_EQ(call("mail_update_password", {{"account", stored}, {"password", ""}}).error(),
            "An app password is required");
  json ghost = stored;
  ghost["id"] = "m1";
  EXPECT_EQ(call("mail_update_password", {{"account", ghost}, {"password", "x"}}).error(),
            "Mailbox not found");
  json edited = stored;
  // The name leads to the same machine, but the comparison is with the saved host. The settings
  // error, rather than a sign-in error for "x", shows that the login was not tried.
  edited["host"] = "localhost";
  EXPECT_EQ(call("mail_update_password", {{"account", edited}, {"password", "x"}}).error(),
            "The mailbox settings changed. Reopen the mail settings");
  EXPECT_EQ(call("mail_update_password", {{"account", stored}, {"password", "wrong"}}).error(),
            "Sign-in failed: Authentication failed.");
  EXPECT_EQ(host_.fp.credentials.get("Vantle Mail", id), bound);
  ASSERT_TRUE(call("mail_update_password", {{"account", stored}, {"password", "secret"}}));
  EXPECT_EQ(host_.fp.credentials.get("Vantle Mail", id),
            config::bound_form(origin("tester"), "secret"));
}

// The mailbox is saved with the gate's port, so the connection can be cut and restored while
// dovecot itself keeps running.
TEST_F(MailModuleTest, WatcherBacksOffOnScheduleAndRecovers) {
  start_server();
  TcpSwitch gate(server_->port(), /*on=*/true);
  auto clock = std::make_shared<RecordingClock>();
  // Runs in the watcher's thread. The gate is a local of this test, and the hook touches it at the
  // seventh sleep alone, well before the test ends.
  clock->on_sleep = [&](int n) {
    if (n == 7) gate.set_on(true);  // the server comes back during the seventh wait
  };
  // Push stays off until the gate is closed, so the watcher's very first connection fails and the
  // schedule starts at its beginning.
  set_push(false);
  make(clock);
  const std::string id = save("tester", "secret", gate.port())["id"];
  gate.set_on(false);
  set_push(true);
  log_.clear();
  start_mail_watchers(*ctx_);
  start_mail_watchers(*ctx_);  // a second call starts no second watcher
  ASSERT_TRUE(wait_for([&] { return clock->taken().size() >= 7; }, 30s));
  // The wait doubles from 30 s up to a cap: 480 would become 960 and is held at 600, and stays
  // there. There is no eighth entry, because the server is back when the seventh wait ends.
  EXPECT_EQ(clock->taken(), (std::vector<long>{30, 60, 120, 240, 480, 600, 600}));
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 7u);
  // rfind with position 0 tests for a prefix. Each warning names the wait that follows it, so the
  // first says 30 s and the seventh 600 s.
  EXPECT_EQ(lines[0].rfind("WARN почта tester@example.com (IDLE): ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("; повтор через 30 с"), std::string::npos) << lines[0];
  EXPECT_NE(lines[6].find("; повтор через 600 с"), std::string::npos) << lines[6];

  // Back in IDLE: a delivery is seen and refreshes the mailbox.
  std::this_thread::sleep_for(1500ms);
  server_->deliver(message("After the outage"));
  // The module was not started and no poller runs, so this event comes from the watcher.
  ASSERT_TRUE(wait_for([&] { return !events("mail-changed").empty(); }, 10s));
  json inbox = call("mail_inbox").value();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["items"][0]["subject"], "After the outage");
  // The next failure waits 30 s again.
  gate.set_on(false);
  ASSERT_TRUE(wait_for([&] { return clock->taken().size() >= 8; }, 20s));
  // Index 7 is the eighth sleep. It is 30 and not 600, so the working connection has reset the
  // schedule.
  EXPECT_EQ(clock->taken()[7], 30);
  std::lock_guard lk(ctx_->watchers.mu);
  EXPECT_EQ(ctx_->watchers.value, std::set<std::string>{id});
}

TEST_F(MailModuleTest, DeletingNeverWaitsForARefreshAndReportsAPasswordLeftBehind) {
  // A server that accepts connections and never says a word.
  std::uint16_t port = 0;
  // Nobody accepts here: the system completes connections from the backlog, and the client then
  // waits for a TLS answer that does not come.
  Socket silent = listen_loopback(8, port);
  ASSERT_NE(silent, kNoSocket);

  set_push(false);
  make();
  // Written by hand, because saving through the command would need a login that this server cannot
  // answer. The username is empty, so the origin below names the email address.
  vantle::test::write_file(
      host_.dir / "mail.json",
      fmt::format(R"([{{"id":"m1","label":"Slow","email":"s@example.com","host":"127.0.0.1",)"
                  R"("port":{},"username":"","webUrl":"","color":""}}])",
                  port));
  ASSERT_TRUE(save_mail_password(*ctx_, "m1",
                                 fmt::format("imaps://127.0.0.1:{} (s@example.com)", port), "pw"));
  std::thread refresh([&] { refresh_mailbox(*ctx_, "m1"); });
  // Lets the refresh get as far as waiting for the silent server before the mailbox is deleted.
  std::this_thread::sleep_for(500ms);

  // Put in place after the password was saved, so there is something left behind when the removal
  // fails.
  StickyCredentials sticky(host_.fp.credentials);
  host_.platform().credentials = &sticky;
  auto t0 = std::chrono::steady_clock::now();
  auto r = call("mail_delete_account", {{"id", "m1"}});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 1s);
  // The command reports an error although the mailbox is gone; the checks below confirm that just
  // the password remains, with its record marked as deleted.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The mailbox was deleted, but its password could not be removed from the credential "
            "store: the keyring "
            "is locked");
  EXPECT_EQ(call("mail_accounts").value(), json::array());
  EXPECT_NE(file("secrets.json").find("\"deleted\": true"), std::string::npos);
  refresh.join();  // its result comes too late and is dropped
  EXPECT_EQ(call("mail_inbox").value(), json::array());
  {
    // The cache is inspected directly too, since an entry for a deleted mailbox might not show in
    // the inbox list.
    std::lock_guard lk(ctx_->unread_cache.mu);
    EXPECT_TRUE(ctx_->unread_cache.value.empty());
  }
  // Closed after the join; closing it earlier would break the connection and end the refresh too
  // soon.
  close_socket(silent);
}

TEST_F(MailModuleTest, CharsetLabelsAndUndecodableWordsThroughDovecot) {
  start_server();
  set_push(false);
  make();
  // The first four fields build the message, the last three are what the user should see.
  struct Msg {
    std::string from, subject, charset, body;
    std::string shown_from, shown_subject, text;
  };
  // Text labelled iso-8859-1 or us-ascii is read as windows-1252, where \x92 is an apostrophe and
  // \x80 the euro sign. Encoded words in an unknown charset stay as written. The literal is split
  // after \x80 because the digits of 20 would otherwise join the hex escape.
  const Msg msgs[] = {
      {"=?iso-8859-1?Q?Ren=E9?= <rene@example.com>", "=?iso-8859-1?Q?It=92s_=80_5?=", "iso-8859-1",
       "It\x92s \x80"
       "20 \x96 \x93quoted\x94",
       "René", "It’s € 5", "It’s €20 – “quoted”"},
      {"=?x-unknown?Q?Caf=E9?= <cafe@example.com>", "=?x-unknown?Q?Caf=E9?= ok", "us-ascii",
       "Caf\xe9 cr\xe8me", "=?x-unknown?Q?Caf=E9?=", "=?x-unknown?Q?Caf=E9?= ok", "Café crème"},
      {"Mac <mac@example.com>", "Hi =?x-unknown?B?AAAA?= there", "x-mac-cyrillic",
       "\x8f\xf0\xe8\xe2\xe5\xf2", "Mac", "Hi =?x-unknown?B?AAAA?= there", "Привет"},
  };
  // Added in array order, so the messages get UIDs 1, 2 and 3.
  for (const Msg& m : msgs)
    server_->add_message("From: " + m.from + "\r\nSubject: " + m.subject +
                         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + m.charset +
                         "\r\n\r\n" + m.body + "\r\n");
  const std::string id = save("tester", "secret")["id"];
  poll_pass(*ctx_);
  json items = call("mail_inbox").value()[0]["items"];
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const Msg& m = msgs[2 - k];  // highest UID first
    json it = items[k];
    EXPECT_EQ(it["from"], m.shown_from);
    EXPECT_EQ(it["subject"], m.shown_subject);
    // Sender and subject are checked in the list and again in the message read, so both must
    // decode them alike.
    auto read = call("mail_read",
                     {{"accountId", id}, {"uid", it["uid"]}, {"uidValidity", it["uidValidity"]}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["subject"], m.shown_subject);
    EXPECT_EQ((*read)["from"], m.shown_from);
    EXPECT_EQ((*read)["text"], m.text);
  }
}
