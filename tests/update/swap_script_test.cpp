// The swap script run for real by /bin/sh, with stand-in installers and
// stand-in programs that leave marks in a temp folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>

#include "service_support.h"
#include "support/temp_dir.h"
#include "update/swap.h"

extern char** environ;

namespace vantle::update {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

pid_t spawn_with(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!vars.count(kv.substr(0, kv.find('=')))) env_text.push_back(kv);
  }
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_program(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
}

class SwapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    write_program(old_exe, "echo \"$@\" > '" + (dir / "old-started").string() + "'");
    setup = dir / "update-00112233445566778899aabb" / "installer.exe";
    installer_body("exit 0");
  }
  // The stand-in installer: records its arguments, whether the program had
  // already ended, then runs `action`.
  void installer_body(const std::string& action) {
    write_program(setup, "echo \"$@\" > '" + (dir / "installer-args").string() + "'\n" + "[ -f '" +
                             (dir / "program-ended").string() + "' ] || touch '" +
                             (dir / "installed-early").string() + "'\n" + action);
  }
  std::string installs_new_program() {
    return "mkdir -p '" + new_exe.parent_path().string() + "' && printf '#!/bin/sh\\necho new > " +
           (dir / "new-started").string() + "\\n' > '" + new_exe.string() + "' && chmod 700 '" +
           new_exe.string() + "'";
  }
  // Runs the script for the program `pid` and waits for it to finish.
  int run(long long pid, std::map<std::string, std::string> extra = {}) {
    SwapFacts f{pid, setup, sha256_hex(read_file(setup)), new_exe, old_exe, result};
    auto env = swap_environment(f);
    for (auto& [k, v] : extra) env[k] = v;
    pid_t script = spawn_with(posix_swap_command(), env);
    EXPECT_GT(script, 0);
    return wait_exit(script);
  }
  bool started(const char* mark) {
    return test::eventually([&] { return fs::exists(dir / mark); },
                            std::chrono::milliseconds(5000));
  }

  test::TempDir dir;
  fs::path old_exe = dir / "old" / "Vantle";
  fs::path new_exe = dir / "new" / "Vantle";
  fs::path result = dir / "update-error.txt";
  fs::path setup;
};

TEST_F(SwapRun, InstallsAfterTheProgramEndsAndStartsTheNewOne) {
  installer_body(installs_new_program());
  write_file(result, "an older failure");
  // The "program": ends 0.6 s after the script starts, leaving a mark first.
  pid_t program = spawn_with(
      {"/bin/sh", "-c", "sleep 0.6; touch '" + (dir / "program-ended").string() + "'"}, {});
  std::thread reaper([program] { wait_exit(program); });
  EXPECT_EQ(run(program), 0);
  reaper.join();
  ASSERT_TRUE(started("new-started"));
  EXPECT_FALSE(fs::exists(dir / "installed-early"));
  EXPECT_EQ(read_file(dir / "installer-args"), "/S\n");
  EXPECT_FALSE(fs::exists(result));
  EXPECT_FALSE(fs::exists(setup.parent_path()));
  EXPECT_FALSE(fs::exists(dir / "old-started"));
}

TEST_F(SwapRun, FailuresRestartTheOldProgramAndLeaveTheReason) {
  write_file(dir / "program-ended", "");
  struct Case {
    std::string installer;
    std::function<void(std::map<std::string, std::string>&)> tweak;
    std::string message;
  } cases[] = {
      {"exit 2", {}, "Installer exit code: 2"},
      {"exit 0", {}, "Installed Vantle.exe was not found"},
      {installs_new_program(), [](auto& env) { env["VANTLE_UPDATE_HASH"] = std::string(64, '0'); },
       "Installer hash changed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(dir / "new");
    fs::remove(dir / "old-started");
    fs::remove(dir / "installer-args");
    installer_body(c.installer);
    SwapFacts f{999999999, setup, sha256_hex(read_file(setup)), new_exe, old_exe, result};
    auto env = swap_environment(f);
    if (c.tweak) c.tweak(env);
    EXPECT_EQ(wait_exit(spawn_with(posix_swap_command(), env)), 0);
    ASSERT_TRUE(started("old-started"));
    EXPECT_EQ(read_file(result), c.message);
    EXPECT_FALSE(fs::exists(setup.parent_path()));
    EXPECT_FALSE(fs::exists(dir / "new-started"));
  }
  // The hash check came before the installer.
  EXPECT_FALSE(fs::exists(dir / "installer-args"));
}

TEST_F(SwapRun, HashComparisonIgnoresCase) {
  installer_body(installs_new_program());
  SwapFacts f{999999999, setup, sha256_hex(read_file(setup)), new_exe, old_exe, result};
  auto env = swap_environment(f);
  std::transform(env["VANTLE_UPDATE_HASH"].begin(), env["VANTLE_UPDATE_HASH"].end(),
                 env["VANTLE_UPDATE_HASH"].begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_EQ(wait_exit(spawn_with(posix_swap_command(), env)), 0);
  EXPECT_TRUE(started("new-started"));
  EXPECT_FALSE(fs::exists(result));
}

TEST_F(SwapRun, ProgramThatDoesNotEndTimesOut) {
  installer_body(installs_new_program());
  pid_t program = spawn_with({"/bin/sleep", "30"}, {});
  EXPECT_EQ(run(program, {{"VANTLE_UPDATE_WAIT_SECONDS", "1"}}), 0);
  kill(program, SIGKILL);
  wait_exit(program);
  ASSERT_TRUE(started("old-started"));
  EXPECT_EQ(read_file(result),
            "Timed out waiting for the process " + std::to_string(program) + " to end");
  EXPECT_FALSE(fs::exists(dir / "installer-args"));
  EXPECT_FALSE(fs::exists(setup.parent_path()));
}

}  // namespace
}  // namespace vantle::update
