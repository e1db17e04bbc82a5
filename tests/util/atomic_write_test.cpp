/*
 * Checks the replacement of a file through a temporary one beside it, and the copy kept of a file
 * that can't be used. Each test works in a temporary folder of its own and looks at what remains
 * there, since a failed write must not leave its temporary file behind. The name generator and the
 * name recogniser are checked separately and then against each other, because both must agree on
 * the pattern. Errors come back as values and their texts are part of what is promised.
 */
#include "util/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using vantle::test::TempDir;

TEST(AtomicWrite, ReplacesTargetAndLeavesNoTemporary) {
  TempDir d;
  auto target = d / "tasks.json";
  vantle::test::write_file(target, "old");
  ASSERT_TRUE(vantle::atomic_write(target, "new").has_value());
  EXPECT_EQ(vantle::test::read_file(target), "new");
  // Counting all entries finds a leftover whatever its name is; the single one allowed is the
  // target.
  int files = 0;
  for (auto& e : fs::directory_iterator(d.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

// The extension is dropped and not kept in front of .tmp: snippets.json gives snippets, 24 small
// hex digits, then .tmp. A name without extension is used whole.
TEST(AtomicWrite, TemporaryNameIsStemDotHexTmp) {
  auto with_ext = vantle::atomic_temp_path("/x/snippets.json").filename().string();
  EXPECT_TRUE(std::regex_match(with_ext, std::regex("snippets\\.[0-9a-f]{24}\\.tmp"))) << with_ext;
  auto bare = vantle::atomic_temp_path("/x/config").filename().string();
  EXPECT_TRUE(std::regex_match(bare, std::regex("config\\.[0-9a-f]{24}\\.tmp"))) << bare;
}

TEST(AtomicWrite, TemporaryNamesAreRecognisedByTheirPatternOnly) {
  struct Case {
    const char* name;
    bool temp;
  } cases[] = {
      {"tasks.0123456789abcdef01234567.tmp", true},
      {"config.ffffffffffffffffffffffff.tmp", true},
      {"tasks-0123456789abcdef01234567.0123456789abcdef01234567.tmp", true},
      {".0123456789abcdef01234567.tmp", false},       // no stem
      {"tasks.0123456789ABCDEF01234567.tmp", false},  // not ours: capitals
      {"tasks.0123456789abcdef0123456.tmp", false},   // 23 digits
      {"tasks0123456789abcdef01234567.tmp", false},
      {"tasks.tmp", false},
      {"tasks.json", false},
      {"tasks.0123456789abcdef01234567.tmp.png", false},
  };
  // A false positive matters as much as a miss: tasks.json or an ordinary tasks.tmp must not pass
  // for a temporary file of this writer.
  for (const auto& c : cases) EXPECT_EQ(vantle::is_atomic_temp_name(c.name), c.temp) << c.name;
  // Feeds generated names to the recogniser, so changing the pattern on one side alone fails here.
  // Several rounds are made because the hex part varies.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(
        vantle::is_atomic_temp_name(vantle::atomic_temp_path("/x/tasks.json").filename().string()));
}

#ifndef _WIN32
TEST(AtomicWrite, WrittenFilesAreTheUsersAlone) {
  TempDir d;
  // With mask 022 a file created in the usual way would end up readable by others (0644), so a
  // result of 0600 has to come from the writer itself.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(vantle::atomic_write(d / "tasks.json", "[]").has_value());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((d / "tasks.json").c_str(), &st), 0);
  // The mask 0777 removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST(AtomicWrite, MissingFolderFailsWithSystemTextAlone) {
  TempDir d;
  auto r = vantle::atomic_write(d / "nope" / "a.json", "x");
  ASSERT_FALSE(r.has_value());
  // When the temporary file can't be created the message is the system's reason without the path;
  // the rename failure in the next test does put the path in front.
  EXPECT_EQ(r.error().find("nope"), std::string::npos);
  EXPECT_NE(r.error().find("No such file"), std::string::npos);
}

TEST(AtomicWrite, RenameOntoFolderFailsWithPathAndCleansUp) {
  TempDir d;
  fs::create_directory(d / "a.json");
  // The entry inside keeps the target from being an empty folder.
  fs::create_directory(d / "a.json" / "inner");
  auto r = vantle::atomic_write(d / "a.json", "x");
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 looks at the very beginning only, so this demands that the message
  // starts with the path, a colon and a space.
  EXPECT_EQ(r.error().rfind((d / "a.json").string() + ": ", 0), 0u) << r.error();
  for (auto& e : fs::directory_iterator(d.path())) EXPECT_NE(e.path().extension(), ".tmp");
}

// The result has two layers: the outer one tells failure from success, the inner one whether a
// copy was made at all.
TEST(KeepBadCopy, ReplacesAnOlderCopyAndSkipsFolders) {
  TempDir d;
  auto file = d / "state.json";
  vantle::test::write_file(file, "{broken\r\n");
  vantle::test::write_file(d / "state.json.bad", "older");
  auto kept = vantle::keep_bad_copy(file);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ(**kept, d / "state.json.bad");
  EXPECT_EQ(vantle::test::read_file(d / "state.json.bad"), "{broken\r\n");
  // The original must still be there unchanged: it is copied, not moved. The line ending \r\n
  // shows that the bytes aren't translated.
  EXPECT_EQ(vantle::test::read_file(file), "{broken\r\n");

  fs::create_directory(d / "folder.json");
  auto none = vantle::keep_bad_copy(d / "folder.json");
  ASSERT_TRUE(none);
  // A folder is no error; success without a path says there was nothing to copy.
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(d / "folder.json.bad"));
}
