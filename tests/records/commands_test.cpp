/*
 * Drives the record commands by name with JSON text and checks their answers, their exact error
 * messages and the files they leave behind. The fixture builds a fake host for each test, fixes
 * the language and registers the commands on that host's dispatcher before any call is made. Calls
 * then go through one helper that parses the arguments and flattens the answer, so a test sees
 * either JSON or an error text. Tests observe side effects through the same host: its temporary
 * directory, its fake desktop and its record of files opened in an editor.
 */
#include <gtest/gtest.h>

#include "host/dispatcher.h"
#include "records/records.h"
#include "support/answers.h"
#include "support/fake_host.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/tr.h"

using namespace vantle;

namespace {

class RecordCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected errors are compared word for word, so the language is fixed before a test body
    // runs.
    set_english(true);
    records::register_commands(d, host);
  }
  // The arguments are JSON text, so a test states exactly which keys are sent and which are
  // absent.
  Result<json> call(const std::string& name, const std::string& args) {
    return test::plain(d.call(name, json::parse(args)));
  }
  // Must stay above the three references: members are initialised in declaration order, and each
  // reference binds to a part of this object.
  test::FakeHost host;
  test::TempDir& dir = host.dir;
  test::FakePlatform& fp = host.fp;
  vantle::host::Dispatcher& d = host.dispatcher();
};

}  // namespace

TEST_F(RecordCommands, AllFourteenAreRegistered) {
  for (const char* name :
       {"get_tasks", "save_tasks", "mutate_task", "get_due_tasks", "save_ics", "get_snippets",
        "save_snippets", "mutate_snippet", "copy_text", "open_snippets_file", "get_hosts",
        "save_host", "delete_host", "connect_host"})
    EXPECT_TRUE(d.has(name)) << name;
}

