// Tasks, snippets and hosts through the real program's control socket: what
// the commands answer and what lands in the record files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

// A missing or malformed file gives a discarded value instead of a parse error, so the comparison
// with the expected records fails.
json read_json(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return json::parse(ss.str(), nullptr, false);
}

// Each test gets a fresh data folder, session and program, so record counts and list positions can
// be checked exactly.
class RecordsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Session>();
    app_ = std::make_unique<App>(*session_, VANTLE_PROGRAM, std::map<std::string, std::string>{},
                                 scratch_.path() / "data");
    app_->start();
  }
  // The program's stderr is printed only for a failed test. The pointer check covers a SetUp that
  // stopped before the program was created.
  void TearDown() override {
    if (HasFailure() && app_)
      std::cerr << "--- program stderr ---\n" << app_->stderr_text() << "\n";
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an error
  // answer the test is marked failed and goes on with a null value.
  json ok(const std::string& cmd, const json& args = json::object()) {
    json r = app_->call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << ": " << r.dump();
    return r.value("ok", json());
  }
  fs::path data() const { return app_->data_dir(); }

  // Members are destroyed in reverse order: the program goes first, then its session, then the
  // folder holding its data.
  Scratch scratch_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<App> app_;
};

// The live records of a file, without the sync fields that the answers also carry.
json live(const json& file) {
  // Starts as an array, so a file with only deleted records gives [] and not null. Records are
  // copied whole; one without a "deleted" field counts as live.
  json out = json::array();
  for (const auto& r : file)
    if (!r.value("deleted", false)) out.push_back(r);
  return out;
}

}  // namespace

TEST_F(RecordsE2E, TaskCreateEditDeleteRestore) {
  // The answer is the whole list of live tasks, not just the new one.
  json created =
      ok("mutate_task",
         {{"change", {{"kind", "create"}, {"value", {{"text", "Call Anna"}, {"created", 1}}}}}});
  ASSERT_EQ(created.size(), 1u);
  // Kept as the first version: its id, time and hash are used for the valid edit and again for the
  // stale one.
  json task = created[0];
  EXPECT_EQ(live(read_json(data() / "tasks.json")), created);

  // The expected time and hash name the version this edit is based on; they still match, so the
  // patch is applied.
  json edited =
      ok("mutate_task", {{"change",
                          {{"kind", "update"},
                           {"id", task["id"]},
                           {"expectedUpdated", task["updated"]},
                           {"expectedHash", task["hash"]},
                           {"patch", {{"text", "Call Anna back"}, {"important", true}}}}}});
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0]["text"], "Call Anna back");
  EXPECT_EQ(live(read_json(data() / "tasks.json")), edited);

  // The old version is a conflict now.
  json stale = app_->call("mutate_task", {{"change",
                                           {{"kind", "update"},
                                            {"id", task["id"]},
                                            {"expectedHash", task["hash"]},
                                            {"patch", {{"text", "lost"}}}}}});
  ASSERT_TRUE(stale.contains("err"));
  // The fixture does not fix the language, so either wording passes.
  EXPECT_TRUE(
      stale["err"] == "The record changed on another device. Refresh the list and try again" ||
      stale["err"] == "Запись изменилась на другом устройстве. Обнови список и попробуй снова")
      << stale.dump();

  json after_delete = ok("mutate_task", {{"change", {{"kind", "delete"}, {"id", task["id"]}}}});
  EXPECT_EQ(after_delete, json::array());
  // Deleting leaves the record in the file as a marker that names the version it removed, while
  // the answers leave it out.
  json file = read_json(data() / "tasks.json");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["deleted"], true);
  EXPECT_EQ(file[0]["deletedFrom"], edited[0]["updated"]);
  EXPECT_EQ(file[0]["deletedFromHash"], edited[0]["hash"]);
  EXPECT_EQ(ok("get_tasks"), json::array());

  json restored = ok("mutate_task", {{"change", {{"kind", "restore"}, {"value", edited[0]}}}});
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["id"], task["id"]);
  EXPECT_EQ(restored[0]["text"], "Call Anna back");
  // The restored record must be newer than the deletion marker, not just carry its old time again.
  EXPECT_GT(restored[0]["updated"].get<std::int64_t>(), file[0]["updated"].get<std::int64_t>());
  // Compared without live(), so a deletion marker left beside the restored task would fail here.
  EXPECT_EQ(read_json(data() / "tasks.json"), restored);
  EXPECT_EQ(ok("get_tasks"), restored);
}

