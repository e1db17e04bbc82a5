/*
 * Checks how a program name is looked up in a PATH-style list: folders are tried in order, and the
 * result is the UTF-8 path of the first program found, or nothing. The tests build their own
 * folders and pass the list as a string, so the process's own PATH is never changed. Separator and
 * program suffix are chosen per platform so that the shared tests run on both; the last ones cover
 * what differs, extensions on Windows and the execute bit on Linux.
 */
#include "util/path_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "util/os.h"

namespace fs = std::filesystem;
using vantle::search_path_value;
using vantle::test::TempDir;

namespace {

// A file that counts as a program: executable on Linux, any file on Windows.
void make_program(const fs::path& p) {
  vantle::test::write_file(p, "x");
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

std::string text(const fs::path& p) {
  return vantle::os::path_to_utf8(p);
}

#ifdef _WIN32
constexpr char kSep = ';';
constexpr const char* kExe = ".exe";
#else
constexpr char kSep = ':';
constexpr const char* kExe = "";
#endif

}  // namespace

TEST(PathSearch, FirstFolderInOrderWinsAndEmptyOrRelativeEntriesAreSkipped) {
  TempDir a, b;
  make_program(b / (std::string("tool") + kExe));
  make_program(a / (std::string("tool") + kExe));
  // On Linux this reads ":rel:<b>:<a>", so an empty and a relative entry come before the real
  // folders. Both folders hold the program and b is listed first, so b must win.
  std::string value = std::string() + kSep + "rel" + kSep + text(b.path()) + kSep + text(a.path());
  auto found = search_path_value("tool", value);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(fs::path(*found), b.path() / (std::string("tool") + kExe));
  EXPECT_FALSE(search_path_value("missing", value).has_value());
}

TEST(PathSearch, NamesWithAFolderAreNotLookedUp) {
  TempDir a;
  make_program(a / (std::string("tool") + kExe));
  EXPECT_FALSE(search_path_value("sub/tool", text(a.path())).has_value());
  // An empty name joined to the folder would give the folder itself, so it has to be refused.
  EXPECT_FALSE(search_path_value("", text(a.path())).has_value());
}

TEST(PathSearch, AFolderIsNotAProgram) {
  TempDir a;
  // Folders usually carry execute bits on Linux, so a check of permissions alone would accept this
  // one.
  fs::create_directory(a / (std::string("tool") + kExe));
  EXPECT_FALSE(search_path_value("tool", text(a.path())).has_value());
}

TEST(PathSearch, NonAsciiFolderNamesAreFound) {
  TempDir a;
  auto dir = a.path() / vantle::os::path_from_utf8("Программы");
  fs::create_directory(dir);
  make_program(dir / (std::string("tool") + kExe));
  auto found = search_path_value("tool", text(dir));
  ASSERT_TRUE(found.has_value());
  // The result is UTF-8 text and must be converted back the same way before the file system is
  // asked.
  EXPECT_TRUE(fs::exists(vantle::os::path_from_utf8(*found)));
}

#ifdef _WIN32
TEST(PathSearch, WindowsTriesPathextAndTakesAGivenExtensionAsIs) {
  TempDir a;
  make_program(a / "script.cmd");
  make_program(a / "plain");  // no runnable extension: never found
  auto dir = text(a.path());
  auto found = search_path_value("script", dir);
  ASSERT_TRUE(found.has_value());
  // The name was given without an extension, so the match comes from adding the listed ones in
  // turn until "script.cmd" exists.
  EXPECT_EQ(fs::path(*found).filename(), "script.cmd");
  EXPECT_TRUE(search_path_value("script.cmd", dir).has_value());
  EXPECT_FALSE(search_path_value("plain", dir).has_value());
  EXPECT_FALSE(search_path_value("sub\\script", dir).has_value());
}
#else
TEST(PathSearch, LinuxNeedsTheExecuteBit) {
  TempDir a;
  vantle::test::write_file(a / "tool", "x");
  // Replaces the whole mode with 0600 and does not add to it, so no execute bit is left for owner,
  // group or others.
  fs::permissions(a / "tool", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(search_path_value("tool", text(a.path())).has_value());
}
#endif
