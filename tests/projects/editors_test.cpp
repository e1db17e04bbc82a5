/*
 * Checks how a code editor is found, chosen and started. The Windows rules take paths, environment
 * lookups and folder listings as arguments, so they are tested with made-up values on a POSIX
 * system. The other editor tests put small scripts on a private PATH and let the real process
 * layer find and run them. Detection supplies the choice made from the setting, and opening a file
 * builds on that choice, falling back to a light editor and then to the desktop. Messages are
 * compared word for word, so the language is set first and put back afterwards.
 */
#include "projects/editors.h"

#include <gtest/gtest.h>

#include "projects/module.h"
#include "projects/shell.h"
#include "projects_test_util.h"
#include "support/fake_host.h"
#include "util/tr.h"

namespace vantle::projects {
namespace {
namespace fs = std::filesystem;

TEST(WindowsEditorRules, ExePathsAndSettings) {
  for (auto p : {"C:\\tools\\ed.exe", "c:/x/CODE.EXE", "\\\\?\\C:\\x\\ed.exe"})
    EXPECT_TRUE(windows_is_local_exe_path(p)) << p;
  // In order: a path relative to the current folder of drive D, a network share, a command script,
  // a bare name without a folder, and a file with an extension but no name.
  for (auto p :
       {"D:ed.exe", "\\\\server\\share\\ed.exe", "C:\\tools\\ed.cmd", "ed.exe", "C:\\tools\\.exe"})
    EXPECT_FALSE(windows_is_local_exe_path(p)) << p;
  struct Case {
    std::string setting;
    bool valid;
  };
  // A setting is blank, AUTO, a plain command name or a full path to a local .exe. In a plain name
  // dots, dashes and underscores pass, while a plus sign, a slash or non-Latin letters do not.
  std::vector<Case> cases = {
      {"", true},          {"  ", true},         {"AUTO", true},           {"subl", true},
      {"my-ed_1.2", true}, {"notepad++", false}, {"C:\\x\\ed.cmd", false}, {"C:\\x\\ed.exe", true},
      {"редактор", false}, {"bin/ed", false}};
  for (auto& c : cases) EXPECT_EQ(windows_is_valid_editor_setting(c.setting), c.valid) << c.setting;
  // Only the file name counts, in any letter case; the folder plays no part.
  EXPECT_EQ(windows_editor_for_file("C:\\x\\Code.exe")->name, "VS Code");
  EXPECT_EQ(windows_editor_for_file("C:\\x\\NOTEPAD++.EXE")->name, "Notepad++");
  EXPECT_FALSE(windows_editor_for_file("C:\\x\\vim.exe").has_value());
  // A row added to or removed from the table needs this number changed too.
  EXPECT_EQ(WINDOWS_EDITOR_TABLE.size(), 15u);
}

TEST(WindowsEditorRules, CandidateOrder) {
  std::map<std::string, std::string> env = {{"LOCALAPPDATA", "C:\\L"}, {"ProgramFiles", "C:\\P"}};
  auto lookup = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // This map is the whole disk the function sees. The IDE's folder name carries its edition, so it
  // has to be discovered by listing and not by a fixed path.
  std::map<std::string, std::vector<std::string>> dirs = {
      {"C:\\L\\Programs", {"IntelliJ IDEA Ultimate"}},
      {"C:\\L\\Programs\\IntelliJ IDEA Ultimate\\bin", {"idea64.exe", "fsnotifier.exe"}}};
  auto list = [&](const std::string& d) {
    return dirs.count(d) ? dirs[d] : std::vector<std::string>{};
  };
  auto c = windows_editor_candidates(lookup, list);
  // Fixed locations come first and are offered although the listing does not contain them, so a
  // candidate is not yet known to exist. Listed programs come last and unfiltered: fsnotifier.exe
  // is no editor and still appears.
  std::vector<std::string> expected = {
      "C:\\L\\Programs\\Microsoft VS Code\\Code.exe",
      "C:\\L\\Programs\\cursor\\Cursor.exe",
      "C:\\L\\Programs\\Windsurf\\Windsurf.exe",
      "C:\\L\\Programs\\Zed\\zed.exe",
      "C:\\L\\JetBrains\\Toolbox\\apps\\Fleet\\Fleet.exe",
      "C:\\P\\Microsoft VS Code\\Code.exe",
      "C:\\P\\Sublime Text\\sublime_text.exe",
      "C:\\P\\Notepad++\\notepad++.exe",
      "C:\\L\\Programs\\IntelliJ IDEA Ultimate\\bin\\idea64.exe",
      "C:\\L\\Programs\\IntelliJ IDEA Ultimate\\bin\\fsnotifier.exe"};
  EXPECT_EQ(c, expected);
}

TEST(ShellHelpers, DisplayPathAndTargets) {
  EXPECT_EQ(windows_display_path("\\\\?\\C:\\Users\\me\\x.png"), "C:\\Users\\me\\x.png");
  // Cutting the prefix here would leave "UNC\server\share\x", which is no longer an absolute path,
  // so the text stays whole.
  EXPECT_EQ(windows_display_path("\\\\?\\UNC\\server\\share\\x"), "\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(windows_display_path("C:\\x"), "C:\\x");
  // The byte ff cannot occur in UTF-8; it is shown as the replacement character U+FFFD, bytes ef
  // bf bd.
  EXPECT_EQ(display_path(fs::path("/home/\xff/x")), "/home/\xef\xbf\xbd/x");
  set_english(true);
  test::FakeDesktop desktop;
  // The explicit length 4 keeps the zero byte and the "b" after it. Passed on as a C string, the
  // text would end at "/a" and name another file, so it is refused before the desktop is asked.
  EXPECT_EQ(shell_open(&desktop, std::string("/a\0b", 4)).error(), "Invalid path or address");
  EXPECT_TRUE(desktop.opened().empty());
  EXPECT_TRUE(shell_open(&desktop, "https://github.com/a/b").has_value());
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{"https://github.com/a/b"});
  set_english(false);
}

// Editors found as real programs on a PATH made for the test.
struct EditorFixture {
  test::TempDir t;
  test::ScopedEnv env;
  shell::PosixProcesses procs;
  fs::path bin = t / "bin";
  fs::path log = t / "log";
  fs::path old_cwd = fs::current_path();
  EditorFixture() {
    fs::create_directories(log);
    // Relative and empty entries resolve against the working folder: point it at stand-ins.
    fs::current_path(t.path());
    // The system folders stay for the tools the scripts call, such as mv. Tests that expect no
    // editor therefore need a machine without a known one in those folders.
    env.set("PATH", "relative:" + bin.string() + "::/usr/bin:/bin");
    set_english(true);
  }
  ~EditorFixture() {
    // The destructor body runs before the members are destroyed, so the program has left the
    // temporary folder before `t` goes away.
    fs::current_path(old_cwd);
    set_english(false);
  }
  // A stand-in editor that records its arguments and working folder.
  void install(const std::string& name, const fs::path& dir = {}) {
    fs::path where = dir.empty() ? bin : dir;
    // The record is written under a .tmp name and then renamed, so a test waiting for the file
    // never reads half of it. Arguments come one per line, the working folder last.
    test::write_script(where / name, "printf '%s\\n' \"$@\" > '" + (log / name).string() +
                                         ".tmp'; pwd >> '" + (log / name).string() + ".tmp'; mv '" +
                                         (log / name).string() + ".tmp' '" + (log / name).string() +
                                         "'\n");
  }
};

TEST(Editors, DetectionOrderAndList) {
  EditorFixture f;
  EXPECT_TRUE(detect_editors(f.procs).empty());
  f.install("gedit");
  f.install("idea");
  f.install("subl");
  f.install("zed");
  f.install("code", f.t / "relative");  // only on a relative PATH entry: not found
  f.install("cursor", f.t.path());      // only on the empty entry (the working folder): not found
  fs::create_directories(f.bin / "windsurf");  // a folder is not a program
  auto found = detect_editors(f.procs);
  std::vector<std::pair<std::string, bool>> got;
  for (auto& e : found) got.emplace_back(e.name, e.light);
  // The result follows neither the order of installing nor the alphabet: the light editors come
  // first and the full IDE last.
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, bool>>{
                {"Zed", true}, {"Sublime Text", true}, {"gedit", true}, {"IntelliJ IDEA", false}}));
  EXPECT_EQ(found[0].path, (f.bin / "zed").string());