TEST_F(RecordsE2E, SnippetsStartWithTheDefaultsAndFollowEdits) {
  json listed = ok("get_snippets");
  ASSERT_EQ(listed.size(), 9u);
  EXPECT_EQ(listed[0]["text"], "git status -sb");
  // Order counts from 0, so the last of nine defaults has 8 and the snippet created next gets 9.
  EXPECT_EQ(listed[8]["order"], 8);
  EXPECT_EQ(live(read_json(data() / "snippets.json")), listed);

  json created = ok(
      "mutate_snippet",
      {{"change",
        {{"kind", "create"},
         {"value", {{"group", "ssh"}, {"title", "Tunnel"}, {"text", "ssh -L 5432:db:5432 gw"}}}}}});
  ASSERT_EQ(created.size(), 10u);
  json s = created[9];
  EXPECT_EQ(s["order"], 9);
  // No expected version is sent here, and the update is still accepted.
  json updated =
      ok("mutate_snippet",
         {{"change", {{"kind", "update"}, {"id", s["id"]}, {"patch", {{"title", "DB tunnel"}}}}}});
  EXPECT_EQ(updated[9]["title"], "DB tunnel");
  EXPECT_EQ(live(read_json(data() / "snippets.json")), updated);

  json deleted = ok("mutate_snippet", {{"change", {{"kind", "delete"}, {"id", s["id"]}}}});
  EXPECT_EQ(deleted.size(), 9u);
  // Restores the edited version, so the new title must come back, again in the last place.
  json restored = ok("mutate_snippet", {{"change", {{"kind", "restore"}, {"value", updated[9]}}}});
  ASSERT_EQ(restored.size(), 10u);
  EXPECT_EQ(restored[9]["id"], s["id"]);
  EXPECT_EQ(restored[9]["title"], "DB tunnel");
  EXPECT_EQ(live(read_json(data() / "snippets.json")), restored);
}

TEST_F(RecordsE2E, DueTaskIsAnnouncedAndHostsAreStored) {
  // Subscribed before the task exists, so the event cannot be missed.
  auto events = app_->subscribe();
  ok("mutate_task",
     {{"change", {{"kind", "create"}, {"value", {{"text", "Overdue"}, {"due", 1000}}}}}});
  auto due = events->wait_for("tasks-due", 40s,
                              [](const json& p) { return p.is_array() && p.size() == 1; });
  ASSERT_TRUE(due) << "no tasks-due event";
  EXPECT_EQ((*due)[0]["text"], "Overdue");
  // The query must give the same list as the event carried.
  EXPECT_EQ(ok("get_due_tasks"), *due);

  // The blanks around the address must be trimmed before it is stored.
  json host =
      ok("save_host", {{"host", {{"address", " 10.0.0.5 "}, {"kind", "ssh"}, {"user", "admin"}}}});
  EXPECT_EQ(host["address"], "10.0.0.5");
  json file = read_json(data() / "hosts.json");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0], host);
  // ssh would read an address with a leading dash as an option, so it must be refused.
  json bad =
      app_->call("save_host", {{"host", {{"address", "-oProxyCommand=x"}, {"kind", "ssh"}}}});
  EXPECT_TRUE(bad.contains("err"));
  EXPECT_EQ(ok("delete_host", {{"id", host["id"]}}), nullptr);
  // A deleted host also stays in the file, marked as deleted.
  EXPECT_EQ(read_json(data() / "hosts.json")[0]["deleted"], true);
}
