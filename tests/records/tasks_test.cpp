/*
 * Checks the strict task reader, the whole-list save and what happens to a broken task file. JSON
 * goes through read_task, which names the offending key; save_tasks then matches the given tasks
 * to the stored ones by id or by equal content, keeps or moves their clocks, and appends
 * tombstones for live tasks that were left out. The tests compare its answer, which holds live
 * tasks, with the file, which also holds the tombstones.
 */
#include "records/tasks.h"

#include <gtest/gtest.h>

#include "records_test_util.h"
#include "support/temp_dir.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;

namespace {
std::vector<Task> all(const std::filesystem::path& p) {
  return *load_tasks_file_locked(p);
}
// The text must be a valid task, since the result is dereferenced without a check.
Task task(const std::string& json_text) {
  return *read_task(json::parse(json_text));
}
}  // namespace

TEST(Tasks, ReaderRefusesWrongTypesAndRanges) {
  struct Case {
    const char* text;
    const char* key;
  } bad[] = {
      {R"({"due":"5"})", "due"},
      {R"({"text":1})", "text"},
      {R"({"important":null})", "important"},
      {R"({"duration":4294967296})", "duration"},
      {R"({"remindBefore":-1})", "remindBefore"},
      {R"({"created":null})", "created"},
      {R"({"doneAt":1.5})", "doneAt"},
      {R"({"updated":"1"})", "updated"},
  };
  for (const auto& b : bad) {
    auto r = read_task(json::parse(b.text));
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().key, b.key);
  }
  auto ok = read_task(
      json::parse(R"({"duration":4294967295,"project":null,"kind":"meeting","color":"x"})"));
  ASSERT_TRUE(ok);
  // The upper limit itself is accepted, and the unknown key color does not make the read fail.
  EXPECT_EQ(ok->duration, 4294967295u);
}

TEST(Tasks, WholeListSave) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  write_file(file, R"([{"id":"t1","text":"a"},{"id":"t2","text":"b"},{"id":"t3","text":"c"}])");
  auto stored = all(file);

  // Two tasks equal to t1 without id: the first takes t1, the second gets a new id.
  // A task sent as a tombstone with an unknown id stays one and is not answered.
  std::vector<Task> given = {task(R"({"text":"a"})"), task(R"({"text":"a"})"),
                             task(R"({"id":"t9","deleted":true,"updated":4})"),
                             task(R"({"id":"t3","text":"c2"})")};
  auto r = save_tasks(file, given);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].meta.id, "t1");
  // Unchanged content keeps its clock; t3 below has a new text and must move past its stored one.
  EXPECT_EQ((*r)[0].meta.updated, stored[0].meta.updated);
  EXPECT_NE((*r)[1].meta.id, "t1");
  EXPECT_EQ((*r)[2].meta.id, "t3");
  EXPECT_GT((*r)[2].meta.updated, stored[2].meta.updated);
  for (const Task& t : *r) EXPECT_FALSE(t.meta.deleted);

  auto l = all(file);
  // The given order comes first: t1, the new task, t9, t3. The dropped t2 follows, which makes
  // five.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[2].meta.id, "t9");
  EXPECT_TRUE(l[2].meta.deleted);
  EXPECT_EQ(l[4].meta.id, "t2");  // dropped live task follows as a tombstone
  EXPECT_TRUE(l[4].meta.deleted);
  EXPECT_FALSE(l[4].meta.deletedFrom);

  // An empty list turns every live task into a tombstone.
  r = save_tasks(file, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  for (const Task& t : all(file)) EXPECT_TRUE(t.meta.deleted);

  // Naming a tombstone's id revives it with its deletedFrom fields.
  write_file(file,
             R"([{"id":"t5","deleted":true,"updated":10,"deletedFrom":3,"deletedFromHash":"h"}])");
  r = save_tasks(file, {task(R"({"id":"t5","text":"back"})")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // The given task did not carry deletedFrom; the value 3 comes from the stored tombstone.
  EXPECT_EQ(r->front().meta.deletedFrom, 3);
  EXPECT_GT(r->front().meta.updated, 10);
}

TEST(Tasks, UnknownIdKeepsItsOwnClockWhenItsHashMatches) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  Task t = task(R"({"id":"tz","text":"z","updated":77})");
  // The hash must be computed after the other content is set. A match shows the clock 77 belongs
  // to this very content, so a task new to this file keeps it instead of being stamped with the
  // present time.
  t.meta.hash = task_hash(t);
  auto r = save_tasks(file, {t});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->front().meta.updated, 77);
}

TEST(Tasks, BrokenFileGivesAnEmptyListToReadersAndTheErrorToWriters) {
  set_english(true);
  test::TempDir dir;
  auto file = dir / "tasks.json";
  write_file(file, "[{\"text\": 1}]");
  // Readers get an empty list, so display code needs no error path. Writers must fail instead:
  // saving on top of that empty list would wipe out the user's tasks.
  EXPECT_TRUE(load_tasks_or_empty(file).empty());
  auto m = read_mutation(json::parse(R"({"kind":"create","value":{"text":"x"}})"), read_task);
  auto r = mutate_task(file, *m);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "Error in tasks.json: invalid type: integer `1`, expected a string at line 1 column 11");
  // Even an empty list, which needs nothing from the old content, is refused while the file cannot
  // be read.
  auto s = save_tasks(file, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), r.error());
  EXPECT_EQ(read_file(file), "[{\"text\": 1}]");
}
