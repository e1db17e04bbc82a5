// What the record store and the calendar export put on disk is the same, byte
// for byte, on every platform: the fixtures were written on Linux and the
// Windows build compares its own output with them.
#include <gtest/gtest.h>

#include <filesystem>

#include "records/ics.h"
#include "records/snippets.h"
#include "records/tasks.h"
#include "support/temp_dir.h"
#include "util/os.h"

namespace fs = std::filesystem;
using namespace vantle;
using namespace vantle::records;

namespace {

fs::path fixture(const char* name) {
  std::string dir = RECORDS_FIXTURE_DIR;
#ifdef _WIN32
  // Wine shows the Linux file system as drive Z:.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  // The folder is decoded as UTF-8 before the join, so non-ASCII directories do not depend on the
  // Windows code page.
  return os::path_from_utf8(dir) / name;
}

// VANTLE_UPDATE_FIXTURES=1 rewrites the fixtures (on Linux) instead of comparing.
void expect_same_as_fixture(const fs::path& written, const char* name) {
  // Read before the branch, since the same bytes are either stored as the new fixture or compared
  // with the old one.
  std::string bytes = test::read_file(written);
  if (os::get_env("VANTLE_UPDATE_FIXTURES")) {
    test::write_file(fixture(name), bytes);
    return;
  }
  // A failed ASSERT returns from this helper but not from the test that called it. It keeps a
  // missing fixture from being read, and the caller goes on to its next check.
  ASSERT_TRUE(fs::exists(fixture(name))) << os::path_to_utf8(fixture(name));
  std::string expected = test::read_file(fixture(name));
  // Comparing sizes first makes a line-ending difference easy to spot: one extra CR in each of 40
  // lines shows up as a difference of 40.
  EXPECT_EQ(bytes.size(), expected.size()) << name;
  EXPECT_EQ(bytes, expected) << name;
}

// Ids and clocks are constants because the saved bytes must repeat on each run. Changing a value
// here means rewriting the fixtures.
std::vector<Task> sample_tasks() {
  Task meeting;
  meeting.meta.id = "t1a2b3c4d5e6f";
  meeting.meta.updated = 1767225600000;
  meeting.text = "Встреча с командой «Север»\nвторая строка";
  meeting.project = "Проект №1";
  meeting.due = 1767312000000;
  meeting.important = true;
  meeting.created = 1767225500000;
  meeting.kind = "meeting";
  meeting.duration = 45;
  meeting.remindBefore = 10;
  // Taken after the content is filled in; a field changed below this line would leave a stale hash
  // in the record.
  meeting.meta.hash = task_hash(meeting);

  Task done;
  done.meta.id = "t0f1e2d3c4b5a";
  done.meta.updated = 1767225700000;
  // Tab, quote and backslash need JSON escapes, while the dash and the emoji take three and four
  // UTF-8 bytes.
  done.text = "Tab\there, quote \" and backslash \\ — emoji 🙂";
  done.done = true;
  done.doneAt = 1767225650000;
  done.lowPriority = true;
  done.created = 1767225000000;
  done.meta.hash = task_hash(done);

  Task gone = task_tombstone("t9999999999999");
  // Overwrites the clock set by the helper with a constant, to keep the fixture repeatable.
  gone.meta.updated = 1767225800000;
  return {meeting, done, gone};
}

std::vector<Snippet> sample_snippets() {
  Snippet s;
  s.meta.id = "s1111111111111";
  s.meta.updated = 1767225600000;
  s.group = "Почта";
  s.title = "Подпись";
  // Mixes CRLF with a lone LF inside one value; both have to survive saving and loading unchanged.
  s.text = "С уважением,\r\nИван\n";
  s.order = 2;
  s.meta.hash = snippet_hash(s);
  return {s};
}

class RecordFileBytes : public ::testing::Test {
 protected:
  // A profile folder with a non-ASCII name, as many users' are.
  fs::path profile() {
    auto p = dir.path() / os::path_from_utf8("Профиль пользователя");
    fs::create_directories(p);
    return p;
  }
  test::TempDir dir;
};

TEST_F(RecordFileBytes, TasksAndSnippetsMatchTheLinuxFiles) {
  auto p = profile();
  // Held for the whole test because the file functions are called directly here, without a wrapper
  // that takes the lock.
  std::lock_guard lk(record_store_lock());
  ASSERT_TRUE(save_tasks_file(p / "tasks.json", sample_tasks()).has_value());
  ASSERT_TRUE(save_snippets_file(p / "snippets.json", sample_snippets()).has_value());
  expect_same_as_fixture(p / "tasks.json", "tasks.json");
  expect_same_as_fixture(p / "snippets.json", "snippets.json");

  // And they read back to the same records.
  auto tasks = load_tasks_file(p / "tasks.json");
  ASSERT_TRUE(tasks.has_value()) << tasks.error();
  // The tombstone counts too: loading returns deleted records along with live ones.
  ASSERT_EQ(tasks->size(), 3u);
  EXPECT_EQ((*tasks)[0].text, sample_tasks()[0].text);
  EXPECT_EQ((*tasks)[1].text, sample_tasks()[1].text);
  auto snippets = load_snippets_file(p / "snippets.json");
  ASSERT_TRUE(snippets.has_value()) << snippets.error();
  EXPECT_EQ((*snippets)[0].text, "С уважением,\r\nИван\n");
}

TEST_F(RecordFileBytes, SavingReplacesTheExistingFileAndLeavesNoTemporary) {
  auto p = profile();
  std::lock_guard lk(record_store_lock());
  auto tasks = sample_tasks();
  ASSERT_TRUE(save_tasks_file(p / "tasks.json", tasks).has_value());
  // Drops the tombstone, so the second save writes two records over a file of three.
  tasks.pop_back();
  tasks[0].text = "Изменено";
  tasks[0].meta.hash = task_hash(tasks[0]);
  auto again = save_tasks_file(p / "tasks.json", tasks);
  ASSERT_TRUE(again.has_value()) << again.error();
  auto back = load_tasks_file(p / "tasks.json");
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].text, "Изменено");
  for (auto& e : fs::directory_iterator(p)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(RecordFileBytes, CalendarExportKeepsItsLineEndings) {
  auto p = profile();
  // Inside DESCRIPTION, \\n is a backslash and the letter n, the calendar's own escape; the real
  // line ends are the CRLF pairs.
  std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Встреча\r\n"
      "DESCRIPTION:a\\nb\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // The colon and the slash cannot stand in a Windows file name. The stem replaces each with an
  // underscore, giving "Встреча_ план_итоги.ics".
  auto file = write_ics(p, "Встреча: план/итоги", ics);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->parent_path().filename(), "ics");
  EXPECT_EQ(os::path_to_utf8(file->filename()), ics_file_stem("Встреча: план/итоги") + ".ics");
  EXPECT_EQ(test::read_file(*file), ics);
  // A second export of the same name overwrites, shorter content included.
  ASSERT_TRUE(write_ics(p, "Встреча: план/итоги", "BEGIN:VCALENDAR\r\n").has_value());
  // Full equality also proves that no tail of the longer first export is left behind.
  EXPECT_EQ(test::read_file(*file), "BEGIN:VCALENDAR\r\n");
}

}  // namespace
