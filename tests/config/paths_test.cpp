// Data directory, profile folder, credential suffix and install kind.
#include "config/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "config/credentials.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/tr.h"

namespace vantle::config {
namespace {

namespace fs = std::filesystem;

// The id is 64 hex digits computed from server and email. Stored profiles live in folders with
// this name, so a changed result would point an account at a different folder.
TEST(AccountFolder, KnownValuesAndNormalisation) {
  const std::string id = "2293a7eb3ad1cb49edc62deec4855a550524632f2b6be3df4727f61255a5f90c";
  EXPECT_EQ(account_folder_id("https://sync.example.com", "user@example.com"), id);
  // Outer whitespace has to go before the trailing slashes, because the tab stands after them. The
  // email is trimmed and lower-cased as well.
  EXPECT_EQ(account_folder_id("  https://sync.example.com///\t", " USER@Example.COM "), id);
  EXPECT_NE(account_folder_id("https://sync.example.com\\", "user@example.com"),
            id);  // backslash stays
  // Moving the email into the server argument gives another id, so the boundary between the two
  // parts counts.
  EXPECT_NE(account_folder_id("https://sync.example.com user@example.com", ""), id);
  EXPECT_EQ(account_folder_id("https://sync.example.com", "АНДРЕЙ@ПРИМЕР.РФ"),
            "932d0a895c5d5766a6167ee0129776d050a1240e6d804cc647ee1f7f25a16888");
  // The id of a development data directory, with "dev" in place of the email. The tests below
  // expect the same digits in account names and in the suffix.
  EXPECT_EQ(account_folder_id("/tmp/vantle-dev", "dev"),
            "1ceabf7011dc97776e3faf41436b2ab205cc7b46658c3db84793c7e73886ba6d");
}

class ProfileDir : public ::testing::Test {
 protected:
  // The variable switches the session to another account name, so a value left by the shell or by
  // an earlier test would change what these tests read.
  void SetUp() override { unsetenv("VANTLE_DATA_DIR"); }
  // GoogleTest builds a new fixture object for each test, so no stored session carries over.
  test::FakeCredentials creds;
};

TEST_F(ProfileDir, FollowsTheStoredSession) {
  fs::path data = "/data";
  EXPECT_EQ(app_profile_dir(data, &creds), data);
  // The trailing slash and the capitals are normalised away, which gives the id known from
  // AccountFolder. The empty token does not matter for choosing the folder.
  creds.write(
      "Vantle Sync", "session",
      R"({"server":"https://sync.example.com/","email":"User@Example.com","token":"","vault":"v"})");
  EXPECT_EQ(app_profile_dir(data, &creds),
            data / "accounts" / "2293a7eb3ad1cb49edc62deec4855a550524632f2b6be3df4727f61255a5f90c");
  // A session that cannot be parsed, or whose email is not a string, counts as no session: the
  // profile is then the data directory itself.
  creds.write("Vantle Sync", "session", "not json");
  EXPECT_EQ(app_profile_dir(data, &creds), data);
  creds.write("Vantle Sync", "session", R"({"server":"s","email":5,"token":"","vault":""})");
  EXPECT_EQ(app_profile_dir(data, &creds), data);
  // A failing store, or none at all, also falls back to the data directory instead of reporting an
  // error.
  creds.fail_all("Platform secure storage failure: locked");
  EXPECT_EQ(app_profile_dir(data, &creds), data);
  EXPECT_EQ(app_profile_dir(data, nullptr), data);
}

TEST_F(ProfileDir, DevDataDirUsesItsOwnSessionAccount) {
  setenv("VANTLE_DATA_DIR", "/tmp/vantle-dev", 1);
  // A valid session under the ordinary account name. It must be ignored here, because the
  // development directory looks under its own account, where nothing is stored.
  creds.write("Vantle Sync", "session", R"({"server":"a","email":"b","token":"","vault":""})");
  EXPECT_EQ(app_profile_dir("/tmp/vantle-dev", &creds), fs::path("/tmp/vantle-dev"));
  auto e = session_entry(&creds);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->service(), "Vantle Sync");
  EXPECT_EQ(e->account(),
            "session-dev-1ceabf7011dc97776e3faf41436b2ab205cc7b46658c3db84793c7e73886ba6d");
  EXPECT_EQ(revocations_entry(&creds)->account(),
            "pending-revocations-1ceabf7011dc97776e3faf41436b2ab205cc7b46658c3db84793c7e73886ba6d");
  // The variable is read at each call: once it is gone, the same process gets the plain account
  // name again.
  unsetenv("VANTLE_DATA_DIR");
  EXPECT_EQ(revocations_entry(&creds)->account(), "pending-revocations");
}

TEST(CredentialSuffix, Rule) {
  // A profile equal to the data directory has no suffix, with or without a trailing slash. A
  // profile below accounts takes its last folder name, here "abc".
  EXPECT_EQ(credential_suffix_for(false, "/d", "/d"), std::nullopt);
  EXPECT_EQ(credential_suffix_for(false, "/d", "/d/"), std::nullopt);
  EXPECT_EQ(credential_suffix_for(false, "/d", "/d/accounts/abc"),
            std::optional<std::string>("abc"));
  // With the development flag set, the suffix is the directory's id even though profile and data
  // directory are equal.
  EXPECT_EQ(credential_suffix_for(true, "/tmp/vantle-dev", "/tmp/vantle-dev"),
            std::optional<std::string>(
                "1ceabf7011dc97776e3faf41436b2ab205cc7b46658c3db84793c7e73886ba6d"));
  // The root path has no last folder name to take, so there is no suffix.
  EXPECT_EQ(credential_suffix_for(false, "/d", "/"), std::nullopt);
  // Not set in this process: the services keep their plain names.
  EXPECT_EQ(credential_suffix(), std::nullopt);
  test::FakeCredentials c;
  EXPECT_EQ(ai_key_entry(&c, "c1")->service(), "Vantle AI");
}

TEST(DataDir, Resolution) {
  // The value is copied because setenv and unsetenv may invalidate the pointer that getenv
  // returned. The pointer itself is later used only to tell whether HOME was set.
  const char* old_home = std::getenv("HOME");
  std::string home = old_home ? old_home : "";
  // The override is taken literally: its spaces stay, it may be relative, and the application id
  // is not appended.
  setenv("VANTLE_DATA_DIR", " rel/dir ", 1);
  EXPECT_EQ(*resolve_data_dir("app.id"), fs::path(" rel/dir "));
  unsetenv("VANTLE_DATA_DIR");
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(*resolve_data_dir("app.id"), fs::path("/xdg/app.id"));
  // A relative XDG_DATA_HOME is ignored, so the folder under HOME is used.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*resolve_data_dir("app.id"), fs::path("/home/u/.local/share/app.id"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With none of the three variables set there is no directory to offer, and the call fails.
  EXPECT_FALSE(resolve_data_dir("app.id"));
  if (old_home) setenv("HOME", home.c_str(), 1);
}

// Builds the facts for an install rule from plain tables, so the Windows rule can be tested on any
// platform. The lambdas capture copies, so the result may outlive the arguments.
InstallFacts facts(std::optional<std::string> exe, std::set<std::string> files,
                   std::map<std::string, std::string> env,
                   std::map<std::string, std::string> canon = {}) {
  InstallFacts f;
  if (exe) f.exe = fs::path(*exe);
  f.is_file = [files](const fs::path& p) { return files.count(p.string()) > 0; };
  // A path without an entry in canon does not resolve, as if the folder could not be looked up.
  f.canonical = [canon](const fs::path& p) -> std::optional<fs::path> {
    auto it = canon.find(p.string());
    if (it == canon.end()) return std::nullopt;
    return fs::path(it->second);
  };
  f.env = [env](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return f;
}

TEST(InstallKind, WindowsRule) {
  std::map<std::string, std::string> env = {{"ProgramFiles", "C:\\Program Files"},
                                            {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}};
  // Without a known executable path nothing can be concluded, and the answer is "portable".
  EXPECT_EQ(windows_install_kind(facts(std::nullopt, {}, env)), "portable");
  // An uninstall.exe beside the program decides for "installer", wherever the folder is.
  EXPECT_EQ(windows_install_kind(
                facts("C:\\Tools\\Vantle\\Vantle.exe", {"C:\\Tools\\Vantle\\uninstall.exe"}, env)),
            "installer");
  EXPECT_EQ(windows_install_kind(facts("C:\\Program Files\\Vantle\\Vantle.exe", {}, env)),
            "managed");
  // "Program Files (x86)" begins with the same text as "Program Files" but is another folder, so a
  // plain prefix comparison would give the wrong kind.
  EXPECT_EQ(windows_install_kind(facts("C:\\Program Files (x86)\\Vantle\\Vantle.exe", {}, env)),
            "portable");
  EXPECT_EQ(windows_install_kind(
                facts("C:\\Users\\u\\AppData\\Local\\Programs\\Vantle\\Vantle.exe", {}, env)),
            "legacy");
  // Another way of writing the same folder counts when both resolve.
  EXPECT_EQ(
      windows_install_kind(facts("C:\\Link\\Vantle.exe", {}, env,
                                 {{"C:\\Link", "C:\\Users\\u\\AppData\\Local\\Programs\\Vantle"},
                                  {"C:\\Users\\u\\AppData\\Local\\Programs\\Vantle",
                                   "C:\\Users\\u\\AppData\\Local\\Programs\\Vantle"}})),
      "legacy");
  // The same path as in the "legacy" case, but without LOCALAPPDATA the per-user folder is
  // unknown.
  EXPECT_EQ(windows_install_kind(facts("C:\\Users\\u\\AppData\\Local\\Programs\\Vantle\\Vantle.exe",
                                       {}, {{"ProgramFiles", "C:\\Program Files"}})),
            "portable");
  EXPECT_EQ(windows_install_kind(facts("D:\\Portable\\Vantle.exe", {}, env)), "portable");
}

TEST(InstallKind, PosixRule) {
  std::map<std::string, std::string> env = {{"HOME", "/home/u"}};
  struct Case {
    const char* exe;
    // Maps a folder to what it resolves to. In the last row /home/u/apps leads to /usr/lib/vantle,
    // which makes the program "managed" although its written path is under HOME.
    std::map<std::string, std::string> canon;
    const char* kind;
  } cases[] = {
      {"/usr/lib/vantle/Vantle", {}, "managed"},
      {"/opt/vantle/Vantle", {}, "managed"},
      {"/usrx/Vantle", {}, "portable"},
      // No installer of its own and no per-user install folder here.
      {"/srv/vantle/Vantle", {}, "portable"},
      {"/home/u/.local/share/Programs/Vantle/Vantle", {}, "portable"},
      {"/home/u/bin/Vantle", {}, "portable"},
      // A folder that is a link into the system's folders.
      {"/home/u/apps/Vantle", {{"/home/u/apps", "/usr/lib/vantle"}}, "managed"},
  };
  // All rows share the file table, but only the /srv row has the uninstall file beside its
  // program, and it is still "portable".
  for (const auto& c : cases)
    EXPECT_EQ(posix_install_kind(facts(c.exe, {"/srv/vantle/uninstall"}, env, c.canon)), c.kind)
        << c.exe;
}

TEST(InstallKind, ManagedTextNamesThePlatformsUpdater) {
  struct Case {
    bool english;
    // A function rather than its text, because the language is chosen when it is called, after
    // set_english in the loop.
    std::string (*text)();
    const char* want;
  } cases[] = {
      {false, windows_managed_text, "Эта установка обновляется через MSI"},
      {true, windows_managed_text, "This installation is updated through MSI"},
      {false, posix_managed_text, "Эта установка обновляется через менеджер пакетов"},
      {true, posix_managed_text, "This installation is updated through the package manager"},
  };
  for (const auto& c : cases) {
    set_english(c.english);
    EXPECT_EQ(c.text(), c.want);
  }
  set_english(false);
#ifdef _WIN32
  EXPECT_EQ(managed_install_text(), windows_managed_text());
#else
  EXPECT_EQ(managed_install_text(), posix_managed_text());
#endif
}

TEST(InstallKind, RealFoldersAndAFolderNamedUninstall) {
  test::TempDir d;
  fs::create_directories(d / "uninstall");
  InstallFacts f = facts((d / "Vantle").string(), {}, {{"HOME", "/nonexistent"}});
  // Replaces the table lookup with the real file system, where a directory named uninstall is not
  // a regular file. The error_code overload keeps a failed lookup from throwing.
  f.is_file = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  };
  EXPECT_EQ(posix_install_kind(f), "portable");
  test::write_file(d / "uninstall.exe", "x");
  EXPECT_EQ(windows_install_kind(f), "portable");  // joined with a backslash it names nothing here
  EXPECT_TRUE(current_exe_path().has_value());
  // The answer depends on where the test binary itself lies: "managed" in a system folder,
  // otherwise "portable".
  std::string k = install_kind();
  EXPECT_TRUE(k == "portable" || k == "managed") << k;
}

}  // namespace
}  // namespace vantle::config
