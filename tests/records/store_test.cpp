/*
 * Checks how record files are loaded, repaired, laid out and saved, with exact error texts and
 * exact bytes. A load parses the file, normalises its records and, if that changed something,
 * saves them at once. A save goes through a temp file that is renamed over the target, then calls
 * the save hook. The file-level load and save functions are called with the record store lock
 * held, which the fixture's load() takes itself.
 */
#include "records/store.h"

#include <gtest/gtest.h>

#include "records/snippets.h"
#include "records/tasks.h"
#include "records_test_util.h"
#include "support/temp_dir.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;

// Gives each test its own folder and file path. dir must stay declared before file, which is built
// from it. SetUp fixes the language, because error texts depend on it, and installs the counting
// hook before the first save.
class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    test::save_hook_calls();
  }
  test::TempDir dir;
  std::filesystem::path file = dir / "snippets.json";
  Result<std::vector<Snippet>> load() {
    std::lock_guard lk(record_store_lock());
    return load_snippets_file(file);
  }
};

TEST_F(RecordFile, MissingFileIsEmptyAndNotCreated) {
  auto r = load();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  // Loading must not create the file, so a missing file can still be told from an empty list.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RecordFile, ParseFailuresNameTheFileAndThePosition) {
  // An empty error means the text must load. Positions count from 1 and point at the last
  // character read: in [{"order": 1.5}] the number fills columns 12 to 14, so 14 is reported. A
  // duplicate key is reported after its value, at column 19, the closing quote of "b".
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[]", ""},
      {"", "Error in snippets.json: EOF while parsing a value at line 1 column 0"},
      {"   ", "Error in snippets.json: EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "Error in snippets.json: expected value at line 1 column 1"},
      {"[] x", "Error in snippets.json: trailing characters at line 1 column 4"},
      {"{}", "Error in snippets.json: invalid type: map, expected a sequence at line 1 column 1"},
      {"[1]",
       "Error in snippets.json: invalid type: integer `1`, expected struct Snippet at line 1 "
       "column 2"},
      {"[\n  {\"title\": \"a\"},\n  {\"title\": null}\n]",
       "Error in snippets.json: invalid type: null, expected a string at line 3 column 16"},
      {"[{\"order\": 1.5}]",
       "Error in snippets.json: invalid type: floating point `1.5`, expected i64 at line 1 column "
       "14"},
      {"[{\"id\":\"a\",\"id\":\"b\"}]",
       "Error in snippets.json: duplicate field `id` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto r = load();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
      EXPECT_EQ(read_file(file), c.text) << "a broken file is never rewritten";
    }
  }
  set_english(false);
  write_file(file, "");
  // Just the prefix is translated; the parser's part stays in English.
  EXPECT_EQ(load().error(), "Ошибка в snippets.json: EOF while parsing a value at line 1 column 0");
}

TEST_F(RecordFile, InvalidUtf8IsAReadError) {
  write_file(file, "[{\"title\":\"\xFF\"}]");
  auto r = load();
  ASSERT_FALSE(r);
  // This fails before parsing, so there is neither a file name nor a position in the text.
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
}

TEST_F(RecordFile, NormalisationGivesIdsHashesAndStampsAndRewritesAtOnce) {
  write_file(file, R"([
  {"title": "a"},
  {"id": "dup", "updated": 5, "title": "b", "color": "red"},
  {"id": "dup", "updated": 0, "deleted": true, "hash": ""},
  {"id": "tomb", "updated": 0, "deleted": true, "hash": ""}
])");
  // The four records need different repairs: the first lacks id, clock and hash, the second has a
  // clock but no hash, the third repeats an id, and the fourth is a tombstone that must stay as it
  // is.
  int hooks = test::save_hook_calls();
  auto r = load();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  const auto& l = *r;
  EXPECT_EQ(l[0].meta.id.size(), 33u);
  EXPECT_EQ(l[0].meta.id[0], 's');
  EXPECT_GT(l[0].meta.updated, 1'600'000'000'000);
  EXPECT_EQ(l[0].meta.hash, snippet_hash(l[0]));
  EXPECT_EQ(l[1].meta.id, "dup");
  // A live record without a matching hash counts as edited, so it gets a hash and its clock moves
  // past 5.
  EXPECT_GT(l[1].meta.updated, 5);
  EXPECT_NE(l[2].meta.id, "dup");  // the repeated id is renumbered, the record stays
  EXPECT_TRUE(l[2].meta.deleted);
  EXPECT_EQ(l[3].meta.updated, 0);  // tombstones keep their clock and empty hash
  EXPECT_EQ(l[3].meta.hash, "");
  // However many records were repaired, the file is written once.
  EXPECT_EQ(test::save_hook_calls(), hooks + 1);
  std::string text = read_file(file);
  EXPECT_EQ(text.find("color"), std::string::npos);  // unknown keys are not kept
  // Loading again changes nothing and writes nothing.
  auto again = load();
  ASSERT_TRUE(again);
  // The repaired form must be stable, or each load would rewrite the file and call the hook again.
  EXPECT_EQ(read_file(file), text);
  EXPECT_EQ(test::save_hook_calls(), hooks + 1);
}

