// Copying the signed-out snippets and tasks into the signed-in account's
// files: what counts as present, the order of appended snippets, and what
// is never touched.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/paths.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "support/fake_host.h"
#include "sync/account.h"
#include "sync/service.h"
#include "util/tr.h"

namespace vantle::sync {
namespace {

namespace fs = std::filesystem;

// Runs import_local_records against real files in two places: the data directory, which holds the
// signed-out records, and the account folder below it, which receives copies. The fixture stores a
// session, derives the folder from that session's server and email, and makes it the profile
// directory before building the service. Each test then writes one or both sides, imports, and
// reads back the account files and the "sync-changed" events.
records::Snippet snip(std::string title, std::string text, std::optional<std::int64_t> order,
                      bool deleted = false) {
  records::Snippet s;
  s.group = "G";
  s.title = std::move(title);
  s.text = std::move(text);
  s.order = order;
  s.meta.deleted = deleted;
  return s;
}

records::Task task(std::string text, bool deleted = false) {
  records::Task t;
  t.text = std::move(text);
  t.meta.deleted = deleted;
  return t;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language setting outlives a test, and one test below leaves it on Russian, so it is set
    // again here.
    set_english(true);
    unsetenv("VANTLE_DATA_DIR");
    SessionData s{"https://sync.example.com", "user@example.com", "tok",
                  std::string(43, 'A') + "="};
    ASSERT_TRUE(write_session_data(&host.fp.credentials, s));
    // The folder must come from the same server and email as the stored session, because import is
    // refused outside the signed-in account's folder.
    folder = host.dir / "accounts" / config::account_folder_id(s.server, s.email);
    fs::create_directories(folder);
    host.set_profile_dir(folder);
    svc = std::make_unique<SyncService>(host);
  }
  void put_snippets(const fs::path& dir, std::vector<records::Snippet> list) {
    records::normalize_snippets(list);
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(records::save_snippets_file(dir / "snippets.json", list));
  }
  void put_tasks(const fs::path& dir, std::vector<records::Task> list) {
    records::normalize_tasks(list);
    ASSERT_TRUE(records::save_tasks_file(dir / "tasks.json", list));
  }
  std::vector<records::Snippet> account_snippets() {
    return records::load_snippets_file(folder / "snippets.json").value();
  }

  test::FakeHost host;
  fs::path folder;
  // Declared after host, which it is built from, so it is destroyed first.
  std::unique_ptr<SyncService> svc;
};

TEST_F(ImportTest, AppendsMissingRecordsWithFreshIdsAndOrdersAfterTheAccountsLargest) {
  put_snippets(host.dir.path(),
               {snip("a", "one", 5), snip("b", "two", 9), snip("same", "x", 1),
                snip("gone", "deleted", 2, true), snip("plain", "no order", std::nullopt)});
  // "same" counts as present although its order is 7 here and 1 in the source: differing numbers
  // don't matter. "plain" has order 0 here and none in the source, so it does count as missing.
  put_snippets(folder, {snip("mine", "m", 3), snip("same", "x", 7), snip("plain", "no order", 0)});
  put_tasks(host.dir.path(), {task("local task"), task("shared task"), task("deleted task", true)});
  put_tasks(folder, {task("shared task")});
  std::string base_snippets = test::read_file(host.dir / "snippets.json");
  std::string base_tasks = test::read_file(host.dir / "tasks.json");

  ASSERT_TRUE(import_local_records(*svc));

  auto list = account_snippets();
  // Three account snippets plus "a", "b" and "plain"; "same" is already there and the deleted
  // "gone" is not copied.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[3].title, "a");
  EXPECT_EQ(list[3].order, 8);  // largest live order was 7 ("same")
  EXPECT_EQ(list[4].title, "b");
  // The source orders 5 and 9 only decide that "a" precedes "b"; the new numbers continue from 7,
  // so this 9 is 7 + 2, not the old value.
  EXPECT_EQ(list[4].order, 9);
  // Without an order it is present only against a snippet without one.
  EXPECT_EQ(list[5].title, "plain");
  EXPECT_FALSE(list[5].order);
  auto base = records::load_snippets_file(host.dir / "snippets.json").value();
  for (std::size_t i = 3; i < 6; ++i) {
    // One letter "s" and 32 more characters.
    EXPECT_EQ(list[i].meta.id.size(), 33u);
    EXPECT_TRUE(list[i].meta.id.starts_with("s"));
    for (const auto& b : base) EXPECT_NE(list[i].meta.id, b.meta.id);
    EXPECT_FALSE(list[i].meta.hash.empty());
  }

  auto tasks = records::load_tasks_file(folder / "tasks.json").value();
  // The shared task is not doubled and the deleted one is left behind, so only "local task" joins.
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].text, "local task");

  // The data directory's files stay as they were.
  EXPECT_EQ(test::read_file(host.dir / "snippets.json"), base_snippets);
  EXPECT_EQ(test::read_file(host.dir / "tasks.json"), base_tasks);
  auto events = host.fp.webview.events_named("sync-changed");
  // One event covers both collections, rather than one for each file.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json::array({"tasks", "snippets"}));
  EXPECT_TRUE(svc->control().pending);
}

