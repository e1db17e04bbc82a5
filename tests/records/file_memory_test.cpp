// The record files as kept in memory between edits: the writer that works
// straight from the records, the element-by-element reader, and edits by
// other hands that must still be seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "records/hosts.h"
#include "records/mail_accounts.h"
#include "records/snippets.h"
#include "records/store.h"
#include "records/tasks.h"
#include "records_test_util.h"
#include "support/temp_dir.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::records;
using vantle::test::read_file;
using vantle::test::write_file;
namespace fs = std::filesystem;

namespace {

// The same codec, written the way every file was before: a document per
// record, then the generic pretty and hash writers.
template <typename T>
RecordCodec<T> through_documents(const RecordCodec<T>& c) {
  // The replacement below is a plain function pointer and cannot capture, so the codec reaches it
  // through this static. There is one per record type and the latest call sets it, so the codec
  // passed in must outlive the use of the returned one.
  static const RecordCodec<T>* original = nullptr;
  original = &c;
  RecordCodec<T> d = c;
  // With the direct emitter gone, write_own is the only source of the record's own fields.
  d.emit_own = nullptr;
  d.write_own = +[](const T& r, ordered_json& o) {
    OrderedJsonSink sink(o);
    original->emit_own(r, sink);
  };
  return d;
}

// Checks three things for a list: the file bytes agree between the direct and the document route,
// each record's hash agrees with the hash of its own fields as a document, and the file equals the
// pretty-printed array of the records' JSON.
template <typename T>
void expect_same_as_documents(const RecordCodec<T>& c, const std::vector<T>& list) {
  const RecordCodec<T> docs = through_documents(c);
  EXPECT_EQ(format_record_file(c, list), format_record_file(docs, list));
  std::vector<ordered_json> each;
  for (const T& r : list) {
    EXPECT_EQ(record_hash(c, r), own_fields_hash(own_fields_json(docs, r)));
    each.push_back(record_to_json(c, r));
  }
  // The empty list skips this comparison; its text is checked literally by the test that passes
  // one.
  if (!list.empty()) {
    EXPECT_EQ(format_record_file(c, list), json_pretty(ordered_json(each)));
  }
}

// Awkward texts: escapes JSON requires, every control byte, non-ASCII of
// two, three and four bytes, and characters that only look special.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    std::string("nul \0 in", 8),
    "\x01\x02\x07\x08\x09\x0A\x0B\x0C\x0D\x1B\x1F\x7F",
    "Привет, мир",
    "\xE2\x80\x99 \xE2\x80\xA8 \xE2\x80\xA9 \xEF\xBB\xBF",
    "\xF0\x9F\x98\x80 emoji",
    "{\"looks\": [\"like json\"]}",
    "\\u00e9 is not an escape here",
};

}  // namespace

TEST(RecordWriter, SameBytesAsTheDocumentPathForEveryKindOfValue) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<Task> tasks;
  std::vector<Snippet> snippets;
  std::vector<Host> hosts;
  std::vector<Account> accounts;
  // The different remainders of i mix present and absent optional fields with extreme values. For
  // example, i = 3 gives a task with a project, no due, doneAt -3 and remindBefore 0.
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    const std::string& s = kTexts[i];
    Task t;
    t.meta = {"t" + s,
              static_cast<std::int64_t>(i) - 3,
              i % 4 == 1,
              i % 3 == 0 ? std::optional<std::int64_t>(kMin) : std::nullopt,
              i % 2 ? std::optional<std::string>(s) : std::nullopt,
              s};
    t.text = s;
    if (i % 2) t.project = s;
    if (i % 3) t.due = i % 2 ? kMax : kMin;
    t.important = i % 2;
    t.lowPriority = i % 3 == 1;
    t.done = i % 4 == 2;
    if (i % 5) t.doneAt = -static_cast<std::int64_t>(i);
    // Reaches 9,000,000,063 at i = 9, which no longer fits in 32 bits.
    t.created = static_cast<std::int64_t>(i) * 1'000'000'007;
    // At i = 0 this is a present but empty kind, which must be kept apart from the absent kind of
    // the odd rounds.
    if (i % 2 == 0) t.kind = i % 4 ? "meeting" : s;
    if (i % 3 == 2) t.duration = std::numeric_limits<std::uint32_t>::max();
    // A present zero has to be written as 0, not treated like an unset field.
    if (i % 4 == 3) t.remindBefore = 0;
    tasks.push_back(t);

    Snippet sn;
    sn.meta.id = s;
    sn.group = s;
    // The remainder wraps the index round, so the last snippet takes its title from the first text
    // and its text from the second.
    sn.title = kTexts[(i + 1) % kTexts.size()];
    sn.text = kTexts[(i + 2) % kTexts.size()];
    if (i % 2) sn.order = i % 3 ? kMax : kMin;
    snippets.push_back(sn);

    Host h;
    h.name = s;
    h.address = "host-" + std::to_string(i);
    h.kind = "ssh";
    h.user = s;
    if (i % 2) h.port = static_cast<std::uint16_t>(i % 3 ? 65535 : 0);
    h.source = "manual";
    hosts.push_back(h);

    Account a;
    a.meta.deleted = i % 2;
    a.label = s;
    a.email = s + "@example.org";
    // The largest value is 9 × 7000 = 63000, which still fits in 16 bits.
    a.port = static_cast<std::uint16_t>(i * 7000);
    a.color = s;
    accounts.push_back(a);
  }
  expect_same_as_documents(kTaskCodec, tasks);
  expect_same_as_documents(kSnippetCodec, snippets);
  expect_same_as_documents(kHostCodec, hosts);
  expect_same_as_documents(kAccountCodec, accounts);
  expect_same_as_documents(kTaskCodec, std::vector<Task>{});
  EXPECT_EQ(format_record_file(kTaskCodec, std::vector<Task>{}), "[]");
}

