// Release archives unpacked for real: what is taken, and the archives that
// are refused whole with nothing left behind.
#include "update/archive.h"

#include <gtest/gtest.h>

#include "archive_support.h"
#include "support/temp_dir.h"

namespace vantle::update {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// The destination `out` is not created here, because unpacking refuses a folder that exists
// already. Tests can therefore read its absence as proof that a refused archive left nothing.
class Archive : public ::testing::Test {
 protected:
  Status unpack(const std::string& bytes, const UnpackLimits& limits = {}) {
    test::write_file(dir / "a.tar.gz", bytes);
    return unpack_release_archive(dir / "a.tar.gz", dir / "out", limits);
  }
  test::TempDir dir;
};

TEST_F(Archive, UnpacksTheProgramFolder) {
  auto entries = test::program_folder("echo hi");
  // The leading "./" must be accepted as part of the same top folder. 3000 bytes do not fill whole
  // 512-byte blocks, so 72 bytes of padding follow and must not end up in the file. Mode 04755
  // carries the set-user-id bit that the last check looks for.
  entries.push_back({"./Vantle/share/icons/vantle.png", std::string(3000, '\x89'), '0', 04755});
  entries.push_back({"Vantle//empty/", "", '5', 0755});
  ASSERT_TRUE(unpack(test::gzip(test::tar(entries))));
  // The archive's top folder is dropped on the way out: "Vantle/Vantle" lands as out/Vantle, not
  // as out/Vantle/Vantle.
  fs::path out = dir / "out";
  EXPECT_EQ(test::read_file(out / "Vantle"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(test::read_file(out / "libvantle-engines.so"), "engines");
  EXPECT_EQ(test::read_file(out / "share/icons/vantle.png"), std::string(3000, '\x89'));
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_NE(fs::status(out / "Vantle").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(out / "libvantle-engines.so").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // Never a set-id bit.
  EXPECT_EQ(fs::status(out / "share/icons/vantle.png").permissions() & fs::perms::set_uid,
            fs::perms::none);
}

TEST_F(Archive, ReadsWhatGnuTarWrites) {
  fs::path src = dir / "src" / "Vantle";
  fs::create_directories(src / "sub");
  test::write_file(src / "Vantle", "program");
  // A name of 120 characters does not fit the 100-byte name field of a tar header, so tar stores
  // it in an extra entry, done differently in the gnu and the posix format. The reader has to
  // understand both.
  test::write_file(src / "sub" / std::string(120, 'n'), "a long name");
  for (const char* format : {"gnu", "posix"}) {
    SCOPED_TRACE(format);
    // The second format would be refused if the folder from the first round were still there.
    fs::remove_all(dir / "out");
    std::string cmd = "tar --format=" + std::string(format) + " -czf '" +
                      (dir / "a.tar.gz").string() + "' -C '" + (dir / "src").string() + "' Vantle";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = unpack_release_archive(dir / "a.tar.gz", dir / "out");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(dir / "out" / "Vantle"), "program");
    EXPECT_EQ(test::read_file(dir / "out" / "sub" / std::string(120, 'n')), "a long name");
  }
}

TEST_F(Archive, RefusesWholeAndLeavesNothing) {
  auto good = test::program_folder("echo hi");
  // The bad entry comes after the five good ones, so a refusal has to undo or hold back entries
  // that were fine by themselves.
  auto with = [&](TarEntry e) {
    auto v = good;
    v.push_back(std::move(e));
    return test::gzip(test::tar(v));
  };
  std::string whole = test::gzip(test::tar(good));
  // Cases that damage the tar layer start from these uncompressed bytes and compress them
  // afterwards, so the gzip layer stays valid and cannot be what refuses them.
  std::string raw_tar = test::tar(good);
  struct Case {
    std::string what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"absolute path", with({"/etc/cron.d/x", "evil"}), "is absolute"},
      {"dot-dot", with({"Vantle/../../x", "evil"}), "leaves the folder"},
      {"outside the top folder", with({"Other/x", "evil"}), "lies outside the folder"},
      {"top folder as a file", with({"Vantle", "evil"}), "is not a folder"},
      {"symlink", with({"Vantle/link", "", '2', 0777, "/etc/passwd"}), "is not a file or a folder"},
      {"hard link", with({"Vantle/hard", "", '1', 0644, "Vantle/Vantle"}),
       "is not a file or a folder"},
      {"device", with({"Vantle/dev", "", '3'}), "is not a file or a folder"},
      {"fifo", with({"Vantle/fifo", "", '6'}), "is not a file or a folder"},
      {"twice", with({"Vantle/Vantle", "again"}), "twice"},
      {"cut in a file", whole.substr(0, whole.size() / 2), "cut short"},
      {"cut at the end", test::gzip(raw_tar.substr(0, raw_tar.size() - 1024)), "cut short"},
      {"gzip trailer missing", whole.substr(0, whole.size() - 8), "cut short"},
      {"not gzip", raw_tar, "damaged"},
      {"bad crc",
       [&] {
         std::string b = whole;
         // A gzip stream ends in four CRC bytes and four length bytes. The sixth byte from the end
         // is inside the CRC, so the data still decompress and only the checksum disagrees.
         b[b.size() - 6] ^= 0x55;
         return b;
       }(),
       "damaged"},
      {"bad header checksum",
       [&] {
         std::string t = raw_tar;
         // The first entry is a folder without data, so the second header starts at 512 and byte
         // 600 is its byte 88, within the name field. The stored sum no longer matches.
         t[600] ^= 1;  // the second header's name
         return test::gzip(t);
       }(),
       "damaged header"},
      {"empty file", "", "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = unpack(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
  // This is where "Vantle/../../x" would land if it were simply joined to the destination.
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists("/etc/cron.d/x"));
}

TEST_F(Archive, Limits) {
  auto entries = test::program_folder("echo hi");
  std::string bytes = test::gzip(test::tar(entries));
  // Both limits are set below what the archive holds: the program files have more than 10 bytes
  // together, and the folder has five entries against a limit of three.
  EXPECT_NE(unpack(bytes, {.max_bytes = 10}).error().find("more than 10 bytes"), std::string::npos);
  EXPECT_NE(unpack(bytes, {.max_entries = 3}).error().find("more than 3 entries"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out"));
  // A destination that exists already is never written into.
  fs::create_directories(dir / "out");
  EXPECT_FALSE(unpack(bytes));
}

}  // namespace
}  // namespace vantle::update