TEST_F(ImportTest, NothingNewWritesNothingButStillAnnounces) {
  put_snippets(host.dir.path(), {snip("a", "one", 5)});
  put_snippets(folder, {snip("a", "one", 1)});
  // The time is compared as well as the text, since rewriting identical bytes would leave the text
  // equal.
  auto before = fs::last_write_time(folder / "snippets.json");
  std::string text = test::read_file(folder / "snippets.json");
  ASSERT_TRUE(import_local_records(*svc));
  EXPECT_EQ(test::read_file(folder / "snippets.json"), text);
  EXPECT_EQ(fs::last_write_time(folder / "snippets.json"), before);
  // With no tasks on either side, no empty file is created.
  EXPECT_FALSE(fs::exists(folder / "tasks.json"));
  EXPECT_EQ(host.fp.webview.events_named("sync-changed").size(), 1u);
}

TEST_F(ImportTest, OrdersStartAtZeroWhenTheAccountHasNone) {
  put_snippets(host.dir.path(), {snip("a", "one", 5), snip("b", "two", 6)});
  ASSERT_TRUE(import_local_records(*svc));
  auto list = account_snippets();
  ASSERT_EQ(list.size(), 2u);
  // The source orders 5 and 6 are dropped; numbering begins at 0 when there is no account order to
  // continue.
  EXPECT_EQ(list[0].order, 0);
  EXPECT_EQ(list[1].order, 1);
}

TEST_F(ImportTest, RefusedOutsideASignedInAccountFolder) {
  // This host gets a complete session but no account folder as its profile directory, so a session
  // alone is not enough.
  test::FakeHost local;  // the data directory itself
  SyncService in_data_dir(local);
  ASSERT_TRUE(write_session_data(&local.fp.credentials,
                                 SessionData{"https://s.example", "u@e.x", "t", "v"}));
  EXPECT_EQ(import_local_records(in_data_dir).error(), "Sign in to a cloud account");

  auto s = read_session_entry(&host.fp.credentials).value();
  // The reverse case: the right folder, but a session whose token is empty.
  s.token.clear();
  ASSERT_TRUE(write_session_data(&host.fp.credentials, s));
  EXPECT_EQ(import_local_records(*svc).error(), "Sign in to a cloud account");
  set_english(false);
  EXPECT_EQ(import_local_records(*svc).error(), "Войди в облачный аккаунт");
  EXPECT_TRUE(host.fp.webview.events_named("sync-changed").empty());
}

TEST_F(ImportTest, AnUnreadableAccountFileStopsTheImportWithItsText) {
  put_snippets(host.dir.path(), {snip("a", "one", 5)});
  // Malformed JSON must fail the import instead of being read as an empty list, and no event may
  // announce a change.
  test::write_file(folder / "snippets.json", "[oops");
  auto r = import_local_records(*svc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Error in snippets.json")) << r.error();
  EXPECT_TRUE(host.fp.webview.events_named("sync-changed").empty());
}

}  // namespace
}  // namespace vantle::sync
