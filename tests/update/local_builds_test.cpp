/*
 * Tests how installer archives are found in a local folder and how the signature beside one is
 * checked before it is used. The first tests create small files whose names alone matter, then
 * compare the listed order and the build chosen for a version and kind of installation. The
 * signature tests make real signatures with keys created for the test, change one thing at a time,
 * and compare the error text. Those texts depend on a global language setting, which the signature
 * fixture puts back to Russian after each test.
 */
#include "update/local_builds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "signing.h"
#include "support/temp_dir.h"
#include "update/swap.h"
#include "util/tr.h"

namespace vantle::update {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Comparing plain file names checks the selection and the order in one step.
std::vector<std::string> names(const std::vector<LocalBuild>& builds) {
  std::vector<std::string> out;
  for (const auto& b : builds) out.push_back(b.path.filename().string());
  return out;
}

// The order is by version number and not by text: 1.10.0 comes after 1.9.9, and v1.5.0 sorts as
// 1.5.0. Left out are the name in lower case, the version with two parts, the other package type
// and the .sig file.
TEST(LocalBuilds, ListingAndOrder) {
  test::TempDir dir;
  for (const char* n : {"Vantle_1.10.0_linux-x86_64.tar.gz", "Vantle_1.9.9_linux-x86_64.tar.gz",
                        "Vantle_v1.5.0_linux-x86_64.tar.gz", "vantle_1.6.0_linux-x86_64.tar.gz",
                        "Vantle_1.5_linux-x86_64.tar.gz", "Vantle_1.7.0_x64-setup.msi",
                        "Vantle_1.8.0_linux-x86_64.tar.gz.sig", "notes.txt"})
    write_file(dir / n, "x");
  fs::create_directory(
      dir / "Vantle_2.0.0_linux-x86_64.tar.gz");  // a folder with that name is listed too
  auto want = std::vector<std::string>{
      "Vantle_v1.5.0_linux-x86_64.tar.gz", "Vantle_1.9.9_linux-x86_64.tar.gz",
      "Vantle_1.10.0_linux-x86_64.tar.gz", "Vantle_2.0.0_linux-x86_64.tar.gz"};
  EXPECT_EQ(names(list_local_builds(dir.path().string())), want);
  // A path to an installer file names its folder; white space around it is trimmed.
  EXPECT_EQ(
      names(list_local_builds("  " + (dir / "Vantle_1.9.9_linux-x86_64.tar.gz").string() + "\t")),
      want);
  // A folder that does not exist gives an empty list and no error.
  EXPECT_EQ(names(list_local_builds((dir / "missing" / "x.exe").string())),
            std::vector<std::string>{});
  EXPECT_TRUE(list_local_builds("").empty());
  EXPECT_FALSE(builds_folder("  "));
}

TEST(LocalBuilds, EligibilityAndNewest) {
  test::TempDir dir;
  write_file(dir / "Vantle_1.4.2_linux-x86_64.tar.gz", "x");
  write_file(dir / "Vantle_1.4.1_linux-x86_64.tar.gz", "x");
  std::string src = dir.path().string();
  // An "installer" copy takes strictly newer builds, so 1.4.2 is not offered to 1.4.2. The
  // "portable" and "legacy" kinds also take the same version, though not an older one.
  EXPECT_FALSE(newest_local_build(src, "1.4.2", "installer"));
  EXPECT_EQ(newest_local_build(src, "1.4.2", "portable")->version, "1.4.2");
  EXPECT_EQ(newest_local_build(src, "1.4.2", "legacy")->version, "1.4.2");
  EXPECT_EQ(newest_local_build(src, "1.4.0", "installer")->version, "1.4.2");
  EXPECT_EQ(newest_local_build(src, "garbage", "installer")->version,
            "1.4.2");  // unreadable counts as 0.0.0
  // A version far above the running one, so that the refusal for "managed" can come from the kind
  // alone.
  write_file(dir / "Vantle_9.0.0_linux-x86_64.tar.gz", "x");
  EXPECT_FALSE(newest_local_build(src, "1.0.0", "managed"));
  EXPECT_FALSE(newest_local_build("", "0.0.1", "portable"));
  EXPECT_TRUE(is_eligible({1, 5, 0}, {1, 4, 9}, "installer"));
  EXPECT_FALSE(is_eligible({1, 4, 1}, {1, 4, 2}, "portable"));
}

class InstallerSignature : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Signer signer{dir / "keys"};
  test::Signer other{dir / "other"};
  // The length is given because the text has a zero byte inside: 21 characters, the zero and two
  // more bytes make 24. Without it the string would end at the zero.
  std::string payload = std::string("MZ stand-in installer\0\x01\x02", 24);

