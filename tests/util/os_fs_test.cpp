// Folder listings, kinds of file and canonical paths through the OS layer,
// under names that are not ASCII (wide strings at the Windows boundary).
#include "util/os_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"
#include "util/os.h"

namespace vantle::os {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Converts explicitly, because a path built straight from a narrow string is read in the ANSI code
// page on Windows, which would spoil these names.
fs::path under(const fs::path& base, const std::string& utf8) {
  return base / path_from_utf8(utf8);
}

TEST(OsFiles, KindsOfPaths) {
  TempDir t;
  const fs::path dir = under(t.path(), "папка ü");
  fs::create_directory(dir);
  write_file(under(dir, "файл.txt"), "x");
  // The last entry lies below a folder that does not exist: a missing parent counts as Missing
  // too, not as an error of its own.
  const struct {
    fs::path path;
    FileKind kind;
  } cases[] = {
      {dir, FileKind::Directory},
      {under(dir, "файл.txt"), FileKind::Regular},
      {under(dir, "нет"), FileKind::Missing},
      {under(dir, "нет") / "глубже", FileKind::Missing},
  };
  // None of these paths is a link, so both values of the second argument have to give the same
  // answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(path_to_utf8(c.path));
    EXPECT_EQ(file_kind(c.path, false), c.kind);
    EXPECT_EQ(file_kind(c.path, true), c.kind);
  }
}

TEST(OsFiles, ListingGivesUtf8NamesAndKindsAndStopsWhenAsked) {
  TempDir t;
  const std::map<std::string, FileKind> want = {
      {"Проект", FileKind::Directory},
      {"日本語", FileKind::Directory},
      {"ß.txt", FileKind::Regular},
      {"plain", FileKind::Regular},
  };
  for (const auto& [name, kind] : want) {
    if (kind == FileKind::Directory)
      fs::create_directory(under(t.path(), name));
    else
      write_file(under(t.path(), name), "x");
  }
  // The system lists entries in no fixed order, so they are compared as a map. An entry for "." or
  // ".." would show up here as an extra key.
  std::map<std::string, FileKind> got;
  ASSERT_TRUE(list_dir(t.path(), [&](std::string_view name, FileKind kind) {
    got.emplace(std::string(name), kind);
    return true;
  }));
  EXPECT_EQ(got, want);

  int seen = 0;
  // The callback returns false on the second of the four entries. Stopping early this way still
  // counts as success, and no further entry may be passed on.
  ASSERT_TRUE(list_dir(t.path(), [&](std::string_view, FileKind) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);

  // A missing folder and a path that is a plain file are both failures, unlike an early stop.
  EXPECT_FALSE(list_dir(under(t.path(), "нет"), [](std::string_view, FileKind) { return true; }));
  EXPECT_FALSE(list_dir(under(t.path(), "plain"), [](std::string_view, FileKind) { return true; }));
}

TEST(OsFiles, CanonicalResolvesDotsAndKeepsTheDriveForm) {
  TempDir t;
  const fs::path dir = under(t.path(), "Голос");
  fs::create_directories(under(dir, "внутри"));
  const auto plain = os::canonical(dir);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->is_absolute());
  // Going into the subfolder, back out through "..", then "." and a trailing separator must give
  // the very same path as the folder named directly.
  EXPECT_EQ(os::canonical(under(dir, "внутри") / ".." / "." / ""), plain);
  EXPECT_EQ(path_to_utf8(plain->filename()), "Голос");
  // Windows returns resolved paths with this prefix in front of the drive letter; the layer has to
  // hand back the ordinary form.
  EXPECT_FALSE(path_to_utf8(*plain).starts_with("\\\\?\\")) << path_to_utf8(*plain);
  EXPECT_FALSE(os::canonical(under(dir, "нет")));
}

TEST(OsFiles, MakeAndRemoveFolders) {
  TempDir t;
  const fs::path dir = under(t.path(), "новая");
  EXPECT_EQ(make_dir(dir), 0);
  EXPECT_EQ(file_kind(dir, false), FileKind::Directory);
  EXPECT_EQ(make_dir(dir), EEXIST);
  write_file(under(t.path(), "файл"), "x");
  // A plain file of that name gives EEXIST as well, so this code alone does not prove that a
  // folder is there.
  EXPECT_EQ(make_dir(under(t.path(), "файл")), EEXIST);
  EXPECT_NE(make_dir(under(t.path(), "нет") / "глубже"), 0);

  write_file(under(dir, "внутри"), "x");
  remove_empty_dir(dir);  // not empty: stays with its file
  EXPECT_EQ(file_kind(under(dir, "внутри"), false), FileKind::Regular);
  fs::remove(under(dir, "внутри"));
  remove_empty_dir(dir);
  EXPECT_EQ(file_kind(dir, false), FileKind::Missing);
}

TEST(OsFiles, PrivateFoldersAreMadeWithEveryMissingParent) {
  TempDir t;
  const fs::path deep = under(t.path(), "данные") / "accounts" / "a1";
  EXPECT_EQ(make_private_dirs(deep), 0);
  EXPECT_EQ(file_kind(deep, false), FileKind::Directory);
  EXPECT_EQ(make_private_dirs(deep), 0);  // there already
  write_file(under(t.path(), "файл"), "x");
  // A parent that is a plain file cannot hold a folder, so this must be reported and not taken for
  // "there already".
  EXPECT_NE(make_private_dirs(under(t.path(), "файл") / "под"), 0);
}

