/*
 * Checks single edits to the stored task and snippet lists, from JSON request to file. A request
 * is first decoded by read_mutation and then applied by mutate_task or mutate_snippet, which
 * returns the resulting list or an error text. An edit may name the version it was based on; if
 * the stored record differs, the edit is refused as a conflict. Deleting leaves a tombstone that
 * remembers the removed version, and a restore must match it. The tests therefore look at both the
 * returned list and the file.
 */
#include <gtest/gtest.h>

#include "records/snippets.h"
#include "records/tasks.h"
#include "records_test_util.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;

namespace {

// A text that cannot be decoded fails the test here, and an empty mutation is returned so that the
// caller can still run to its end.
Mutation<Task> change(const std::string& text) {
  auto m = read_mutation(json::parse(text), read_task);
  EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error().what);
  return m ? *m : Mutation<Task>{};
}

const char* kConflict = "The record changed on another device. Refresh the list and try again";

class TaskEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    test::save_hook_calls();
  }
  test::TempDir dir;
  // Declared after dir because members are initialised in order of declaration and this path is
  // built from it.
  std::filesystem::path file = dir / "tasks.json";

  // The text is pasted into the JSON as it is, so it must not contain quotes or backslashes. The
  // new task is the last one in the returned list.
  Task create(const std::string& text) {
    auto r = mutate_task(file, change(R"({"kind":"create","value":{"text":")" + text + R"("}})"));
    EXPECT_TRUE(r);
    return r->back();
  }
  // Reads the file itself and so includes tombstones, which the list returned by mutate_task
  // leaves out.
  std::vector<Task> all() {
    std::lock_guard lk(record_store_lock());
    return *load_tasks_file(file);
  }
};

}  // namespace

TEST_F(TaskEdits, CreateIgnoresSyncFieldsOfTheValue) {
  // A lower limit for the new clock, showing that the 5 sent in the value was not used.
  std::int64_t before = now_ms();
  auto r = mutate_task(
      file, change(R"({"kind":"create","value":{"id":"t0","updated":5,"hash":"x","deleted":true,
                                        "text":"a","created":42}})"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const Task& t = r->front();
  EXPECT_NE(t.meta.id, "t0");
  EXPECT_EQ(t.meta.id[0], 't');
  EXPECT_FALSE(t.meta.deleted);
  EXPECT_GE(t.meta.updated, before);
  EXPECT_EQ(t.meta.hash, task_hash(t));
  // The creation time is ordinary content, so it is taken from the value, unlike the id, clock,
  // hash and deleted flag.
  EXPECT_EQ(t.created, 42);
}

TEST_F(TaskEdits, UpdateChecksTheVersionAndPatchesAllowedKeys) {
  Task a = create("a");
  std::string id = a.meta.id;
  int hooks = test::save_hook_calls();
  // A stale hash or clock is a conflict and changes nothing.
  std::string before = read_file(file);
  // One round fails on the hash and the other on the clock, so either mismatch is enough to refuse
  // the edit.
  for (std::string stale : {R"("expectedHash":"0000000000000000")", R"("expectedUpdated":1)"}) {
    auto r = mutate_task(file, change(R"({"kind":"update","id":")" + id +
                                      R"(","patch":{"text":"b"},)" + stale + "}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kConflict);
  }
  EXPECT_EQ(read_file(file), before);
  // A refused edit does not run the save hook either.
  EXPECT_EQ(test::save_hook_calls(), hooks);

  // Both expectations match the stored record here, so the patch goes through.
  auto r = mutate_task(
      file, change(R"({"kind":"update","id":")" + id + R"(","expectedUpdated":)" +
                   std::to_string(a.meta.updated) + R"(,"expectedHash":")" + a.meta.hash +
                   R"(","patch":{"text":"b","due":123,"important":true}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front().text, "b");
  EXPECT_EQ(r->front().due, 123);
  EXPECT_EQ(r->front().meta.id, id);
  EXPECT_GT(r->front().meta.updated, a.meta.updated);
  // Without expected values the live record is patched whatever its version; null clears.
  r = mutate_task(file, change(R"({"kind":"update","id":")" + id +
                               R"(","patch":{"due":null,"kind":"party"}})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->front().due);
  // The outer "kind" selects the operation and the one inside the patch is a field of the task.
  // Its value is not checked against a list.
  EXPECT_EQ(r->front().kind, "party");
}