  // The name on disk and the name and version in the signed comment are separate arguments, so a
  // test can make them disagree. The file is written first, as the signature is made from its
  // content.
  fs::path installer(const std::string& name, const std::string& comment_file,
                     const std::string& comment_version, bool legacy = false) {
    fs::path p = dir / name;
    write_file(p, payload);
    signer.sign_installer(p, test::release_comment(comment_file, comment_version), legacy);
    return p;
  }
  // The lead is chosen by the language at the moment of the call, so a test must set the language
  // before it builds the expected text. The detail is the same in both languages.
  std::string prefixed(const std::string& detail) {
    return (is_english() ? "The installer failed the signature check: "
                         : "Установщик не прошёл проверку подписи: ") +
           detail;
  }
  void TearDown() override { set_english(false); }
};

TEST_F(InstallerSignature, ValidBothAlgorithmsAnswerTheBytes) {
  auto ed =
      installer("Vantle_1.5.0_linux-x86_64.tar.gz", "Vantle_1.5.0_linux-x86_64.tar.gz", "1.5.0");
  std::string copied;
  // The check passes the file on piece by piece while reading it. The pieces put together must be
  // the very bytes that the returned hash and size describe.
  auto r = verify_installer_signature(signer.pubkey(), ed, [&](std::string_view piece) -> Status {
    copied.append(piece);
    return {};
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(copied, payload);
  EXPECT_EQ(r->sha256, sha256_hex(payload));
  EXPECT_EQ(r->size, payload.size());
  // The second file has the same name as the first and so needs a folder of its own. The signed
  // name is compared with the file name without its folder.
  fs::create_directory(dir / "legacy");
  auto legacy = installer("legacy/Vantle_1.5.0_linux-x86_64.tar.gz",
                          "Vantle_1.5.0_linux-x86_64.tar.gz", "1.5.0", true);
  EXPECT_TRUE(verify_installer_signature(signer.pubkey(), legacy));
  // A copy that fails ends the check with its text.
  EXPECT_EQ(verify_installer_signature(signer.pubkey(), ed,
                                       [](std::string_view) -> Status {
                                         // An error from the receiver comes back unchanged,
                                         // without the lead about the signature check, because the
                                         // signature is not what failed.
                                         return fail(std::string("No space left on device"));
                                       })
                .error(),
            "No space left on device");
  // The "v" form must be signed as written in the name.
  auto v =
      installer("Vantle_v1.5.0_linux-x86_64.tar.gz", "Vantle_v1.5.0_linux-x86_64.tar.gz", "v1.5.0");
  EXPECT_TRUE(verify_installer_signature(signer.pubkey(), v));
}

// The files are made again in each round, because a round ends with the installer changed and then
// removed.
TEST_F(InstallerSignature, Refusals) {
  for (bool english : {false, true}) {
    set_english(english);
    SCOPED_TRACE(english ? "en" : "ru");
    auto good =
        installer("Vantle_1.5.0_linux-x86_64.tar.gz", "Vantle_1.5.0_linux-x86_64.tar.gz", "1.5.0");

    // A copy under another name keeps the signature of the first name.
    fs::copy_file(good, dir / "Vantle_1.6.0_linux-x86_64.tar.gz",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(good.string() + ".sig"), dir / "Vantle_1.6.0_linux-x86_64.tar.gz.sig",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), dir / "Vantle_1.6.0_linux-x86_64.tar.gz")
                  .error(),
              prefixed("the signed name or version does not match"));

    auto no_version =
        installer("Vantle_1.7.0_linux-x86_64.tar.gz", "Vantle_1.7.0_linux-x86_64.tar.gz", "");
    // Replaces the signature that installer() has written by a valid one whose comment names the
    // file but has no version part at all.
    write_file(no_version.string() + ".sig",
               signer.signature(no_version, "file:Vantle_1.7.0_linux-x86_64.tar.gz"));
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), no_version).error(),
              prefixed("the signed name or version does not match"));
    // The name says v1.8.0 and the signed comment says 1.8.0. The two are compared as written, so
    // equal versions are not enough.
    auto normalised = installer("Vantle_v1.8.0_linux-x86_64.tar.gz",
                                "Vantle_v1.8.0_linux-x86_64.tar.gz", "1.8.0");
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), normalised).error(),
              prefixed("the signed name or version does not match"));

    // The signed name agrees with the file here; the name is refused because no version can be
    // read from it.
    auto odd_name = installer("setup.exe", "setup.exe", "1.5.0");
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), odd_name).error(),
              prefixed("installer name"));

    fs::remove(dir / "Vantle_1.6.0_linux-x86_64.tar.gz.sig");
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), dir / "Vantle_1.6.0_linux-x86_64.tar.gz")
                  .error(),
              prefixed("нет файла .sig"));
    // These two bytes are not valid UTF-8, and a signature file that cannot be read as text is
    // reported like one that is absent.
    write_file(dir / "Vantle_1.6.0_linux-x86_64.tar.gz.sig", "\xff\xfe");
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), dir / "Vantle_1.6.0_linux-x86_64.tar.gz")
                  .error(),
              prefixed("нет файла .sig"));

    EXPECT_EQ(verify_installer_signature(other.pubkey(), good).error(),
              prefixed("The signature was made with another key"));
    // Just the lead is compared, which leaves the wording for an empty key open.
    EXPECT_EQ(verify_installer_signature("", good).error().rfind(prefixed(""), 0), 0u);
    EXPECT_EQ(verify_installer_signature("%%%", good).error(), prefixed("Invalid Base64 encoding"));

    std::string bytes = payload;
    // One flipped bit turns the "a" at index 5 into "A". The size stays the same, so only the
    // signature can notice it.
    bytes[5] ^= 0x20;
    write_file(good, bytes);
    EXPECT_EQ(verify_installer_signature(signer.pubkey(), good).error(),
              prefixed("Signature verification failed"));

    // The installer itself missing: the system's text alone.
    fs::remove(good);
    auto missing = verify_installer_signature(signer.pubkey(), good);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  }
}

