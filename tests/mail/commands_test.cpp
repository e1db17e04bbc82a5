// The mail commands and rules that need no server: links, refusals, the
// new-mail marks, the poll interval and the watcher waits.
#include "mail/commands.h"

#include <gtest/gtest.h>

#include "mail/cache.h"
#include "mail/context.h"
#include "mail/module.h"
#include "mail/poller.h"
#include "mail/watchers.h"
#include "support/fake_host.h"
#include "util/log.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::mail;
using namespace std::chrono_literals;

namespace {

// Commands are called by name through the dispatcher with JSON arguments, so registration and
// argument parsing are tested too. The members are destroyed in reverse order: the module goes
// first, then the context, and last the host that the context was built from.
class MailCommands : public ::testing::Test {
 protected:
  // English is set first because the tests compare whole error messages, and the language is a
  // setting shared by the process.
  void SetUp() override {
    set_english(true);
    ctx_ = std::make_shared<MailContext>(host_);
    module_ = make_module(ctx_);
    module_->register_commands(host_.dispatcher());
  }
  Result<json> call(const std::string& name, const json& args = json::object()) {
    return host_.dispatcher().call(name, args);
  }
  // Replaces the whole account file. Tests do this between two calls and expect the next command
  // to work from the new content.
  void write_accounts(const std::string& text) { test::write_file(host_.dir / "mail.json", text); }

  test::FakeHost host_;
  std::shared_ptr<MailContext> ctx_;
  std::unique_ptr<host::Module> module_;
};

// The items differ only in UID and UIDVALIDITY. The default of 7 is the validity that most checks
// below pass along.
InboxItem item(std::uint32_t uid, std::uint32_t validity = 7) {
  return InboxItem{uid, validity, "a", "a@x", "s", 0};
}

}  // namespace

// The recipient is trimmed, and both kinds of line break in the body come out as %0D%0A. Cyrillic
// is escaped byte by byte from its UTF-8 form, so the first letter of the subject word becomes
// %D0%9E.
TEST_F(MailCommands, ComposeHandsTheExactLinkToTheOpener) {
  ASSERT_TRUE(call("mail_compose", {{"to", "  ivan@example.com "},
                                    {"subject", "Re: Отчёт"},
                                    {"body", "one\ntwo\r\nthree @ & ?"}}));
  // An empty subject still leaves its "subject=" key in the link.
  ASSERT_TRUE(call("mail_compose", {{"to", "a@b.c"}, {"subject", ""}, {"body", "x\r\ny"}}));
  EXPECT_EQ(host_.fp.desktop.opened(),
            (std::vector<std::string>{"mailto:ivan@example.com?subject=Re%3A%20%D0%9E%D1%82%D1%87%"
                                      "D1%91%D1%82&body=one%0D%0Atwo%0D%0Athree%20%40%20%26%20%3F",
                                      "mailto:a@b.c?subject=&body=x%0D%0Ay"}));
}

TEST_F(MailCommands, ComposeRefusesRecipients) {
  // The characters ?, & and # have a meaning of their own in a link, so a recipient holding them
  // could add a copy address or a body. U+00A0 and U+3000 are blanks outside ASCII, which a check
  // for plain spaces alone would let through.
  for (const char* to : {"", "   ", "a b@c.d", "a@b.c?cc=x@y.z", "a@b.c&body=x", "<a@b.c>",
                         "\"a\"@b.c", "a@b.c#x", "a\u00a0b@c.d", "a\u3000@b.c", "a@b.c\nx"}) {
    auto r = call("mail_compose", {{"to", to}, {"subject", "s"}, {"body", "b"}});
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error(), "Invalid recipient address") << to;
  }
  // Checked once after the loop: none of the refused recipients may have reached the opener.
  EXPECT_TRUE(host_.fp.desktop.opened().empty());
}

// A bare line feed and a CR LF pair give the same result, while a lone carriage return stays a
// single %0D. A space becomes %20 and a plus %2B, so neither can be taken for the other.
TEST_F(MailCommands, MailtoEncoding) {
  EXPECT_EQ(mailto_encode("a\nb"), mailto_encode("a\r\nb"));
  EXPECT_EQ(mailto_encode("a\nb"), "a%0D%0Ab");
  EXPECT_EQ(mailto_encode("a\rb"), "a%0Db");
  EXPECT_EQ(mailto_encode("Az09-._~ +/"), "Az09-._~%20%2B%2F");
  EXPECT_EQ(mailto_encode("Ж"), "%D0%96");
}

