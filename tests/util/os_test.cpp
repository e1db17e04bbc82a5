// The OS layer's file calls that callers rely on for "never overwrite" and
// "exactly these bytes", on Linux and under Wine alike.
#include "util/os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  const std::string bytes("a\nb\r\n\x1a\0z", 8);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(vantle::test::read_file(p), bytes);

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

TEST(OsFiles, MakeDirCreatesOneLevelAndReportsWhatStoppedIt) {
  TempDir d;
  EXPECT_EQ(os::make_dir(d / "update-1", 0700), 0);
  EXPECT_TRUE(std::filesystem::is_directory(d / "update-1"));
  EXPECT_EQ(os::make_dir(d / "update-1", 0700), EEXIST);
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
  for (const auto& c : {Case{0600, "private.json"}, Case{0700, "install.sh"}}) {
    int fd = os::open_new_file(d / c.name, c.mode);
    ASSERT_GE(fd, 0) << c.name;
    os::close_file(fd);
    struct stat st {};
    ASSERT_EQ(::stat((d / c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
}
#endif

TEST(OsSystem, ReportsThisMachinesMemory) {
  // Dictation picks its model size from it: 0 would mean "unknown".
  EXPECT_GT(os::physical_memory(), std::uint64_t(256) << 20);
  EXPECT_GT(os::process_id(), 0);
}

}  // namespace