// Only regular files are read, the signature up to a few KiB: a link to a
// device or a FIFO is refused at once instead of filling memory or waiting
// for a writer for ever.
TEST_F(InstallerSignature, OnlyRegularFilesOfBoundedSizeAreRead) {
  set_english(true);
  auto good =
      installer("Vantle_1.5.0_linux-x86_64.tar.gz", "Vantle_1.5.0_linux-x86_64.tar.gz", "1.5.0");
  fs::path sig = good.string() + ".sig";
  std::string sig_text = test::read_file(sig);
  // Each case runs on its own thread: on a hang the test fails instead of waiting for ever.
  // The check's error text, empty when it passes.
  auto check = [&](const std::string& what) -> std::string {
    // The task is shared with the detached thread, and the key and path are copied into it, so the
    // thread does not depend on variables of this function.
    auto task = std::make_shared<std::packaged_task<std::string()>>([k = signer.pubkey(), good] {
      auto r = verify_installer_signature(k, good);
      return r ? std::string() : r.error();
    });
    auto answer = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << what << ": no answer in 20 s";
      // Leaves without running destructors, which might otherwise touch things the stuck thread
      // still uses.
      std::quick_exit(1);  // the stuck thread cannot be stopped
    }
    return answer.get();
  };
  const std::string no_sig = prefixed("нет файла .sig");

  fs::remove(sig);
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo(sig.c_str(), 0600), 0);
  EXPECT_EQ(check("sig is a FIFO"), no_sig);
  fs::remove(sig);
  fs::create_symlink("/dev/zero", sig);
  EXPECT_EQ(check("sig -> /dev/zero"), no_sig);
  fs::remove(sig);
  // The valid signature is still whole at the front and 65536 blanks follow it, so the file is
  // refused for its size alone.
  write_file(sig, sig_text + std::string(64 << 10, ' '));
  EXPECT_EQ(check("sig past the cap"), no_sig);
  write_file(sig, sig_text);
  // With the signature restored the check must pass again. Otherwise the refusals below could come
  // from the signature file instead of the installer.
  ASSERT_EQ(check("regular"), "");

  fs::remove(good);
  ASSERT_EQ(::mkfifo(good.c_str(), 0600), 0);
  EXPECT_EQ(check("installer is a FIFO"), "not a regular file");
  fs::remove(good);
  fs::create_symlink("/dev/zero", good);
  EXPECT_EQ(check("installer -> /dev/zero"), "not a regular file");
  fs::remove(good);
  // A folder is told apart from the other kinds and gets the system's own text.
  fs::create_directory(good);
  EXPECT_EQ(check("installer is a folder"), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vantle::update