TEST_F(MailCommands, OpenWebmail) {
  // The first two addresses are accepted. m3 is only blanks, m4 has no scheme, m5 carries a user
  // name before the host and m6 has a comma in its path.
  write_accounts(R"([
    {"id":"m1","label":"a","email":"a@x","host":"h","port":993,"username":"","webUrl":"https://mail.example.com/inbox?x=1","color":""},
    {"id":"m2","label":"b","email":"b@x","host":"h","port":993,"username":"","webUrl":"http://intranet.example/mail","color":""},
    {"id":"m3","label":"c","email":"c@x","host":"h","port":993,"username":"","webUrl":"   ","color":""},
    {"id":"m4","label":"d","email":"d@x","host":"h","port":993,"username":"","webUrl":"mail.example.com","color":""},
    {"id":"m5","label":"e","email":"e@x","host":"h","port":993,"username":"","webUrl":"https://user@mail.example.com/","color":""},
    {"id":"m6","label":"f","email":"f@x","host":"h","port":993,"username":"","webUrl":"https://mail.example.com/a,b","color":""}
  ])");
  EXPECT_TRUE(call("mail_open", {{"id", "m1"}}));
  EXPECT_TRUE(call("mail_open", {{"id", "m2"}}));  // carries no secret: plain http is fine
  // An address of blanks counts as not set, which gets a different message from one that is set
  // but refused.
  EXPECT_EQ(call("mail_open", {{"id", "m3"}}).error(),
            "No webmail address is set for this mailbox");
  for (const char* id : {"m4", "m5", "m6"})
    EXPECT_EQ(call("mail_open", {{"id", id}}).error(), "Invalid webmail address");
  EXPECT_EQ(call("mail_open", {{"id", "nope"}}).error(), "Mailbox not found");
  EXPECT_EQ(host_.fp.desktop.opened(),
            (std::vector<std::string>{"https://mail.example.com/inbox?x=1",
                                      "http://intranet.example/mail"}));
  // The opener's own error text goes back to the caller unchanged.
  host_.fp.desktop.fail_open("no browser");
  EXPECT_EQ(call("mail_open", {{"id", "m1"}}).error(), "no browser");
}

// The error messages show how far each call got: first the account must exist, then the cache must
// list this UID with this UIDVALIDITY, and only then is the password looked up. With no password
// saved, no call goes as far as a connection.
TEST_F(MailCommands, ReadOnlyWhatTheCacheListed) {
  write_accounts(
      R"([{"id":"m1","label":"a","email":"a@x","host":"127.0.0.1","port":1,"username":"","webUrl":"","color":""}])");
  EXPECT_EQ(call("mail_read", {{"accountId", "m9"}, {"uid", 1}, {"uidValidity", 7}}).error(),
            "Mailbox not found");
  EXPECT_EQ(call("mail_read", {{"accountId", "m1"}, {"uid", 1}, {"uidValidity", 7}}).error(),
            "The message is no longer in the unread list — refresh the list");
  {
    // The extra block ends the lock before the next command, which reads the same cache on this
    // thread.
    std::lock_guard lk(ctx_->unread_cache.mu);
    // The origin string must match what the account yields now: host, port and login name. The
    // username in the file is empty, so the email address appears there.
    ctx_->unread_cache.value["m1"] =
        InboxEntry{"m1", "imaps://127.0.0.1:1 (a@x)", 1, {item(1)}, std::nullopt, 5};
  }
  // Listed: the read goes on to the password.
  EXPECT_EQ(call("mail_read", {{"accountId", "m1"}, {"uid", 1}, {"uidValidity", 7}}).error(),
            "The password is not saved — enter it in mail settings");
  // The same UID under validity 8 is refused, since a UID names a message only together with its
  // UIDVALIDITY.
  EXPECT_EQ(call("mail_read", {{"accountId", "m1"}, {"uid", 1}, {"uidValidity", 8}}).error(),
            "The message is no longer in the unread list — refresh the list");
  // The entry of an older origin does not count, in the inbox either.
  write_accounts(
      R"([{"id":"m1","label":"a","email":"a@x","host":"127.0.0.1","port":2,"username":"","webUrl":"","color":""}])");
  // Only the port went from 1 to 2. The entry is still stored under m1, but its origin no longer
  // fits the account.
  EXPECT_EQ(call("mail_read", {{"accountId", "m1"}, {"uid", 1}, {"uidValidity", 7}}).error(),
            "The message is no longer in the unread list — refresh the list");
  EXPECT_EQ(call("mail_inbox").value(), json::array());
}

