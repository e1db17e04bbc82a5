// The swap script's texts and the facts handed to it, checked as text: the
// PowerShell script belongs to the Windows backend and cannot run here.
#include <gtest/gtest.h>

#include <map>

#include "update/release.h"
#include "update/swap.h"
#include "util/tr.h"

namespace vantle::update {
namespace {

// The returned closure keeps its own copy of the map, so a map built inside the call expression
// may go away. A name that isn't in the map gives nullopt, while a variable set to an empty string
// would give that empty string; the callers' missing-variable cases rest on this difference.
config::sys::EnvFn env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Checks presence alone, so a variable mentioned once anywhere in a script satisfies it. The names
// must match the keys that swap_environment writes, since the scripts get their facts through the
// environment.
TEST(SwapScript, BothScriptsUseTheSixVariablesAndTheMessages) {
  for (std::string_view script : {kPosixSwapScript, kPowerShellSwapScript}) {
    for (const char* var : {"VANTLE_UPDATE_PID", "VANTLE_UPDATE_SETUP", "VANTLE_UPDATE_HASH",
                            "VANTLE_UPDATE_EXE", "VANTLE_UPDATE_OLD", "VANTLE_UPDATE_RESULT"})
      EXPECT_NE(script.find(var), std::string_view::npos) << var;
    EXPECT_NE(script.find("Installer hash changed"), std::string_view::npos);
  }
  // The installer runs silently on Windows; here the folder is swapped whole.
  for (const char* msg : {"Installer exit code: ", "Installed Vantle.exe was not found", "'/S'"})
    EXPECT_NE(kPowerShellSwapScript.find(msg), std::string_view::npos) << msg;
  // The flag -T makes mv take the destination as the final name. Without it an existing folder of
  // that name would receive the source inside itself instead of being the target.
  for (const char* step :
       {"mv -T -- \"$folder\" \"$backup\"", "mv -T -- \"$VANTLE_UPDATE_SETUP\" \"$folder\"",
        "Installed Vantle was not found"})
    EXPECT_NE(kPosixSwapScript.find(step), std::string_view::npos) << step;
}

// The order carries the meaning: the target is first the old program and turns into the new one
// after the exit code and the file check, so an error on the way still leaves the finally block
// something to start. The hash is compared with -ine, which ignores case, because Get-FileHash
// gives capitals and sha256_hex gives small letters.
TEST(SwapScript, PowerShellStepsInOrder) {
  std::string_view ps = kPowerShellSwapScript;
  // Stop on every error; restart target starts as the old program.
  const char* steps[] = {"$ErrorActionPreference = 'Stop'",
                         "$target = $env:VANTLE_UPDATE_OLD",
                         "Wait-Process -Id $running.Id -Timeout 30",
                         "Get-FileHash -Algorithm SHA256 -LiteralPath $env:VANTLE_UPDATE_SETUP",
                         "-ine $env:VANTLE_UPDATE_HASH",
                         "-ArgumentList '/S' -WindowStyle Hidden -Wait -PassThru",
                         "$setup.ExitCode -ne 0",
                         "Test-Path -LiteralPath $env:VANTLE_UPDATE_EXE -PathType Leaf",
                         "$target = $env:VANTLE_UPDATE_EXE",
                         "Remove-Item -LiteralPath $env:VANTLE_UPDATE_RESULT",
                         "} catch {",
                         "WriteAllText($env:VANTLE_UPDATE_RESULT, $_.Exception.Message)",
                         "} finally {",
                         "Remove-Item -LiteralPath $env:VANTLE_UPDATE_SETUP",
                         "Split-Path -Parent $env:VANTLE_UPDATE_SETUP",
                         "Start-Process -FilePath $target -WindowStyle Hidden"};
  // Position from which the next step is searched; an occurrence before the previous step doesn't
  // count.
  std::size_t at = 0;
  for (const char* step : steps) {
    auto found = ps.find(step, at);
    // Has to be fatal: npos + 1 wraps to 0, and the following steps would then be searched from
    // the start of the script again.
    ASSERT_NE(found, std::string_view::npos) << "missing or out of order: " << step;
    // One past the start of the match, not past its end, so steps must begin in order but their
    // texts may overlap.
    at = found + 1;
  }
}

TEST(SwapScript, WindowsCommandLine) {
  auto cmd = windows_swap_command(env_of({{"SystemRoot", "C:\\Windows"}}));
  ASSERT_TRUE(cmd);
  // Fatal because the lines below index up to element 4.
  ASSERT_EQ(cmd->size(), 5u);
  EXPECT_EQ((*cmd)[0], "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ((*cmd)[1], "-NoProfile");
  EXPECT_EQ((*cmd)[2], "-NonInteractive");
  EXPECT_EQ((*cmd)[3], "-Command");
  // The whole script travels as a single argument after -Command, so its text must stay usable in
  // that form.
  EXPECT_EQ((*cmd)[4], kPowerShellSwapScript);
  auto none = windows_swap_command(env_of({}));
  ASSERT_FALSE(none);
  // The error is the bare name of the missing variable.
  EXPECT_EQ(none.error(), "SystemRoot");
}

TEST(SwapScript, TargetProgramPath) {
  // An installed copy is replaced where it runs, so its own path comes back and an empty
  // environment is enough.
  EXPECT_EQ(*windows_target_exe("installer", "C:\\x\\Vantle.exe", env_of({})), "C:\\x\\Vantle.exe");
  // A portable copy moves: the running path on D: is ignored and the answer is LOCALAPPDATA plus
  // Vantle\Vantle.exe.
  EXPECT_EQ(*windows_target_exe("portable", "D:\\p\\Vantle.exe",
                                env_of({{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}})),
            "C:\\Users\\a\\AppData\\Local\\Vantle\\Vantle.exe");
  // The language is chosen before the call because the error text is made during it. The loop ends
  // with English selected.
  for (bool english : {false, true}) {
    set_english(english);
    const char* want = english ? "LOCALAPPDATA folder not found" : "Не найдена папка LOCALAPPDATA";
    EXPECT_EQ(windows_target_exe("portable", "x", env_of({})).error(), want);
  }
}

TEST(SwapScript, WindowsHandOver) {
  // One set of facts serves three calls; from_feed, and later env, are changed in between to pick
  // the branch.
  HandOver h;
  h.copy = "C:\\p\\update-ab\\installer.exe";
  h.sha256 = std::string(64, 'b');
  h.install_kind = "portable";
  h.running = "D:\\p\\Vantle.exe";
  h.env = env_of({{"SystemRoot", "C:\\Windows"}, {"LOCALAPPDATA", "C:\\L"}});
  h.pid = 42;
  h.result = "C:\\p\\update-error.txt";
  // From the feed the installer runs passive and restarts the program itself.
  h.from_feed = true;
  auto feed = windows_hand_over(h);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->spec.argv, (std::vector<std::string>{h.copy.string(), "/P", "/R"}));
  EXPECT_TRUE(feed->spec.env_set.empty());
  // A local build goes through the PowerShell swap script.
  h.from_feed = false;
  auto local = windows_hand_over(h);
  ASSERT_TRUE(local);
  // Comparing with windows_swap_command for the same environment ties the two together, so the
  // script's arguments are spelled out in one test alone.
  EXPECT_EQ(local->spec.argv, *windows_swap_command(h.env));
  // For the portable kind this comes from LOCALAPPDATA, C:\L here, and not from the running path
  // D:\p\Vantle.exe.
  EXPECT_EQ(local->spec.env_set.at("VANTLE_UPDATE_EXE"), "C:\\L\\Vantle\\Vantle.exe");
  EXPECT_EQ(local->spec.env_set.at("VANTLE_UPDATE_SETUP"), h.copy.string());
  EXPECT_EQ(local->spec.mode, platform::SpawnMode::Detached);
  // LOCALAPPDATA stays set, so the target path can still be found and the error is the one for the
  // PowerShell path.
  h.env = env_of({{"LOCALAPPDATA", "C:\\L"}});
  EXPECT_EQ(windows_hand_over(h).error(), "SystemRoot");
}

TEST(SwapScript, Environment) {
  // The fields are filled by position and several are plain paths, so each has a different value:
  // two swapped fields would show up in the map below.
  SwapFacts f{4242,          "/p/update-ab/installer.exe", std::string(64, 'a'), "/new/Vantle",
              "/old/Vantle", "/p/update-error.txt"};
  auto env = swap_environment(f);
  // The whole map is compared, so an extra variable fails the test just as a missing one does.
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"VANTLE_UPDATE_PID", "4242"},
                     {"VANTLE_UPDATE_SETUP", "/p/update-ab/installer.exe"},
                     {"VANTLE_UPDATE_HASH", std::string(64, 'a')},
                     {"VANTLE_UPDATE_EXE", "/new/Vantle"},
                     {"VANTLE_UPDATE_OLD", "/old/Vantle"},
                     {"VANTLE_UPDATE_RESULT", "/p/update-error.txt"}}));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantle::update