// Reads one text twice, element by element and as a whole document, and compares what the writer
// makes of both lists. The input also carries the largest duration and updated values and a nested
// value that must not throw the reader off its place.
TEST(RecordReader, ElementByElementReadsWhatTheWholeDocumentReads) {
  // Escapes the writer never produces, keys in any order, blanks anywhere.
  const std::string text =
      " \r\n[ {\"text\":\"caf\\u00e9 \\ud83d\\ude00 \\/ \\\"q\\\"\",\"id\":\"t1\",\"updated\":7,"
      "\"hash\":\"x\",\"project\":null,\"duration\":4294967295,\"kind\":\"meeting\"} ,\n"
      "\t{\"deleted\":true,\"id\":\"t2\",\"deletedFrom\":-1,\"deletedFromHash\":\"\\u0000\","
      "\"color\":{\"nested\":[1,2,{\"a\":null}]},\"updated\":9223372036854775807} ]\n ";
  auto mine = parse_record_file(kTaskCodec, "tasks.json", text);
  ASSERT_TRUE(mine) << mine.error();
  auto doc = parse_json_strict(text);
  ASSERT_TRUE(doc);
  std::vector<Task> theirs;
  for (const json& el : *doc) theirs.push_back(read_task(el).value());
  EXPECT_EQ(format_record_file(kTaskCodec, *mine), format_record_file(kTaskCodec, theirs));
  ASSERT_EQ(mine->size(), 2u);
  // The escaped surrogate pair becomes one four-byte character, and the escaped slash a plain one.
  EXPECT_EQ((*mine)[0].text, "caf\xC3\xA9 \xF0\x9F\x98\x80 / \"q\"");
  // The length is given because a NUL would otherwise end the literal and leave an empty string.
  EXPECT_EQ((*mine)[1].meta.deletedFromHash, std::string("\0", 1));
}

