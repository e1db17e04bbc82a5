// The AI module made as the program makes it, beside the real mail and
// projects modules of the same host: a tool round reads a mailbox on dovecot
// through the mail cache, a git project found by the projects scan, a host of
// the SSH configuration and a screenshot from the screenshots folder.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "ai/module.h"
#include "fake_ai_server.h"
#include "harness.h"
#include "mail/cache.h"
#include "mail/context.h"
#include "mail/module.h"
#include "projects/module.h"
#include "support/fake_host.h"
#include "util/tr.h"

using namespace vantle;
using namespace std::chrono_literals;
using test::FakeAiServer;

namespace {

// The arguments travel as a JSON string inside the JSON object, hence args.dump() as a value. The
// result is the text of one call, and callers join several with commas inside brackets to form the
// list of a reply.
std::string tool_call(const std::string& id, const std::string& name, const json& args) {
  return json{
      {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}}
      .dump();
}

// The "tool" message contents of one recorded request, by tool call id.
std::map<std::string, std::string> tool_answers(const test::AiRequest& r) {
  std::map<std::string, std::string> out;
  // Kept in a named variable because the loop below walks a reference into it. Iterating straight
  // over a member of the parsed temporary could leave that reference dangling.
  json body = json::parse(r.body);
  for (const auto& m : body["messages"])
    if (m["role"] == "tool") out[m["tool_call_id"]] = m["content"];
  return out;
}

// Nothing here starts the modules. SetUp only makes them and registers their commands, so a test
// starts what it needs itself and reaches everything else through call().
struct Wired : ::testing::Test {
  void SetUp() override {
    set_english(true);
    // The home folder is moved into the temp folder before any module exists, so the .ssh/config
    // that the test writes under host.dir is the one the host search reads.
    setenv("HOME", host.dir.path().c_str(), 1);
    ca.trust();
    auto cfg = host.config();
    // The base address is that of the local fake service, so the chat requests end up in
    // service.requests() and are answered from the queue filled with push().
    config::AiConnection c{"local-1", "Local", "openai", service.base() + "/v1", "m", 0, 0, ""};
    cfg.aiConnections = {c};
    cfg.aiActive = "local-1";
    cfg.projectRoots = {(host.dir / "code").string()};
    // The test's projects lie directly under "code", so one level of scanning is enough to reach
    // them.
    cfg.scanDepth = 1;
    host.set_config(cfg);

    mail_ctx = std::make_shared<mail::MailContext>(host);
    mail_ctx->session.step = 5s;
    projects::ModuleOptions popt;
    popt.tick = 20ms;
    ai::Options aopt;
    aopt.chat_timeout_s = 10;
    // Made in the program's order: projects, mail, then the assistant.
    modules.push_back(projects::make_module(host, popt));
    // The context is shared with the fixture: the test fills and reads its unread cache directly,
    // and TearDown can still wait for its threads after the module has stopped. The position in
    // the list matters too, since the test starts the projects module as modules[0].
    modules.push_back(mail::make_module(mail_ctx));
    modules.push_back(ai::make_module(host, aopt));
    for (auto& m : modules) m->register_commands(host.dispatcher());
  }
  void TearDown() override {
    // Stopping comes before waiting, and both come before the members are destroyed, because a
    // mail thread still running would use the context and the host it was made with.
    for (auto& m : modules) m->stop();
    mail_ctx->wait_threads(30s);
    set_english(false);
  }
  Result<json> call(const std::string& name, const json& args = json::object()) {
    return host.dispatcher().call(name, args);
  }

  // The host is declared first and so destroyed last. The modules and the mail context are built
  // on it and must be gone before it.
  test::FakeHost host;
  mail::test::TestCa ca;
  FakeAiServer service;
  std::shared_ptr<mail::MailContext> mail_ctx;
  std::vector<std::unique_ptr<host::Module>> modules;
};

}  // namespace