TEST_F(RecordFile, PrettyLayout) {
  std::vector<Snippet> l(2);
  l[0].meta.id = "s1";
  l[0].meta.updated = 1;
  l[0].meta.hash = "h";
  l[0].group = "\xD0\x93";
  l[0].order = 0;
  // The values are id, updated, deleted, deletedFrom, deletedFromHash and hash, in that order.
  // This snippet has no order set, so its layout below ends with text.
  l[1].meta = {"s2", 2, true, 1, std::string("h"), ""};
  {
    std::lock_guard lk(record_store_lock());
    ASSERT_TRUE(save_snippets_file(file, l));
  }
  EXPECT_EQ(read_file(file),
            "[\n  {\n    \"id\": \"s1\",\n    \"updated\": 1,\n    \"hash\": \"h\",\n    "
            "\"group\": \"\xD0\x93\",\n"
            "    \"title\": \"\",\n    \"text\": \"\",\n    \"order\": 0\n  },\n  {\n    \"id\": "
            "\"s2\",\n"
            "    \"updated\": 2,\n    \"deleted\": true,\n    \"deletedFrom\": 1,\n    "
            "\"deletedFromHash\": \"h\",\n"
            "    \"hash\": \"\",\n    \"group\": \"\",\n    \"title\": \"\",\n    \"text\": \"\"\n "
            " }\n]");
  std::lock_guard lk(record_store_lock());
  ASSERT_TRUE(save_snippets_file(file, {}));
  // An empty list is written as two characters, without a line break.
  EXPECT_EQ(read_file(file), "[]");
}

TEST_F(RecordFile, TaskLayoutWritesOptionalFieldsAsNullAndLowPriorityOnlyWhenTrue) {
  Task t;
  t.meta.id = "t1";
  t.text = "x";
  // Converting to json sorts the keys, so this compares names and values, not their order in the
  // file.
  EXPECT_EQ(
      json(task_to_json_value(t)).dump(),
      json::parse(
          R"({"id":"t1","updated":0,"hash":"","text":"x","project":null,"due":null,"important":false,
              "done":false,"doneAt":null,"created":0,"kind":null,"duration":null,"remindBefore":null})")
          .dump());
  EXPECT_EQ(
      canonical_json(own_fields_json(kTaskCodec, t)),
      R"({"created":0,"done":false,"doneAt":null,"due":null,"duration":null,"important":false,"kind":null,)"
      R"("project":null,"remindBefore":null,"text":"x"})");
  // The key appears once the flag is true. While it is false the canonical text above has no trace
  // of it, so the hash is the same as if the field did not exist.
  t.lowPriority = true;
  EXPECT_TRUE(task_to_json_value(t).contains("lowPriority"));
}

TEST_F(RecordFile, FailedWriteRemovesTheTempFileAndNamesTheTarget) {
  // The target is a non-empty folder, so the rename fails (also for root).
  std::filesystem::create_directories(file / "inside");
  int hooks = test::save_hook_calls();
  std::lock_guard lk(record_store_lock());
  auto r = save_snippets_file(file, {});
  ASSERT_FALSE(r);
  // rfind with start 0 can match just at the beginning, which makes this a prefix test; the rest
  // is the system's own text.
  EXPECT_EQ(r.error().rfind(file.string() + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(test::temp_files(dir.path()).empty());
  // The hook reports completed saves, so a failed rename must not reach it.
  EXPECT_EQ(test::save_hook_calls(), hooks);
}

TEST_F(RecordFile, TempFileCannotBeCreatedGivesTheSystemTextAlone) {
  // The parent folder does not exist, so the failure comes when the temp file is created, before
  // any rename, and the message carries no path.
  auto target = dir / "missing-folder" / "tasks.json";
  std::lock_guard lk(record_store_lock());
  auto r = save_tasks_file(target, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(RecordFile, EverySuccessfulSaveCallsTheHookOnce) {
  int hooks = test::save_hook_calls();
  std::lock_guard lk(record_store_lock());
  ASSERT_TRUE(save_snippets_file(file, {}));
  // The second save writes the same content and still counts: saving does not compare with what is
  // on disk.
  ASSERT_TRUE(save_snippets_file(file, {}));
  EXPECT_EQ(test::save_hook_calls(), hooks + 2);
  EXPECT_TRUE(save_hook_installed());
  // The slot is filled once: a second hook is ignored.
  install_save_hook([] { FAIL() << "a second hook must not replace the first"; });
  ASSERT_TRUE(save_snippets_file(file, {}));
  EXPECT_EQ(test::save_hook_calls(), hooks + 3);
}

TEST(PrettyLayout, SameTextAsTheSharedPrettyWriter) {
  // The sample covers the places where two writers tend to differ: empty arrays and objects inside
  // nested ones, control characters, quotes, non-ASCII text, a fraction, a negative number and the
  // largest unsigned 64-bit value.
  ordered_json v =
      ordered_json::parse(R"({"id":"g1","updated":-5,"settings":{"aiConnections":[{"b":1,"a":[]}],
    "reminderVolume":0.65,"uiLang":"\u0001\n\"x\"\\ \u00e9\u2019","e":{},"n":null,"t":true,"big":18446744073709551615}})");
  std::string mine;
  append_pretty_json(mine, v, 0);
  EXPECT_EQ(mine, json_pretty(v));
  Snippet s;
  s.meta.id = "s1";
  s.title = "\t";
  // The file writer builds its text straight from the records, so it must match the shared
  // writer's output for the same records put in an array.
  EXPECT_EQ(format_record_file(kSnippetCodec, std::vector<Snippet>{s, s}),
            json_pretty(ordered_json::array(
                {record_to_json(kSnippetCodec, s), record_to_json(kSnippetCodec, s)})));
}