#ifndef _WIN32
// New folders are 0700 whatever the umask; folders that exist keep their
// permissions. Restricting takes bits away only, never through a link and
// never from what another user owns.
TEST(OsFiles, PrivateFoldersAndRestrictingToTheOwner) {
  TempDir t;
  // Fixes the umask so that the result does not depend on the caller's environment. Under 022 a
  // folder asked for with 0777 would come out as 0755, so the 0700 below must come from the layer.
  // The umask belongs to the whole process and is put back after the checks.
  const mode_t old_mask = ::umask(022);
  const fs::path existing = t / "existing";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  ASSERT_EQ(make_private_dirs(existing / "a" / "b"), 0);
  // Uses lstat so that a link would show its own mode. Gives 0 when the path cannot be examined,
  // which fails the checks that expect some permission.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode(existing), 0755u);
  EXPECT_EQ(mode(existing / "a"), 0700u);
  EXPECT_EQ(mode(existing / "a" / "b"), 0700u);
  ::umask(old_mask);

  struct Case {
    const char* name;
    bool folder;
    unsigned before, after;
  };
  // The result is the old mode with only the owner's bits kept: 0644 becomes 0600 and 0066 becomes
  // 0000. 0400 stays 0400, because a missing write bit is not added.
  const Case cases[] = {
      {"open.json", false, 0644, 0600}, {"run.sh", false, 0755, 0700},
      {"mine.json", false, 0400, 0400}, {"shared", true, 0755, 0700},
      {"closed", true, 0700, 0700},     {"odd", false, 0066, 0000},
  };
  for (const auto& c : cases) {
    const fs::path p = t / c.name;
    if (c.folder)
      fs::create_directory(p);
    else
      write_file(p, "x");
    // The mode is set after creation because chmod ignores the umask, so each case starts with
    // exactly the bits in the table.
    ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
    EXPECT_EQ(restrict_to_owner(p), 0) << c.name;
    EXPECT_EQ(mode(p), c.after) << c.name;
  }
  // A link is left alone, and so is what it points to.
  write_file(t / "elsewhere.png", "x");
  ::chmod((t / "elsewhere.png").c_str(), 0644);
  fs::create_symlink(t / "elsewhere.png", t / "link.png");
  EXPECT_EQ(restrict_to_owner(t / "link.png"), 0);
  EXPECT_EQ(mode(t / "elsewhere.png"), 0644u);
  EXPECT_EQ(restrict_to_owner(t / "missing"), ENOENT);
}
#endif

// A temporary file a writer holds locked is never removed; one nobody holds is.
TEST(OsFiles, RemovingOnlyWhatNoWriterHolds) {
  TempDir t;
  const fs::path held = t / "tasks.held.tmp";
  int fd = open_new_file(held);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lock_new_file(fd), 0);
  // Both calls run in one process, so the lock has to belong to the open file and not to the
  // process; otherwise the second opening would not be refused.
  EXPECT_FALSE(remove_if_unlocked(held));
  EXPECT_EQ(file_kind(held, false), FileKind::Regular);
  // Closing the descriptor gives up the lock, and from here on the same call may remove the file.
  close_file(fd);
  EXPECT_TRUE(remove_if_unlocked(held));
  EXPECT_EQ(file_kind(held, false), FileKind::Missing);
  fs::create_directory(t / "folder.tmp");
  // False means that nothing was removed, and it also covers a folder and a name that does not
  // exist.
  EXPECT_FALSE(remove_if_unlocked(t / "folder.tmp"));
  EXPECT_FALSE(remove_if_unlocked(t / "missing.tmp"));
}

#ifndef _WIN32
// A file removed between its creation and its lock is reported, so the
// writer makes another instead of writing into a file without a name.
TEST(OsFiles, ALockOnAFileThatLostItsNameSaysSo) {
  TempDir t;
  int fd = open_new_file(t / "gone.tmp");
  ASSERT_GE(fd, 0);
  // The descriptor stays usable after the name is gone, so locking alone would succeed;
  // lock_new_file also has to notice that the name is missing.
  fs::remove(t / "gone.tmp");
  EXPECT_EQ(lock_new_file(fd), ENOENT);
  close_file(fd);
}
#endif

TEST(OsFiles, ModifiedTimeAndReadingWithoutFollowing) {
  TempDir t;
  const fs::path file = under(t.path(), "время.txt");
  // Ten bytes that a Windows text mode would change: CR LF would shrink to a newline and 0x1A
  // would end the file. The read below must return them as they are.
  write_file(file, "line\r\nend\x1A");
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto ms = modified_ms(file);
  ASSERT_TRUE(ms);
  // A minute of slack in either direction allows for coarse file times and for the clock being
  // read after the write.
  EXPECT_LE(std::llabs(*ms - before), 60 * 1000) << "a file written just now";
  EXPECT_FALSE(modified_ms(under(t.path(), "нет")));

  const int fd = open_read_no_follow(file);
  ASSERT_GE(fd, 0);
  char buf[32];
  const auto n = read_some(fd, buf, sizeof buf);
  close_file(fd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "line\r\nend\x1A");
  EXPECT_LT(open_read_no_follow(under(t.path(), "нет")), 0);
}

TEST(OsFiles, ExecutableFiles) {
  TempDir t;
  // On Linux a folder normally has execute bits, so the permission alone is not enough: it must be
  // a file.
  EXPECT_FALSE(is_executable_file(t.path()));
  EXPECT_FALSE(is_executable_file(under(t.path(), "нет.exe")));
  const fs::path file = under(t.path(), "прог.exe");
  // One letter is no real program; the answer depends on the file's kind, name or permissions and
  // not on its content.
  write_file(file, "x");
#ifndef _WIN32
  EXPECT_FALSE(is_executable_file(file)) << "no execute bit";
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
#endif
  EXPECT_TRUE(is_executable_file(file));
}

}  // namespace
}  // namespace vantle::os
