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

// Starts a program with this process's environment plus `vars`, and answers its pid, or -1 if it
// cannot start. There is no PATH search, so argv[0] has to be a path.
pid_t spawn_with(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Inherited variables that `vars` also sets are left out; with two entries of one name, which
    // one the child sees would be uncertain.
    if (!vars.count(kv.substr(0, kv.find('=')))) env_text.push_back(kv);
  }
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Pointers are taken only once env_text is complete, since growing the vector would move its
  // strings.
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
  // The new file needs the execute bit, or the script could not start it.
  fs::permissions(p, fs::perms::owner_all);
}

// The program folder "app" with the old program, and the unpacked new folder
// beside it; each program leaves a mark when started.
class SwapRun : public ::testing::Test {
 protected:
  // The old program writes its arguments to its mark and the new one a fixed word, so the marks
  // tell which was started. The failure test also calls this between cases to restore both
  // folders.
  void SetUp() override {
    write_program(folder / "Vantle", "echo \"$@\" > '" + (dir / "old-started").string() + "'");
    write_file(folder / "libvantle-engines.so", "old engines");
    write_program(stage / "Vantle", "echo new > '" + (dir / "new-started").string() + "'");
    write_file(stage / "libvantle-engines.so", "new engines");
  }
  std::map<std::string, std::string> env_for(long long pid) {
    // The hash is taken when this is called, so a change made to the staged program afterwards
    // counts as tampering. The program to replace and the one to fall back to are the same path.
    SwapFacts f{pid,   stage, *sha256_file(stage / "Vantle"), folder / "Vantle", folder / "Vantle",
                result};
    return swap_environment(f);
  }
  // Runs the script for the program `pid` and waits for it to finish.
  int run(long long pid, std::map<std::string, std::string> extra = {}) {
    auto env = env_for(pid);
    // Extras are applied last and win over the values from the facts.
    for (auto& [k, v] : extra) env[k] = v;
    pid_t script = spawn_with(posix_swap_command(), env);
    EXPECT_GT(script, 0);
    return wait_exit(script);
  }
  bool started(const char* mark) {
    // The script may exit before the program it launched has written its mark, so this polls for
    // up to five seconds.
    return test::eventually([&] { return fs::exists(dir / mark); },
                            std::chrono::milliseconds(5000));
  }
  // Only the program folder, the result and the marks are left beside it.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir.path())) {
      std::string n = e.path().filename().string();
      if (n != "app" && n != "update-error.txt" && !n.ends_with("-started") && n != "program-ended")
        out.push_back(n);
    }
    return out;
  }

  test::TempDir dir;
  fs::path folder = dir / "app";
  fs::path stage = dir / ".app.update-00112233445566778899aabb";
  fs::path result = dir / "update-error.txt";
};

TEST_F(SwapRun, SwapsTheFolderAfterTheProgramEndsAndStartsTheNewOne) {
  // A message from an earlier attempt must be gone after a successful swap, which the check on
  // `result` below confirms.
  write_file(result, "an older failure");
  // The "program": ends 0.6 s after the script starts, leaving a mark first.
  pid_t program = spawn_with(
      {"/bin/sh", "-c", "sleep 0.6; touch '" + (dir / "program-ended").string() + "'"}, {});
  // The program is this test's own child: after it ends it keeps its pid until somebody waits for
  // it, and the script could go on taking it for running. The thread collects it while run()
  // blocks.
  std::thread reaper([program] { wait_exit(program); });
  // run() returns only when the script has finished, so apart from the new program's mark, the
  // folders are in their final state below.
  EXPECT_EQ(run(program), 0);
  reaper.join();
  ASSERT_TRUE(started("new-started"));
  EXPECT_EQ(read_file(folder / "libvantle-engines.so"), "new engines");
  EXPECT_FALSE(fs::exists(result));
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_FALSE(fs::exists(dir / "old-started"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SwapRun, FailuresRestartTheOldProgramAndLeaveTheReason) {
  struct Case {
    // Applied after env_for, so the expected hash is that of the untouched program and the tweak
    // makes the two disagree.
    std::function<void(std::map<std::string, std::string>&)> tweak;
    std::string message;
  } cases[] = {
      {[](auto& env) { env["VANTLE_UPDATE_HASH"] = std::string(64, '0'); },
       "Installer hash changed"},
      // The new program changed after it was checked.
      {[&](auto&) { write_file(stage / "Vantle", "#!/bin/sh\necho tampered\n"); },
       "Installer hash changed"},
      {[&](auto&) { fs::remove(stage / "Vantle"); }, "sha256sum: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A mark left by the previous case would satisfy started() at once, even if this run restarted
    // nothing.
    fs::remove(dir / "old-started");
    // The previous case's script removed the staged folder, so both folders are built again.
    SetUp();
    // Above the highest pid Linux hands out, so the program counts as already ended and the script
    // has nothing to wait for.
    auto env = env_for(999999999);
    c.tweak(env);
    // The script exits with 0 even when the update fails; the failure is told by the result file
    // and the restarted old program.
    EXPECT_EQ(wait_exit(spawn_with(posix_swap_command(), env)), 0);
    ASSERT_TRUE(started("old-started"));
    // Only the beginning is compared, because the rest of a sha256sum message is that tool's own
    // wording.
    EXPECT_TRUE(read_file(result).starts_with(c.message)) << read_file(result);
    EXPECT_EQ(read_file(folder / "libvantle-engines.so"), "old engines");
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_FALSE(fs::exists(dir / "new-started"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(SwapRun, HashComparisonIgnoresCase) {
  auto env = env_for(999999999);
  // Turns a hash such as "3fa9…" into "3FA9…", the same value in other letters, which must still
  // be accepted.
  std::transform(env["VANTLE_UPDATE_HASH"].begin(), env["VANTLE_UPDATE_HASH"].end(),
                 env["VANTLE_UPDATE_HASH"].begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_EQ(wait_exit(spawn_with(posix_swap_command(), env)), 0);
  EXPECT_TRUE(started("new-started"));
  EXPECT_FALSE(fs::exists(result));
}

TEST_F(SwapRun, ProgramThatDoesNotEndTimesOut) {
  pid_t program = spawn_with({"/bin/sleep", "30"}, {});
  // The program sleeps for 30 seconds and the script may wait for one, so the time limit is
  // certain to be reached first.
  EXPECT_EQ(run(program, {{"VANTLE_UPDATE_WAIT_SECONDS", "1"}}), 0);
  // Killed and then collected, so neither a sleeping process nor a zombie outlives the test.
  // wait_exit gives -1 for a killed program, which is of no interest here.
  kill(program, SIGKILL);
  wait_exit(program);
  ASSERT_TRUE(started("old-started"));
  // The whole text is compared, so the message names the pid and ends without a newline.
  EXPECT_EQ(read_file(result),
            "Timed out waiting for the process " + std::to_string(program) + " to end");
  EXPECT_EQ(read_file(folder / "libvantle-engines.so"), "old engines");
  EXPECT_FALSE(fs::exists(stage));
}

}  // namespace
}  // namespace vantle::update
