// The OS layer's file calls that callers rely on for "never overwrite" and
// "exactly these bytes", on Linux and under Wine alike.
#include "util/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"

namespace {

using vantle::test::TempDir;
namespace os = vantle::os;

TEST(OsFiles, ExclusiveStreamCreatesOnceAndKeepsBytesAsWritten) {
  TempDir d;
  // A non-ASCII name: the path must reach the system as UTF-8, not the ANSI page.
  auto p = d.path() / os::path_from_utf8("запись-1.f32");
  std::FILE* f = os::open_stream(p, "wbx");
  ASSERT_NE(f, nullptr) << std::strerror(errno);
  // The length is given because the text contains a NUL: without it the string would stop after
  // six bytes and lose the "z".
  const std::string bytes("a\nb\r\n\x1a\0z", 8);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(vantle::test::read_file(p), bytes);

  // Cleared first, since successful calls may leave an old value behind, and a stale EEXIST would
  // pass for the one expected here.
  errno = 0;
  EXPECT_EQ(os::open_stream(p, "wbx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(vantle::test::read_file(p), bytes) << "the refused open must not truncate";

  // Without 'x' the same file is replaced, still without newline translation.
  f = os::open_stream(p, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x\n", f);
  std::fclose(f);
  EXPECT_EQ(vantle::test::read_file(p), "x\n");
}

TEST(OsFiles, AFolderReadAsAStreamFailsAsAFolder) {
  TempDir d;
  // Linux opens a folder and fails the read, Windows fails the open.
  errno = 0;
  std::FILE* f = os::open_stream(d.path(), "rbe");
  // Saved at once, because the calls that follow may change errno.
  int err = errno;
  if (f) {
    char c;
    // A count of zero also comes at the end of a file, so ferror decides whether the read really
    // failed. A folder read as an empty file gives 0 here and fails the check below.
    err = std::fread(&c, 1, 1, f) == 0 && std::ferror(f) ? errno : 0;
    std::fclose(f);
  }
  EXPECT_EQ(err, EISDIR);
  errno = 0;
  EXPECT_EQ(os::open_stream(d / "missing.json", "rbe"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(OsFiles, ReadAtLeavesThePositionWhereItWas) {
  TempDir d;
  vantle::test::write_file(d / "f.bin", "0123456789");
  int fd = os::open_read(d / "f.bin");
  ASSERT_GE(fd, 0);
  char buf[4] = {};
  ASSERT_EQ(os::read_some(fd, buf, 2), 2);
  // Takes 4 bytes at offset 6. The read before it left the position at 2, and the read after it
  // must go on with "23"; had the position moved along, it would find the end of the file.
  ASSERT_EQ(os::read_at(fd, buf, 4, 6), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Offset 10 is the size of the file: reading there is the end, reported as 0, and not an error.
  EXPECT_EQ(os::read_at(fd, buf, 4, 10), 0);
  ASSERT_EQ(os::read_some(fd, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "23");
  os::close_file(fd);
}

TEST(OsFiles, MakeDirCreatesOneLevelAndReportsWhatStoppedIt) {
  TempDir d;
  EXPECT_EQ(os::make_dir(d / "update-1", 0700), 0);
  EXPECT_TRUE(std::filesystem::is_directory(d / "update-1"));
  EXPECT_EQ(os::make_dir(d / "update-1", 0700), EEXIST);
  // The parent is missing and is not created on the way, unlike with make_private_dirs.
  EXPECT_EQ(os::make_dir(d / "missing" / "child", 0700), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(d / "missing"));
}

#ifndef _WIN32
TEST(OsFiles, NewFileTakesTheRequestedPermissions) {
  TempDir d;
  struct Case {
    unsigned mode;
    const char* name;
  };
  // Both modes carry owner bits only, so a usual umask such as 022 or 077 takes nothing away and
  // the result can be compared exactly.
  for (const auto& c : {Case{0600, "private.json"}, Case{0700, "install.sh"}}) {
    int fd = os::open_new_file(d / c.name, c.mode);
    ASSERT_GE(fd, 0) << c.name;
    os::close_file(fd);
    struct stat st {};
    ASSERT_EQ(::stat((d / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
}

// Whatever the umask lets through, a file the program creates is the user's
// alone: the record files, the log, the calendar exports, recordings.
TEST(OsFiles, CreatedFilesAreTheUsersAlone) {
  TempDir d;
  // Under this umask an ordinary creation with 0666 would give 0644, so a call that forgets to ask
  // for 0600 is caught. The setting holds for the whole process and is restored at the end.
  const mode_t old_mask = ::umask(022);
  struct Case {
    const char* name;
    std::function<bool(const std::filesystem::path&)> create;
  };
  // Both helpers close what the case opened, so a case passes only if opening and closing succeed,
  // and no descriptor is left over.
  auto fd_ok = [](int fd) { return fd >= 0 && os::close_file(fd) == 0; };
  auto stream_ok = [](std::FILE* f) { return f && std::fclose(f) == 0; };
  // Each case has its own file name, because a mode is applied only when the open creates the
  // file; on an existing one the old permissions would be checked.
  const Case cases[] = {
      {"new.json", [&](const auto& p) { return fd_ok(os::open_new_file(p)); }},
      {"vantle.log", [&](const auto& p) { return fd_ok(os::open_append(p)); }},
      {"Meeting.ics", [&](const auto& p) { return fd_ok(os::open_truncate(p)); }},
      {"voice-rec.f32", [&](const auto& p) { return stream_ok(os::open_stream(p, "wbx")); }},
      {"model.part", [&](const auto& p) { return stream_ok(os::open_stream(p, "wb")); }},
      {"shot.png", [&](const auto& p) { return stream_ok(os::open_stream(p, "wbe")); }},
      {"added.txt", [&](const auto& p) { return stream_ok(os::open_stream(p, "a+")); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.create(d / c.name)) << c.name << ": " << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::stat((d / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
  }
  ::umask(old_mask);
}
#endif

TEST(OsFiles, ReadFileGivesEveryByteOrTheSystemsText) {
  TempDir d;
  // Larger than one read, with bytes a text mode would translate.
  std::string bytes(200000, 'a');
  // A NUL in the first place would make the result empty if the bytes were ever handled as a C
  // string.
  bytes[0] = '\0';
  bytes[70000] = '\x1a';
  // Replaces two bytes by two, so the length stays 200000.
  bytes.replace(131072, 2, "\r\n");
  auto big = d.path() / os::path_from_utf8("файл.bin");
  {
    std::FILE* f = os::open_stream(big, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  auto read = os::read_file(big);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);

  auto empty = d / "empty";
  std::fclose(os::open_stream(empty, "wb"));
  // An empty file is a success with an empty string, which callers can tell apart from a failure.
  read = os::read_file(empty);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "");

  // The same texts are expected on every platform, so on Windows the layer has to give the Linux
  // wording and number.
  struct Case {
    std::filesystem::path path;
    const char* error;
  } cases[] = {{d / "missing", "No such file or directory (os error 2)"},
               {d.path(), "Is a directory (os error 21)"}};
  for (const auto& c : cases) {
    read = os::read_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(OsFiles, ReadPiecesStopsWhenTheTakerSaysSo) {
  TempDir d;
  auto p = d / "f";
  {
    std::FILE* f = os::open_stream(p, "wb");
    ASSERT_NE(f, nullptr);
    std::string bytes(300000, 'b');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  int fd = os::open_read(p);
  ASSERT_GE(fd, 0);
  std::size_t total = 0;
  int calls = 0;
  // The taker refuses after its second piece, and stopping at its wish still returns 0, the same
  // as reading to the end.
  EXPECT_EQ(os::read_pieces(fd,
                            [&](std::string_view piece) {
                              total += piece.size();
                              return ++calls < 2;
                            }),
            0);
  EXPECT_EQ(calls, 2);
  // Holds only while two pieces together are smaller than the file, so a piece must stay below
  // 150000 bytes on average.
  EXPECT_LT(total, 300000u);
  os::close_file(fd);
}

TEST(OsSystem, ReportsThisMachinesMemory) {
  // Dictation picks its model size from it: 0 would mean "unknown".
  EXPECT_GT(os::physical_memory(), std::uint64_t(256) << 20);
  EXPECT_GT(os::process_id(), 0);
}

}  // namespace