  test::FakeHost h;
  h.platform().processes = &f.procs;
  auto m = make_module(h);
  m->register_commands(h.dispatcher());
  auto list = h.dispatcher().call("list_editors", json::object()).value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3], ordered_json::parse(R"({"name":"IntelliJ IDEA","path":")" +
                                         (f.bin / "idea").string() + R"(","light":false})"));
}

TEST(Editors, ResolveSetting) {
  EditorFixture f;
  EXPECT_EQ(resolve_editor(f.procs, "auto").error(), "No code editor found — set one in settings");
  f.install("gedit");  // a plain text editor is never the automatic choice for projects
  EXPECT_EQ(resolve_editor(f.procs, "").error(), "No code editor found — set one in settings");
  f.install("idea");
  f.install("code");
  // This folder is not on PATH, so the program can be reached only by its full path.
  f.install("my-editor", f.t / "tools");
  struct Case {
    std::string setting;
    std::string name;
    std::string path;
    bool light;
  };
  std::string code = (f.bin / "code").string();
  // VS Code wins the automatic choice although idea was installed before it. Naming idea still
  // selects the full IDE. A program outside the table gets the generic name and counts as light,
  // and its path comes back with ".." resolved. A well-formed setting whose program is missing
  // ends at the automatic choice.
  std::vector<Case> cases = {
      {"auto", "VS Code", code, true},
      {"  AUTO ", "VS Code", code, true},
      {"   ", "VS Code", code, true},
      {"idea", "IntelliJ IDEA", (f.bin / "idea").string(), false},
      {(f.t / "tools" / "my-editor").string(), "the editor", (f.t / "tools" / "my-editor").string(),
       true},
      {(f.t / "tools" / ".." / "tools" / "my-editor").string(), "the editor",
       (f.t / "tools" / "my-editor").string(), true},
      {(f.t / "uninstalled" / "code").string(), "VS Code", code,
       true},  // gone: the automatic choice
      {"not-installed", "VS Code", code, true},
  };
  for (auto& c : cases) {
    auto e = resolve_editor(f.procs, c.setting);
    ASSERT_TRUE(e.has_value()) << c.setting << ": " << e.error();
    EXPECT_EQ(e->name, c.name) << c.setting;
    EXPECT_EQ(e->path, c.path) << c.setting;
    EXPECT_EQ(e->light, c.light) << c.setting;
  }
  // These are malformed, not merely missing, so they give an error where "not-installed" above got
  // the automatic choice.
  for (auto bad : {"notepad++", "relative/ed", "//server/ed", "ed it"})
    EXPECT_EQ(resolve_editor(f.procs, bad).error(),
              "The editor in settings is invalid — choose it again")
        << bad;
  set_english(false);
  // The generic name is translated, so it must not be used to recognise an editor.
  EXPECT_EQ(resolve_editor(f.procs, (f.t / "tools" / "my-editor").string())->name, "редакторе");
}