// A refused record cannot end the reading at once, because malformed JSON further on takes
// precedence. In the first case the wrong type is at column 11, but the stray x at column 29 is
// what gets reported. With no syntax error, the first refused record wins, as in the second case.
TEST(RecordReader, ASyntaxErrorAfterARefusedRecordIsTheOneReported) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[{\"text\": 1}, {\"text\": \"a\"} x]",
       "Error in tasks.json: expected `,` or `]` at line 1 column 29"},
      {"[{\"text\": 1}, {\"text\": 2}]",
       "Error in tasks.json: invalid type: integer `1`, expected a string at line 1 column 11"},
      {"[{\"text\": \"a\"}, 5]",
       "Error in tasks.json: invalid type: integer `5`, expected struct Task at line 1 column 17"},
      {"[{\"text\": 1}] []", "Error in tasks.json: trailing characters at line 1 column 15"},
      {"\"x\"",
       "Error in tasks.json: invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"[", "Error in tasks.json: EOF while parsing a list at line 1 column 1"},
      {"[1,]", "Error in tasks.json: trailing comma at line 1 column 4"},
  };
  // The expected messages are the English ones, and this test has no fixture to set the language.
  set_english(true);
  for (const auto& c : cases) {
    auto r = parse_record_file(kTaskCodec, "tasks.json", c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Gives each test its own directory and small helpers for loading and editing. The helpers work on
// whatever path `file` holds at the time, so a test can point them at another name for the same
// data.
class RecordFileInMemory : public ::testing::Test {
 protected:
  void SetUp() override { set_english(true); }
  // Declared before `file`, whose initial value is built from it.
  test::TempDir dir;
  fs::path file = dir / "tasks.json";

  // A failed load is recorded and gives an empty list, so the caller's own size check then fails
  // as well.
  std::vector<Task> live() {
    auto r = load_tasks(file);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<Task>{};
  }
  Task create(const std::string& text) {
    Mutation<Task> m;
    m.kind = MutationKind::Create;
    m.value.text = text;
    auto r = mutate_task(file, m);
    EXPECT_TRUE(r) << r.error();
    // A new task goes to the end of the list, and this copy carries the id and clock it was stored
    // with.
    return r->back();
  }
  // Sends the clock of the copy the caller holds, so the edit is refused if the record has changed
  // since. The result is handed back unchecked because some tests expect that refusal.
  Result<std::vector<Task>> set_text(const Task& t, const std::string& text) {
    Mutation<Task> m;
    m.kind = MutationKind::Update;
    m.id = t.meta.id;
    m.expectedUpdated = t.meta.updated;
    m.patch = json{{"text", text}};
    return mutate_task(file, m);
  }
  // Overwrites bytes in place: same file, same size.
  void patch_in_place(const std::string& from, const std::string& to) {
    // Different lengths would change the file's size or run over the bytes that follow.
    ASSERT_EQ(from.size(), to.size());
    std::string text = read_file(file);
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // Opening for both reading and writing keeps the existing content; output alone would empty
    // the file first.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(to.data(), static_cast<std::streamsize>(to.size()));
  }
};

TEST_F(RecordFileInMemory, AnotherWriterIsSeenEvenWithTheSameSizeAndModificationTime) {
  Task a = create("first AAAA");
  create("second");
  ASSERT_EQ(live().size(), 2u);
  // Same inode, same size, and the modification time put back to the very
  // nanosecond the program saw: only the content and the change time differ.
  const auto size_before = fs::file_size(file);
  const auto mtime_before = fs::last_write_time(file);
  patch_in_place("first AAAA", "first BBBB");
  // Has to come after the patch, since writing moves the modification time.
  fs::last_write_time(file, mtime_before);
  ASSERT_EQ(fs::file_size(file), size_before);
  ASSERT_EQ(fs::last_write_time(file), mtime_before);

  auto l = live();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].text, "first BBBB");
  // The patched text no longer matches the stored hash, which is how the load can tell that
  // someone else changed the record.
  EXPECT_GT(l[0].meta.updated, a.meta.updated) << "the changed record is stamped on loading";
  EXPECT_NE(read_file(file).find("first BBBB"), std::string::npos);

  // An edit made now starts from the other writer's version.
  EXPECT_FALSE(set_text(a, "stale"));  // the clock moved: the user saw an older version
  // Works where the previous edit failed because l[0] carries the clock stamped by the load.
  auto edited = set_text(l[0], "third");
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)[0].text, "third");
  EXPECT_EQ((*edited)[1].text, "second");
}

TEST_F(RecordFileInMemory, ReplacedRemovedAndRecreatedFilesAreReadAgain) {
  create("one");
  const std::string mine = read_file(file);
  // Another program renames its own copy over the file: same size, same second.
  std::string theirs = mine;
  // Both strings are five bytes with their quotes, so the size stays the same. The quotes also
  // keep the match to a whole JSON string.
  theirs.replace(theirs.find("\"one\""), 5, "\"two\"");
  const auto mtime_before = fs::last_write_time(file);
  fs::path tmp = dir / "other.tmp";
  write_file(tmp, theirs);
  // Set before the rename, which carries the time along: the path then shows the old time and size
  // on a different file.
  fs::last_write_time(tmp, mtime_before);
  fs::rename(tmp, file);
  ASSERT_EQ(live().at(0).text, "two");

  fs::remove(file);
  EXPECT_TRUE(live().empty());
  // Loading a missing file gives an empty list and must not create one.
  EXPECT_FALSE(fs::exists(file));

  // The same path again, at once: likely the same inode number and the same tick.
  write_file(file, mine);
  ASSERT_EQ(live().at(0).text, "one");
  fs::remove(file);
  // Both versions have the same size and arrive one right after the other, so a copy remembered
  // from the previous load must not be mistaken for this file.
  write_file(file, theirs);
  EXPECT_EQ(live().at(0).text, "two");
}