TEST_F(Wired, ToolsReadTheOtherModulesRealData) {
  // A mailbox on dovecot with one unread message, saved with its login test.
  mail::test::Dovecot dovecot(ca);
  dovecot.add_message(
      "From: Ann Sender <ann@example.com>\r\nTo: tester@example.com\r\n"
      "Subject: Invoice 4417 overdue\r\nDate: Tue, 02 Jun 2026 10:00:00 +0000\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nPlease pay invoice 4417 by Friday.\r\n");
  // The account is sent with an empty id, and the answer carries the id it was saved under. That
  // id is the key of the mailbox in the cache and in the tool calls below.
  auto saved = call("mail_save_account", {{"account",
                                           {{"id", ""},
                                            {"label", "Work"},
                                            {"email", "tester@example.com"},
                                            {"host", "127.0.0.1"},
                                            {"port", dovecot.port()},
                                            {"username", "tester"},
                                            {"webUrl", ""},
                                            {"color", ""}}},
                                          {"password", "secret"}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string mailbox = (*saved)["id"];
  // The mail module is not started here, so the cache is filled by this direct call. It has
  // finished by the time it returns, which is why the items can be checked without polling.
  mail::refresh_mailbox(*mail_ctx, mailbox);
  // An IMAP uid identifies a message only together with the mailbox's uid validity, so both are
  // taken from the cache and handed to read_mail.
  std::uint32_t uid = 0, uidv = 0;
  {
    // The inner block ends the lock early. The mail tools run by ai_ask read this same cache, so
    // the lock must not be held by then.
    std::lock_guard lk(mail_ctx->unread_cache.mu);
    auto& items = mail_ctx->unread_cache.value.at(mailbox).items;
    ASSERT_EQ(items.size(), 1u);
    uid = items[0].uid;
    uidv = items[0].uid_validity;
  }

  // A git project the scan finds, and one it lists but the query leaves out.
  auto code = host.dir / "code";
  std::filesystem::create_directories(code / "atlas");
  std::filesystem::create_directories(code / "other");
  test::write_file(code / "atlas" / "package.json", "{}");
  test::write_file(code / "other" / "package.json", "{}");
  // Naming the branch makes the result independent of the default branch set up for git on the
  // machine. The repository has no commit, so the branch has to be found without one.
  ASSERT_EQ(std::system(("git init -q -b feature-x " + (code / "atlas").string()).c_str()), 0);
  modules[0]->start(host::Phase::Late);
  // The scan runs in the background, so the list is polled up to 500 times with 20 ms between,
  // about 10 seconds. The assertion after the loop tells success from running out of tries.
  for (int i = 0; i < 500 && call("get_projects")->size() < 2; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(call("get_projects")->size(), 2u);

  // A host of the SSH configuration.
  std::filesystem::create_directories(host.dir / ".ssh");
  test::write_file(host.dir / ".ssh" / "config",
                   "Host db-prod\n  HostName 10.0.0.5\n  User admin\n  Port 2222\n");

  // Replies are used in the order they are pushed. This one asks for three tools in a single
  // round, and the upper-case query has to match the folder "atlas".
  service.push({200, test::completions_answer(
                         "", 10, 5,
                         "[" + tool_call("a", "list_unread_mail", json::object()) + "," +
                             tool_call("b", "search_projects", {{"query", "ATLAS"}}) + "," +
                             tool_call("c", "search_hosts", {{"query", "db"}}) + "]")});
  service.push(
      {200, test::completions_answer(
                "", 10, 5,
                "[" +
                    tool_call("d", "read_mail",
                              {{"mailboxId", mailbox}, {"uid", uid}, {"uidValidity", uidv}}) +
                    "]")});
  // A reply with text and no tool calls ends the round and becomes the answer of ai_ask.
  service.push({200, test::completions_answer("Pay invoice 4417 by Friday.")});
  auto r = call("ai_ask", {{"req", {{"prompt", "what needs doing?"}, {"tools", true}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["text"], "Pay invoice 4417 by Friday.");
  // The names are listed in call order across both rounds.
  EXPECT_EQ((*r)["tools"],
            json::array({"list_unread_mail", "search_projects", "search_hosts", "read_mail"}));

  auto reqs = service.requests();
  // Request 0 carries the question, request 1 the answers to calls a, b and c, and request 2 the
  // answer to d.
  ASSERT_EQ(reqs.size(), 3u);
  auto first = tool_answers(reqs[1]);
  auto unread = json::parse(first.at("a"));
  ASSERT_EQ(unread["mailboxes"].size(), 1u);
  const auto& box = unread["mailboxes"][0];
  EXPECT_EQ(box["mailboxId"], mailbox);
  EXPECT_EQ(box["unreadTotal"], 1);
  ASSERT_EQ(box["messages"].size(), 1u);
  EXPECT_EQ(box["messages"][0]["subject"], "Invoice 4417 overdue");
  EXPECT_EQ(box["messages"][0]["from"], "Ann Sender <ann@example.com>");
  EXPECT_EQ(box["messages"][0]["uid"], uid);

  // The whole list is compared, so this also proves that "other" was left out. Comparing parsed
  // values keeps key order out of it.
  EXPECT_EQ(json::parse(first.at("b")),
            json::parse(R"([{"name":"atlas","path":")" + (code / "atlas").string() +
                        R"(","lang":"Node","branch":"feature-x"}])"));
  EXPECT_EQ(json::parse(first.at("c")), json::parse(R"([{"name":"db-prod","address":"10.0.0.5",
      "kind":"ssh","user":"admin","port":2222}])"));

  auto message = json::parse(tool_answers(reqs[2]).at("d"));
  ASSERT_FALSE(message.contains("error")) << message.dump();
  EXPECT_EQ(message["subject"], "Invoice 4417 overdue");
  EXPECT_NE(message["text"].get<std::string>().find("Please pay invoice 4417 by Friday."),
            std::string::npos);

  // A message no longer in the cache is refused without a server round trip.
  service.push(
      {200, test::completions_answer(
                "", 1, 1,
                "[" +
                    tool_call("e", "read_mail",
                              {{"mailboxId", mailbox}, {"uid", uid + 1}, {"uidValidity", uidv}}) +
                    "]")});
  service.push({200, test::completions_answer("gone")});
  ASSERT_TRUE(call("ai_ask", {{"req", {{"prompt", "again"}, {"tools", true}}}}));
  // The first ask used requests 0 to 2, so the second one made 3 and 4, and the tool answer is in
  // 4. The cache holds a single message, so uid + 1 cannot be in it.
  EXPECT_EQ(
      json::parse(tool_answers(service.requests().at(4)).at("e")),
      json::parse(R"({"error":"The message is no longer in the unread list — refresh the list"})"));
}

// Without a live mail or projects module (a build without them), the tools
// answer as if there were nothing there.
TEST(WiredAlone, ToolsWithoutTheOtherModules) {
  set_english(true);
  test::FakeHost host;
  setenv("HOME", host.dir.path().c_str(), 1);
  FakeAiServer service;
  auto cfg = host.config();
  cfg.aiConnections = {{"local-1", "Local", "openai", service.base() + "/v1", "m", 0, 0, ""}};
  cfg.aiActive = "local-1";
  host.set_config(cfg);
  // The account is on disk although no mail module is made. The list tool therefore still names
  // the mailbox, with no messages and a total of 0, while read_mail has to answer with an error.
  test::write_file(host.dir / "mail.json",
                   R"([{"id":"m1","label":"a","email":"a@x","host":"h","port":993,"username":"",
                        "webUrl":"","color":""}])");
  auto m = ai::make_module(host);
  m->register_commands(host.dispatcher());
  service.push({200, test::completions_answer(
                         "", 1, 1,
                         "[" + tool_call("a", "list_unread_mail", json::object()) + "," +
                             tool_call("b", "search_projects", json::object()) + "," +
                             tool_call("c", "read_mail",
                                       {{"mailboxId", "m1"}, {"uid", 1}, {"uidValidity", 1}}) +
                             "]")});
  service.push({200, test::completions_answer("nothing")});
  auto r = host.dispatcher().call("ai_ask", {{"req", {{"prompt", "?"}, {"tools", true}}}});
  ASSERT_TRUE(r) << r.error();
  auto answers = tool_answers(service.requests().at(1));
  auto unread = json::parse(answers.at("a"));
  EXPECT_EQ(unread["mailboxes"][0]["messages"], json::array());
  EXPECT_EQ(unread["mailboxes"][0]["unreadTotal"], 0);
  EXPECT_EQ(answers.at("b"), "[]");
  EXPECT_EQ(answers.at("c"), R"({"error":"mail is not available in this build"})");
  set_english(false);
}