TEST_F(TaskEdits, PatchErrors) {
  Task a = create("a");
  std::string before = read_file(file);
  struct Case {
    std::string patch;
    std::string error;
  } cases[] = {
      {"[]", "Expected an object"},
      {"null", "Expected an object"},
      {R"({"text":"x","created":1})", "Unexpected field: created"},
      {R"({"hash":"x"})", "Unexpected field: hash"},
      {R"({"duration":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"important":null})", "invalid type: null, expected a boolean"},
      {R"({"text":null})", "invalid type: null, expected a string"},
  };
  // These messages are the same in both languages, unlike the conflict text further down.
  for (bool english : {true, false}) {
    set_english(english);
    for (const auto& c : cases) {
      auto r = mutate_task(
          file, change(R"({"kind":"update","id":")" + a.meta.id + R"(","patch":)" + c.patch + "}"));
      // One forbidden key refuses the whole patch: "text" is valid in the third case, yet the file
      // stays as it was.
      ASSERT_FALSE(r) << c.patch;
      EXPECT_EQ(r.error(), c.error) << c.patch;
    }
  }
  EXPECT_EQ(read_file(file), before);
  set_english(true);
  // Unknown id and a tombstone's id are conflicts too.
  auto r = mutate_task(file, change(R"({"kind":"update","id":"nope","patch":{}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The record changed on another device. Refresh the list and try again");
  set_english(false);
  // The same conflict in Russian, reached through a delete of an unknown id.
  r = mutate_task(file, change(R"({"kind":"delete","id":"nope"})"));
  EXPECT_EQ(r.error(), "Запись изменилась на другом устройстве. Обнови список и попробуй снова");
}

TEST_F(TaskEdits, PatchWithTheSameValuesRewritesTheSameContentAndRunsTheHook) {
  Task a = create("a");
  std::string before = read_file(file);
  int hooks = test::save_hook_calls();
  auto r = mutate_task(
      file, change(R"({"kind":"update","id":")" + a.meta.id + R"(","patch":{"text":"a"}})"));
  ASSERT_TRUE(r);
  // Identical bytes mean that the clock did not move either: a patch that changes nothing does not
  // make a new version.
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(test::save_hook_calls(), hooks + 1);
}

TEST_F(TaskEdits, DeleteThenRestore) {
  Task a = create("a");
  auto r = mutate_task(file, change(R"({"kind":"delete","id":")" + a.meta.id +
                                    R"(","expectedHash":")" + a.meta.hash + R"("})"));
  ASSERT_TRUE(r);
  // The returned list holds live tasks and is empty, while the file still has one record.
  EXPECT_TRUE(r->empty());
  Task tomb = all().front();
  EXPECT_TRUE(tomb.meta.deleted);
  // The clock and hash of the removed version are kept in the tombstone; a restore is compared
  // with them.
  EXPECT_EQ(tomb.meta.deletedFrom, a.meta.updated);
  EXPECT_EQ(tomb.meta.deletedFromHash, a.meta.hash);
  EXPECT_GT(tomb.meta.updated, a.meta.updated);
  EXPECT_EQ(tomb.meta.hash, "");
  EXPECT_EQ(tomb.text, "");

  // Restoring another version is a conflict.
  json value = json(task_to_json_value(a));
  json stale = value;
  // One millisecond off is enough to count as another version.
  stale["updated"] = a.meta.updated - 1;
  auto bad = mutate_task(file, change(json{{"kind", "restore"}, {"value", stale}}.dump()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kConflict);

  r = mutate_task(file, change(json{{"kind", "restore"}, {"value", value}}.dump()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().meta.id, a.meta.id);
  EXPECT_EQ(r->front().text, "a");
  // The restored task does not get its old clock back: its stamp is later than the tombstone's.
  EXPECT_GT(r->front().meta.updated, tomb.meta.updated);
  EXPECT_FALSE(r->front().meta.deletedFrom);

  // A second restore of the same version finds no tombstone.
  bad = mutate_task(file, change(json{{"kind", "restore"}, {"value", value}}.dump()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kConflict);
}

TEST_F(TaskEdits, DeleteOfARecordFromTheFutureStampsPastIt) {
  // One hour ahead, as if written by a device whose clock runs fast.
  std::int64_t future = now_ms() + 3'600'000;
  Task t = *read_task(json::parse(R"({"id":"t1","text":"a"})"));
  t.meta.updated = future;
  // Computed after the other fields are set, so the stored record is consistent.
  t.meta.hash = task_hash(t);
  {
    // The inner block releases the lock before mutate_task is called.
    std::lock_guard lk(record_store_lock());
    ASSERT_TRUE(save_tasks_file(file, {t}));
  }
  auto r = mutate_task(file, change(R"({"kind":"delete","id":"t1"})"));
  ASSERT_TRUE(r);
  // The current time would be an hour behind the stored version, so the stamp is the old clock
  // plus one. The clock of a record thus grows even when the local time is behind.
  EXPECT_EQ(all().front().meta.updated, future + 1);
}

TEST_F(TaskEdits, RestoreAfterAWholeListSaveDropIsAConflict) {
  Task a = create("a");
  // Removing a task by saving a list without it leaves nothing that a later restore can match,
  // unlike a delete mutation.
  ASSERT_TRUE(save_tasks(file, {}));
  auto r = mutate_task(
      file, change(json{{"kind", "restore"}, {"value", json(task_to_json_value(a))}}.dump()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kConflict);
}

TEST_F(TaskEdits, ReorderKeepsClocksAndMovesTombstonesBehind) {
  Task a = create("a"), x = create("x"), b = create("b");
  ASSERT_TRUE(mutate_task(file, change(R"({"kind":"delete","id":")" + x.meta.id + R"("})")));
  auto before = all();
  // The file holds a, x, b with x deleted. The ids b, nobody, a give b, a, x: the unknown id is
  // skipped without an error and the tombstone goes last.
  auto r = mutate_task(file, change(R"({"kind":"reorder","ids":[")" + b.meta.id +
                                    R"(","nobody",")" + a.meta.id + R"("]})"));
  ASSERT_TRUE(r);
  auto after = all();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].meta.id, b.meta.id);
  EXPECT_EQ(after[1].meta.id, a.meta.id);
  EXPECT_EQ(after[2].meta.id, x.meta.id);
  // The position of a task is its place in the file and not a field, so moving it does not create
  // a new version.
  EXPECT_EQ(after[0].meta.updated, b.meta.updated);
  EXPECT_EQ(after[0].meta.hash, b.meta.hash);

  // Repeated ids are refused as such, although no record with the id "a" exists here.
  auto dup = mutate_task(file, change(R"({"kind":"reorder","ids":["a","a"]})"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Duplicate record id");
}

TEST_F(TaskEdits, ReorderWithNoIdsOnlyMovesTombstonesBehind) {
  write_file(
      file,
      R"([{"id":"t1","deleted":true,"updated":3},{"id":"t2","text":"a"},{"id":"t3","text":"b"}])");
  // With no ids the live tasks keep their relative order: t1 (deleted), t2, t3 becomes t2, t3, t1.
  ASSERT_TRUE(mutate_task(file, change(R"({"kind":"reorder","ids":[]})")));
  auto l = all();
  EXPECT_EQ(l[0].meta.id, "t2");
  EXPECT_EQ(l[1].meta.id, "t3");
  EXPECT_EQ(l[2].meta.id, "t1");
}

// Decoding fails before a file is involved. The texts name the missing field, the unknown
// operation or the wrong type, and a bad value inside "value" is reported the same way.
TEST(MutationReader, RefusesWhatCannotBeDecoded) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected internally tagged enum Mutation"},
      {R"({"id":"x"})", "missing field `kind`"},
      {R"({"kind":"move"})",
       "unknown variant `move`, expected one of `create`, `update`, `delete`, `restore`, "
       "`reorder`"},
      {R"({"kind":"update","id":"x"})", "missing field `patch`"},
      {R"({"kind":"delete"})", "missing field `id`"},
      {R"({"kind":"create"})", "missing field `value`"},
      {R"({"kind":"create","value":{"text":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"reorder","ids":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"kind":"delete","id":"x","expectedUpdated":"1"})",
       "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : cases) {
    auto m = read_mutation(json::parse(c.text), read_task);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().what, c.error) << c.text;
  }
  auto ok = read_mutation(
      json::parse(R"({"kind":"delete","id":"x","expectedUpdated":null,"expectedHash":null})"),
      read_task);
  ASSERT_TRUE(ok);
  // An explicit null means the same as leaving the field out: no version is expected.
  EXPECT_FALSE(ok->expectedUpdated);
  EXPECT_FALSE(ok->expectedHash);
}