// Two paths lead to one file through a symbolic link. Edits alternate between them, and each must
// start from what was last written through the other name.
TEST_F(RecordFileInMemory, AFileWrittenUnderAnotherNameOfTheSameFolderIsSeen) {
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "alias");
  fs::path a = dir / "real" / "tasks.json", b = dir / "alias" / "tasks.json";
  file = a;
  Task t = create("via a");
  file = b;
  // The clock came from the edit through the other path, so acceptance shows that both names see
  // the same record.
  ASSERT_TRUE(set_text(t, "via b"));
  file = a;
  auto l = live();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].text, "via b");
  // Uses the freshly loaded task, because the edit through b has moved the clock past the one in
  // t.
  ASSERT_TRUE(set_text(l[0], "via a again"));
  file = b;
  EXPECT_EQ(live().at(0).text, "via a again");
}

// Tries three refusals: a patch to the creation time, an update of an unknown id and a reorder
// that names one id twice. None may change the file or the list held in memory.
TEST_F(RecordFileInMemory, RefusedEditsLeaveTheListAsItWas) {
  Task a = create("a");
  Task b = create("b");
  const std::string text = read_file(file);
  Mutation<Task> bad;
  bad.kind = MutationKind::Update;
  bad.id = a.meta.id;
  bad.patch = json{{"created", 5}};
  EXPECT_FALSE(mutate_task(file, bad));
  // A default task has an empty id, which matches no record.
  EXPECT_FALSE(set_text(Task{}, "nobody"));
  Mutation<Task> dup;
  dup.kind = MutationKind::Reorder;
  dup.ids = {b.meta.id, b.meta.id};
  EXPECT_FALSE(mutate_task(file, dup));
  EXPECT_EQ(read_file(file), text);
  auto l = live();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].meta, a.meta);
  EXPECT_EQ(l[1].meta, b.meta);
  // Sends the clock from before the refusals, so it succeeds only if none of them moved it.
  auto after = set_text(a, "a2");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at(0).text, "a2");
  EXPECT_EQ(after->at(1).meta, b.meta);
}

TEST_F(RecordFileInMemory, AListSavedAsItCameIsNormalisedByTheNextLoad) {
  // The sync engine saves lists as they arrive; the next load puts them right.
  std::vector<Task> raw(2);
  // One record lacks both id and hash, the other has an id but a hash that does not fit its text,
  // so the load has two kinds of repair to make.
  raw[0].text = "no id, no hash";
  raw[1].meta.id = "t1";
  raw[1].meta.updated = 10;
  raw[1].meta.hash = "0000000000000000";
  raw[1].text = "wrong hash";
  {
    // The raw save is made while holding the store lock. The inner block releases it before the
    // load that follows.
    std::lock_guard lk(record_store_lock());
    ASSERT_TRUE(save_tasks_file(file, raw));
  }
  // Counted after the raw save, so that only writes made by later loads show up in the difference.
  int hooks = test::save_hook_calls();
  auto l = live();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_FALSE(l[0].meta.id.empty());
  EXPECT_EQ(l[1].meta.hash, task_hash(l[1]));
  EXPECT_GT(l[1].meta.updated, 10);
  // Both repairs go out in a single write.
  EXPECT_EQ(test::save_hook_calls(), hooks + 1);
  auto doc = test::read_json_file(file);
  EXPECT_EQ(doc[1]["hash"], task_hash(l[1]));
  // Nothing left to put right: the next load writes nothing.
  EXPECT_EQ(live()[1].meta, l[1].meta);
  EXPECT_EQ(test::save_hook_calls(), hooks + 1);
}