TEST(Editors, OpenInEditorFallsBackToLightThenDesktop) {
  EditorFixture f;
  test::FakeDesktop desktop;
  platform::Platform p;
  p.processes = &f.procs;
  p.desktop = &desktop;
  fs::path file = f.t / "config.json";
  test::touch(file, "{}");
  // No editor at all: the desktop's handler.
  ASSERT_TRUE(open_in_editor(p, "auto", file.string()).has_value());
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{file.string()});
  // A full IDE configured: the first light editor, a plain text one included.
  f.install("idea");
  f.install("gedit");
  ASSERT_TRUE(open_in_editor(p, "idea", file.string()).has_value());
  // open_in_editor returns without waiting for the editor to finish, so the record may appear a
  // little later.
  ASSERT_TRUE(test::wait_for_file(f.log / "gedit"));
  EXPECT_EQ(test::read_lines(f.log / "gedit")[0], file.string());
  // An invalid setting also falls back instead of failing.
  fs::remove(f.log / "gedit");
  ASSERT_TRUE(open_in_editor(p, "notepad++", file.string()).has_value());
  // The earlier record was removed, so this file can only come from the second run.
  ASSERT_TRUE(test::wait_for_file(f.log / "gedit"));
  // A configured light editor is used.
  f.install("zed");
  ASSERT_TRUE(open_in_editor(p, "zed", file.string()).has_value());
  ASSERT_TRUE(test::wait_for_file(f.log / "zed"));
  // Still the single opening from the first step: once a light editor exists, the desktop is not
  // used.
  EXPECT_EQ(desktop.opened().size(), 1u);
}

}  // namespace
}  // namespace vantle::projects