TEST_F(MailCommands, AccountsListAndDeleteWithoutAServer) {
  // No account file has been written at this point; that reads as an empty list, not as an error.
  EXPECT_EQ(call("mail_accounts").value(), json::array());
  write_accounts(
      R"([{"id":"m1","label":"a","email":"a@x","host":"h","port":993,"username":"","webUrl":"","color":"#fff"}])");
  auto list = call("mail_accounts").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "m1");
  EXPECT_EQ(list[0]["hash"].get<std::string>().size(), 16u);
  // Deleting an unknown id succeeds and leaves the other accounts alone.
  EXPECT_TRUE(call("mail_delete_account", {{"id", "nope"}}));
  EXPECT_EQ(call("mail_accounts").value().size(), 1u);
  EXPECT_TRUE(call("mail_delete_account", {{"id", "m1"}}));
  EXPECT_EQ(call("mail_accounts").value(), json::array());
  // The file is read directly because the list leaves deleted accounts out. The record stays
  // behind with its id and a deleted flag, and its email is blanked.
  auto file = json::parse(test::read_file(host_.dir / "mail.json"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["id"], "m1");
  EXPECT_EQ(file[0]["deleted"], true);
  EXPECT_EQ(file[0]["email"], "");
  EXPECT_TRUE(call("mail_delete_account", {{"id", "m1"}}));  // twice: nothing more changes
}

// new_mail compares a list with the mark of the previous fetch and returns both the messages above
// that mark and the mark for the next call. Each step below therefore feeds on the mark of an
// earlier one.
TEST(MailMarks, NewMessagesAgainstTheMark) {
  const std::string o = "imaps://h:993 (a)";
  auto uids = [](const NewMail& n) {
    std::vector<std::uint32_t> out;
    for (auto& i : n.items) out.push_back(i.uid);
    return out;
  };
  // First fetch: nothing announced, the mark is set.
  NewMail first = new_mail(std::nullopt, o, 7, {item(5), item(3)});
  EXPECT_TRUE(first.items.empty());
  EXPECT_EQ(first.mark.highest_uid, 5u);
  // A higher UID is new; one read elsewhere meanwhile does not matter.
  NewMail next = new_mail(first.mark, o, 7, {item(6), item(3)});
  EXPECT_EQ(uids(next), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(next.mark.highest_uid, 6u);
  // All read: the mark keeps its highest UID.
  NewMail none = new_mail(next.mark, o, 7, {});
  EXPECT_EQ(none.mark.highest_uid, 6u);
  // An inbox that had no unread mail: its first message is announced.
  NewMail empty = new_mail(std::nullopt, o, 7, {});
  // A mark made from an empty list differs from having no mark: the first fetch has already
  // happened, so UID 1 counts as new.
  EXPECT_EQ(uids(new_mail(empty.mark, o, 7, {item(1, 7)})), (std::vector<std::uint32_t>{1}));
  // A new UIDVALIDITY or another origin starts a new mark silently.
  EXPECT_TRUE(new_mail(next.mark, o, 8, {item(9, 8)}).items.empty());
  // UID 9 lies above the mark of 6 and the validity is the same, so the changed origin alone keeps
  // it from being announced.
  EXPECT_TRUE(new_mail(next.mark, "imaps://h:993 (b)", 7, {item(9)}).items.empty());
}

// The interval is given in minutes and held between 1 and 60, so 0 gives 60 s and 61 gives 3600 s.
// The largest 64-bit value must end at the upper limit too, not overflow on its way to seconds.
TEST(MailTiming, PollIntervalAndRetryWaits) {
  EXPECT_EQ(poll_interval(0), 60s);
  EXPECT_EQ(poll_interval(1), 60s);
  EXPECT_EQ(poll_interval(3), 180s);
  EXPECT_EQ(poll_interval(60), 3600s);
  EXPECT_EQ(poll_interval(61), 3600s);
  EXPECT_EQ(poll_interval(UINT64_MAX), 3600s);
  std::vector<long> waits;
  std::chrono::seconds w = 30s;
  // Each wait is recorded before the next is computed, so the list starts with the 30 s passed in.
  // Doubling runs up to 480; the next step would be 960 but stops at 600 and stays there.
  for (int k = 0; k < 8; ++k, w = next_retry_wait(w, 300s)) waits.push_back(w.count());
  EXPECT_EQ(waits, (std::vector<long>{30, 60, 120, 240, 480, 600, 600, 600}));
}