TEST_F(RecordFileInMemory, EditsTouchOnlyTheEditedRecordsClock) {
  for (int i = 0; i < 5; ++i) create("task " + std::to_string(i));
  auto before = live();
  // Picks the middle of five records so that there are untouched neighbours on both sides.
  auto after = set_text(before[2], "changed");
  ASSERT_TRUE(after);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i == 2) {
      EXPECT_GT((*after)[i].meta.updated, before[i].meta.updated);
      EXPECT_EQ((*after)[i].meta.hash, task_hash((*after)[i]));
    } else {
      // Comparing the whole meta covers id, clock and hash together.
      EXPECT_EQ((*after)[i].meta, before[i].meta);
    }
  }
  // What the file says is what the answer said.
  std::lock_guard lk(record_store_lock());
  // Reads the text itself rather than loading the list, so the comparison is with the bytes on
  // disk and not with a list held in memory.
  auto text = read_record_file_text(file);
  ASSERT_TRUE(text && *text);
  auto parsed = parse_record_file(kTaskCodec, file, **text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(format_record_file(kTaskCodec, *parsed), format_record_file(kTaskCodec, *after));
}

TEST_F(RecordFileInMemory, BytesThatAreNoLongerUtf8AreAReadErrorRightAfterAnEdit) {
  create("edit me");
  // 0xFF never occurs in UTF-8. It replaces one character, so the size does not give the change
  // away.
  patch_in_place("edit me", "edit m\xFF");
  auto r = load_tasks(file);
  ASSERT_FALSE(r);
  // The list remembered from the edit must not be served here. The error concerns reading the
  // bytes, so it does not have the form of a parse error in tasks.json.
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
}

namespace {

// The file must read back as exactly what the writer makes of its records,
// and its live records must be the answer of the edit.
template <typename T>
void expect_file_is_answer(const RecordCodec<T>& c, const fs::path& file,
                           const Result<std::vector<T>>& answer, const std::string& step) {
  ASSERT_TRUE(answer) << step << ": " << answer.error();
  const std::string bytes = read_file(file);
  auto parsed = parse_record_file(c, file, bytes);
  ASSERT_TRUE(parsed) << step << ": " << parsed.error();
  // Parsing and writing again must give identical bytes, so an edit that left stray or missing
  // bytes is caught even if the file still parses.
  EXPECT_EQ(bytes, format_record_file(c, *parsed)) << step;
  // The file also holds tombstones, which answers leave out, so they are dropped before comparing.
  EXPECT_EQ(format_record_file(c, live_only(*parsed)), format_record_file(c, *answer)) << step;
}

}  // namespace

