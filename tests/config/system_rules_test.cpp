// The operating-system rules: the Windows rules as pure functions and their
// POSIX equivalents.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "config/system.h"
#include "support/temp_dir.h"

namespace vantle::config::sys {
namespace {

namespace fs = std::filesystem;

// Feeds the path, editor, language and PATH-lookup rules made-up surroundings and checks their
// verdicts. env_of and dirs_of turn a literal map or set into the callbacks the rules take, and
// they capture it by value so the callback outlives the argument. A name not in the map gives
// nullopt, which differs from a variable set to an empty string. The POSIX editor and PATH tests
// use real files in a temporary folder, since permissions matter there. One test changes the
// working folder of the whole process and puts it back at its end.
EnvFn env_of(std::map<std::string, std::string> m) {
  return [m](const char* name) -> std::optional<std::string> {
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

// Matches the exact text, with no folding of case or separators, so a rule must build the very
// string listed here.
IsDirFn dirs_of(std::set<std::string> s) {
  return [s](const std::string& p) { return s.count(p) > 0; };
}

TEST(WindowsRules, DefaultProjectRoots) {
  EXPECT_EQ(windows_default_project_roots(env_of({{"USERPROFILE", "C:\\Users\\user"}}),
                                          dirs_of({"C:\\Users\\user\\Projects", "D:\\"})),
            (std::vector<std::string>{"C:\\Users\\user\\Projects", "D:\\"}));
  // The folder exists, but without USERPROFILE no path to it can be formed.
  EXPECT_TRUE(
      windows_default_project_roots(env_of({}), dirs_of({"C:\\Users\\user\\Projects"})).empty());
  EXPECT_EQ(windows_default_project_roots(env_of({}), dirs_of({"D:\\"})),
            (std::vector<std::string>{"D:\\"}));
  // The set sorts its entries, so the expected order is the rule's own preference: source\repos,
  // Projects, dev, code.
  EXPECT_EQ(windows_default_project_roots(
                env_of({{"USERPROFILE", "C:\\U"}}),
                dirs_of({"C:\\U\\code", "C:\\U\\dev", "C:\\U\\Projects", "C:\\U\\source\\repos"})),
            (std::vector<std::string>{"C:\\U\\source\\repos", "C:\\U\\Projects", "C:\\U\\dev",
                                      "C:\\U\\code"}));
}

TEST(WindowsRules, BuildsFolder) {
  for (const char* ok : {"", "C:\\builds", "c:/builds", "d:\\"})
    EXPECT_TRUE(windows_is_local_folder(ok)) << ok;
  // "\\builds" lacks a drive, while "C:builds" has one but is relative to that drive's current
  // folder; neither names a fixed place.
  for (const char* bad :
       {"\\\\server\\share", "//server/share", "builds", "\\builds", "C:builds", "1:\\x", "C:"})
    EXPECT_FALSE(windows_is_local_folder(bad)) << bad;
}

TEST(WindowsRules, EditorSetting) {
  // Covers blanks around the value, any letter case for "auto" and the extension, and bare program
  // names without a path.
  for (const char* ok : {"", "  ", "auto", "AUTO", "code", "sublime_text", "idea64.exe",
                         "C:\\Apps\\ed.EXE", "d:/x/y.exe", " C:\\a.exe "})
    EXPECT_TRUE(windows_is_valid_editor_setting(ok)) << ok;
  for (const char* bad :
       {"notepad++", "C:\\a.bat", "\\\\srv\\a.exe", "a/b.exe", "code --wait", "C:a.exe"})
    EXPECT_FALSE(windows_is_valid_editor_setting(bad)) << bad;
}

TEST(WindowsRules, UiLanguage) {
  EXPECT_EQ(windows_ui_language(0x0419), "ru");
  EXPECT_EQ(windows_ui_language(0x0422), "ru");  // Ukrainian
  EXPECT_EQ(windows_ui_language(0x0423), "ru");  // Belarusian
  EXPECT_EQ(windows_ui_language(0x043F), "ru");  // Kazakh
  EXPECT_EQ(windows_ui_language(0x0407), "en");  // German
  EXPECT_EQ(windows_ui_language(0x0409), "en");
}

TEST(PosixRules, DefaultProjectRoots) {
  EXPECT_EQ(posix_default_project_roots(env_of({{"HOME", "/home/u"}}),
                                        dirs_of({"/home/u/code", "/home/u/source/repos"})),
            (std::vector<std::string>{"/home/u/source/repos", "/home/u/code"}));
  // "/code" is what joining an empty home with "/code" would give, so a missing HOME must not be
  // treated as an empty one.
  EXPECT_TRUE(posix_default_project_roots(env_of({}), dirs_of({"/code"})).empty());
}

TEST(PosixRules, BuildsFolder) {
  for (const char* ok : {"", "/srv/builds", "/"}) EXPECT_TRUE(posix_is_local_folder(ok)) << ok;
  // "//server/share" is refused although it starts with a slash, and "~" is not expanded.
  for (const char* bad : {"//server/share", "builds", "./builds", "~/builds", "C:\\builds"})
    EXPECT_FALSE(posix_is_local_folder(bad)) << bad;
}

TEST(PosixRules, EditorSetting) {
  test::TempDir d;
  auto exe = d / "ed";
  test::write_file(exe, "#!/bin/sh\n");
  fs::permissions(exe, fs::perms::owner_all);
  auto plain = d / "notes.txt";
  test::write_file(plain, "x");
  // Stands in for the PATH search and knows one program, so bare names don't depend on what the
  // machine has installed.
  FindFn find = [](const std::string& p) { return p == "subl"; };
  EXPECT_TRUE(posix_is_valid_editor_setting("", find));
  EXPECT_TRUE(posix_is_valid_editor_setting("Auto", find));
  EXPECT_TRUE(posix_is_valid_editor_setting("subl", find));
  EXPECT_TRUE(posix_is_valid_editor_setting(exe.string(), find));
  EXPECT_FALSE(posix_is_valid_editor_setting("nosuch", find));
  EXPECT_FALSE(posix_is_valid_editor_setting(plain.string(), find));
  // A folder usually carries execute permission too, so that bit alone must not make it an editor.
  EXPECT_FALSE(posix_is_valid_editor_setting(d.path().string(), find));
  EXPECT_FALSE(posix_is_valid_editor_setting("bin/ed", find));
  EXPECT_FALSE(posix_is_valid_editor_setting("subl --wait", find));
}

TEST(PosixRules, UiLanguageFromEnvironment) {
  EXPECT_EQ(posix_ui_language(env_of({{"LANG", "ru_RU.UTF-8"}})), "ru");
  // LANGUAGE outranks LANG, and the first entry of its colon-separated list, "kk", decides.
  EXPECT_EQ(posix_ui_language(env_of({{"LANGUAGE", "kk:en"}, {"LANG", "en_US.UTF-8"}})), "ru");
  EXPECT_EQ(posix_ui_language(env_of({{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "ru_RU"}})), "en");
  EXPECT_EQ(posix_ui_language(env_of({{"LC_MESSAGES", "be_BY"}, {"LANG", "C"}})), "ru");
  // An empty LANGUAGE counts as unset, so the choice falls through to LANG.
  EXPECT_EQ(posix_ui_language(env_of({{"LANGUAGE", ""}, {"LANG", "uk_UA"}})), "ru");
  EXPECT_EQ(posix_ui_language(env_of({{"LANG", "C.UTF-8"}})), "en");
  EXPECT_EQ(posix_ui_language(env_of({})), "en");
}

TEST(PosixRules, FindOnPath) {
  test::TempDir d;
  test::write_file(d / "tool", "#!/bin/sh\n");
  fs::permissions(d / "tool", fs::perms::owner_all);
  test::write_file(d / "data", "x");
  // The first entry doesn't exist, so the search has to carry on to the second.
  auto env = env_of({{"PATH", "/nonexistent:" + d.path().string()}});
  EXPECT_TRUE(posix_find_on_path("tool", env));
  EXPECT_FALSE(posix_find_on_path("data", env));
  EXPECT_FALSE(posix_find_on_path("missing", env));
  // The file is executable, but a name containing a slash is not a name to search for.
  EXPECT_FALSE(posix_find_on_path((d / "tool").string(), env));
}

// An empty PATH entry is not the current folder: a program lying there is
// never found through it, wherever the empty entry stands.
TEST(PosixRules, EmptyPathEntryIsNotTheCurrentFolder) {
  test::TempDir d;
  test::write_file(d / "code", "#!/bin/sh\n");
  fs::permissions(d / "code", fs::perms::owner_all);
  // The checks below are EXPECT, not ASSERT, so a failure still reaches the line that restores
  // this folder.
  auto old = fs::current_path();
  fs::current_path(d.path());
  for (const char* path :
       {"", ":", "/nonexistent:", ":/nonexistent", "/nonexistent::/nonexistent2"})
    EXPECT_FALSE(posix_find_on_path("code", env_of({{"PATH", path}}))) << '"' << path << '"';
  // The same file is found through a real entry, which shows that the misses above came from the
  // empty entries and not from the file.
  EXPECT_TRUE(posix_find_on_path("code", env_of({{"PATH", ":" + d.path().string()}})));
  EXPECT_FALSE(
      posix_find_on_path("code", env_of({{"PATH", "."}})));  // relative: the working folder too
  fs::current_path(old);
}

}  // namespace
}  // namespace vantle::config::sys