TEST(SnippetEdits, CreateOrderReorderAndPatchKeys) {
  set_english(true);
  test::TempDir dir;
  auto file = dir / "snippets.json";
  // Decodes and applies in one step; the mutation is dereferenced even after a failed EXPECT, so
  // the text must be valid.
  auto edit = [&](const std::string& text) {
    auto m = read_mutation(json::parse(text), read_snippet);
    EXPECT_TRUE(m);
    return mutate_snippet(file, *m);
  };
  // Without any order in the file the new snippet has none.
  write_file(file, R"([{"id":"s1","title":"a"}])");
  auto r = edit(R"({"kind":"create","value":{"title":"b"}})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->back().order);
  // With orders 0..4 it gets 5; a tombstone's order does not count.
  write_file(
      file,
      R"([{"id":"s0","order":0},{"id":"s1","order":1},{"id":"s2","order":2},{"id":"s3","order":3},
                      {"id":"s4","order":4},{"id":"sx","deleted":true,"order":9}])");
  r = edit(R"({"kind":"create","value":{"title":"new"}})");
  ASSERT_TRUE(r);
  // The largest live order is 4, so the new one gets 5; counting the deleted record would have
  // given 10.
  EXPECT_EQ(r->back().order, 5);
  // Only tombstones have an order: 0.
  write_file(file, R"([{"id":"s1"},{"id":"sx","deleted":true,"order":3}])");
  r = edit(R"({"kind":"create","value":{"title":"new"}})");
  EXPECT_EQ(r->back().order, 0);
  // The largest order saturates.
  write_file(file, R"([{"id":"s1","order":9223372036854775807}])");
  r = edit(R"({"kind":"create","value":{"title":"new"}})");
  // This is the largest 64-bit signed value, and adding one would overflow. The new snippet shares
  // the order of the existing one.
  EXPECT_EQ(r->back().order, 9223372036854775807);

  // Reorder renumbers and stamps the moved ones.
  write_file(file,
             R"([{"id":"a","order":0,"title":"a"},{"id":"x","order":1},{"id":"b","order":2}])");
  // Snippets store their position, unlike tasks, so moving them changes the records. The ids b, a
  // take orders 0 and 1, and x, which is not named, follows with 2.
  r = edit(R"({"kind":"reorder","ids":["b","a"]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].meta.id, "b");
  EXPECT_EQ((*r)[0].order, 0);
  EXPECT_EQ((*r)[1].meta.id, "a");
  EXPECT_EQ((*r)[1].order, 1);
  EXPECT_EQ((*r)[2].meta.id, "x");
  EXPECT_EQ((*r)[2].order, 2);

  for (const char* patch : {R"({"order":1})", R"({"title":"t","color":"red"})"}) {
    r = edit(std::string(R"({"kind":"update","id":"a","patch":)") + patch + "}");
    ASSERT_FALSE(r);
    // Index 2 is the first letter of the first key, after the brace and the quote: "o" for order,
    // "t" for title. In the second patch "title" is allowed, so the error names "color".
    EXPECT_EQ(r.error(), patch[2] == 'o' ? "Unexpected field: order" : "Unexpected field: color");
  }
}