// Runs one long chain of edits on the same file, checking after each that the file is what a
// complete write would give. The order matters: every step starts from the layout left by the one
// before, including tombstones, moved records and refused edits.
TEST_F(RecordFileInMemory, EveryKindOfEditLeavesTheFileTheWriterWouldWriteWhole) {
  std::vector<std::string> texts = kTexts;
  // With this one there are eleven tasks, at positions 0 to 10. It ends in a two-byte character,
  // so its length is 3002 bytes but 3001 characters.
  texts.push_back(std::string(3000, 'x') + "\xD0\x96");  // far longer than the rest
  for (const std::string& s : texts) {
    Mutation<Task> m;
    m.kind = MutationKind::Create;
    m.value.text = s;
    m.value.project = s;
    expect_file_is_answer(kTaskCodec, file, mutate_task(file, m), "create " + s);
  }
  // Positions refer to live tasks as loaded just before the edit, so deleted ones do not count. No
  // expected clock is sent, so these updates do not depend on one.
  auto edit = [&](const char* step, std::size_t at, json patch) {
    auto now = live();
    ASSERT_LT(at, now.size()) << step;
    Mutation<Task> m;
    m.kind = MutationKind::Update;
    m.id = now[at].meta.id;
    m.patch = std::move(patch);
    expect_file_is_answer(kTaskCodec, file, mutate_task(file, m), step);
  };
  // Records grow, shrink and change shape at the start, in the middle and at the end.
  edit("first grows", 0, json{{"text", std::string(500, 'a')}, {"due", 12345}});
  edit("middle shrinks", 5, json{{"text", ""}, {"project", nullptr}});
  // Position 10, the very long record, gains fields it did not have before.
  edit("last changes shape", texts.size() - 1,
       json{{"kind", "meeting"}, {"duration", 30}, {"lowPriority", true}});
  edit("escapes appear", 3, json{{"text", "tab\there \"q\" \\ \x01"}});
  // An edit that changes no value must still leave a correct file.
  edit("same values", 2, json{{"text", live()[2].text}});

  // Copied before the deletion, because the restore has to supply the record's content itself.
  Task gone = live()[4];
  Mutation<Task> del;
  del.kind = MutationKind::Delete;
  del.id = gone.meta.id;
  expect_file_is_answer(kTaskCodec, file, mutate_task(file, del), "delete");
  Mutation<Task> res;
  res.kind = MutationKind::Restore;
  res.value = gone;
  res.value.text = "back again, longer than before";
  expect_file_is_answer(kTaskCodec, file, mutate_task(file, res), "restore");

  Mutation<Task> del_last;
  del_last.kind = MutationKind::Delete;
  del_last.id = live().back().meta.id;
  expect_file_is_answer(kTaskCodec, file, mutate_task(file, del_last), "delete the last");
  // The deleted last task stays in the file as a tombstone, so the last live record is no longer
  // the last one written.
  edit("edit before a tombstone at the end", live().size() - 1, json{{"text", "z"}});

  auto now = live();
  Mutation<Task> ord;
  ord.kind = MutationKind::Reorder;
  // Names only three of the tasks, so the order must also work out for those not mentioned.
  ord.ids = {now[3].meta.id, now[0].meta.id, now.back().meta.id};
  expect_file_is_answer(kTaskCodec, file, mutate_task(file, ord), "reorder");
  EXPECT_EQ(live()[0].meta.id, now[3].meta.id);
  edit("edit after a reorder", 1, json{{"done", true}, {"doneAt", 7}});

  Mutation<Task> bad;
  bad.kind = MutationKind::Update;
  // This id is in the list, so the refusal comes from the number given as text and not from an
  // unknown record.
  bad.id = now[1].meta.id;
  bad.patch = json{{"text", 5}};
  EXPECT_FALSE(mutate_task(file, bad));
  edit("edit after a refused edit", 2, json{{"text", "after refusal"}});

  // A whole-list save, then the sync engine's kind of write, then edits again.
  auto all = live();
  // The saved list both changes the order and leaves out a task that the file still holds.
  std::swap(all[0], all[1]);
  all.pop_back();
  expect_file_is_answer(kTaskCodec, file, save_tasks(file, all), "whole list");
  edit("edit after the whole list", 0, json{{"important", true}});
  {
    // Held across the load and the save, so no other edit can come between them.
    std::lock_guard lk(record_store_lock());
    auto raw = load_tasks_file(file);
    ASSERT_TRUE(raw);
    raw->back().text = "changed by a merge";  // saved as it is; the next load stamps it
    ASSERT_TRUE(save_tasks_file(file, *raw));
  }
  // The helper loads before it edits, so the merged record is stamped first and the edit builds on
  // the repaired file.
  edit("edit after a raw save", 1, json{{"text", "one more"}});
  Mutation<Task> add;
  add.kind = MutationKind::Create;
  add.value.text = "appended at last";
  expect_file_is_answer(kTaskCodec, file, mutate_task(file, add), "create at the end");
}

// Snippets carry their position as a field, so one edit can change several records. After each
// edit the whole file is compared, not just the record that was named.
TEST_F(RecordFileInMemory, SnippetEditsThatRenumberOrdersAreWrittenWhole) {
  fs::path sfile = dir / "snippets.json";
  auto run = [&](const Mutation<Snippet>& m, const std::string& step) {
    expect_file_is_answer(kSnippetCodec, sfile, mutate_snippet(sfile, m), step);
  };
  for (const char* t : {"one", "two", "three", "four"}) {
    Mutation<Snippet> m;
    m.kind = MutationKind::Create;
    m.value.title = t;
    // All four get the same order on purpose, which leaves the load below something to renumber.
    m.value.order = 0;
    run(m, std::string("create ") + t);
  }
  auto listed = load_snippets(sfile);  // numbers the orders 0..3 and writes them
  ASSERT_TRUE(listed);
  Mutation<Snippet> create;
  create.kind = MutationKind::Create;
  // No order is given, so the snippet gets the one after the highest: 4, following 0 to 3.
  create.value.title = "five";
  run(create, "create with the next order");
  auto now = load_snippets(sfile);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->back().order, 4);
  Mutation<Snippet> ord;
  ord.kind = MutationKind::Reorder;
  // Moves the last and the third snippet and leaves the other three unnamed, so orders change
  // beyond the two ids sent.
  ord.ids = {(*now)[4].meta.id, (*now)[2].meta.id};
  run(ord, "reorder");
  Mutation<Snippet> upd;
  upd.kind = MutationKind::Update;
  // Taken from the list loaded before the reorder: the id still finds the snippet although its
  // position may have changed.
  upd.id = (*now)[0].meta.id;
  upd.patch = json{{"text", "edited after the reorder"}};
  run(upd, "update");
}