TEST_F(RecordCommands, TaskRoundTripThroughTheDispatcher) {
  auto r = call("mutate_task", R"({"change":{"kind":"create","value":{"text":"a","due":5}}})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  std::string id = (*r)[0]["id"];
  // The two kinds of unset field differ: a missing project is written as null, while a false
  // lowPriority is left out altogether.
  EXPECT_EQ((*r)[0]["project"], nullptr);
  EXPECT_FALSE((*r)[0].contains("lowPriority"));
  EXPECT_EQ(*call("get_tasks", "{}"), *r);
  // A due of 5 already counts as due, so here both lists must hold the same single task.
  EXPECT_EQ(*call("get_due_tasks", "{}"), *r);

  auto del = call("mutate_task", R"({"change":{"kind":"delete","id":")" + id + R"("}})");
  ASSERT_TRUE(del);
  // The answer to an edit is the list of live tasks, so deleting the one task gives an empty
  // array.
  EXPECT_EQ(*del, json::array());

  // save_tasks answers live tasks only, also when one is sent as a tombstone.
  auto saved =
      call("save_tasks", R"({"tasks":[{"text":"b"},{"id":"t9","deleted":true,"updated":3}]})");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ((*saved)[0]["text"], "b");
}

TEST_F(RecordCommands, BadArgumentsAreRefusedBeforeTheCommandRuns) {
  struct Case {
    const char* name;
    const char* args;
    // The full text is compared, so it pins the argument and command names as well as the cause.
    // For example, port 70000 is above 65535 and is refused as not fitting u16.
    const char* error;
  } cases[] = {
      {"mutate_task", R"({})",
       "invalid args `change` for command `mutate_task`: command mutate_task missing required key "
       "change"},
      {"mutate_task", R"({"change":{"id":"x"}})",
       "invalid args `change` for command `mutate_task`: missing field `kind`"},
      {"mutate_snippet", R"({"change":{"kind":"create","value":{"order":1.5}}})",
       "invalid args `change` for command `mutate_snippet`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"save_tasks", R"({"tasks":{}})",
       "invalid args `tasks` for command `save_tasks`: invalid type: map, expected a sequence"},
      {"save_host", R"({"host":{"port":70000}})",
       "invalid args `host` for command `save_host`: invalid value: integer `70000`, expected u16"},
      {"connect_host", R"({"id":"x"})",
       "invalid args `how` for command `connect_host`: command connect_host missing required key "
       "how"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  // The mutate_task and save_tasks cases would have written this file had they got past their
  // arguments.
  EXPECT_FALSE(std::filesystem::exists(host.paths().tasks_file));
}

TEST_F(RecordCommands, SnippetsHostsClipboardAndIcs) {
  auto r = call("mutate_snippet",
                R"({"change":{"kind":"create","value":{"group":"g","title":"t","text":"x"}}})");
  ASSERT_TRUE(r) << r.error();
  auto listed = call("get_snippets", "{}");
  ASSERT_TRUE(listed);
  // No order was sent, and the first snippet still comes back numbered 0.
  EXPECT_EQ((*listed)[0]["order"], 0);

  // This local hides the fixture member of the same name, which is why the editor check at the end
  // goes through this->host.
  auto host = call("save_host", R"({"host":{"address":"srv","kind":"ssh"}})");
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ((*host)["port"], nullptr);
  EXPECT_EQ((*host)["source"], "manual");
  auto hosts = call("get_hosts", "{}");
  ASSERT_TRUE(hosts);
  // Only the last entry is compared, so the test does not depend on how many other hosts are
  // listed before it.
  EXPECT_EQ(hosts->back()["id"], (*host)["id"]);
  // Deleting an id that does not exist is a success with a null answer, not an error.
  EXPECT_EQ(*call("delete_host", R"({"id":"nothing"})"), nullptr);

  EXPECT_EQ(*call("copy_text", R"({"text":"hello"})"), nullptr);
  EXPECT_EQ(**fp.desktop.clipboard_text(), "hello");

  EXPECT_EQ(*call("save_ics", R"({"name":"Sync","content":"BEGIN:VCALENDAR"})"), nullptr);
  EXPECT_EQ(test::read_file(dir / "ics" / "Sync.ics"), "BEGIN:VCALENDAR");
  // No file manager to show it: the file is written, and that is the answer.
  fp.desktop.fail_reveal("no file manager");
  EXPECT_EQ(*call("save_ics", R"({"name":"Retro","content":"BEGIN:VCALENDAR"})"), nullptr);
  EXPECT_EQ(test::read_file(dir / "ics" / "Retro.ics"), "BEGIN:VCALENDAR");

  EXPECT_EQ(*call("open_snippets_file", "{}"), nullptr);
  EXPECT_EQ(this->host.opened_in_editor(),
            (std::vector<std::string>{(dir / "snippets.json").string()}));
}

// A tasks.json that cannot be read is the file's error, as for snippets; only
// a missing file is an empty list. Editing refuses with the same text.
TEST_F(RecordCommands, ADamagedTasksFileIsAnErrorNotAnEmptyList) {
  // Nothing has been written yet, so this is the missing-file case.
  EXPECT_EQ(*call("get_tasks", "{}"), json::array());
  // Valid JSON with a wrong type inside: the digit 1 is the eleventh character, which gives the
  // column in the expected error.
  test::write_file(host.paths().tasks_file, "[{\"text\": 1}]");
  const std::string error =
      "Error in tasks.json: invalid type: integer `1`, expected a string at line 1 column 11";
  auto listed = call("get_tasks", "{}");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), error);
  auto edited = call("mutate_task", R"({"change":{"kind":"create","value":{"text":"a"}}})");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), error);
  // The refused edit must leave the damaged bytes as they were, so that the user's data can still
  // be repaired by hand.
  EXPECT_EQ(test::read_file(host.paths().tasks_file), "[{\"text\": 1}]");
  auto snippets = (host.paths().profile_dir / "snippets.json");
  test::write_file(snippets, "[{\"text\": 1}]");
  EXPECT_EQ(call("get_snippets", "{}").error(),
            "Error in snippets.json: invalid type: integer `1`, expected a string at line 1 column "
            "11");
}
