// Child processes through the Linux backend: argv only, output, timeout.
#include "platform/linux/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using vantle::platform::SpawnMode;
using vantle::platform::SpawnSpec;

namespace {

SpawnSpec spec(std::vector<std::string> argv) {
  SpawnSpec s;
  s.argv = std::move(argv);
  return s;
}

// Whether `done` comes true within a few seconds, asked every 20 ms.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Ended: no such process, or one that is only left to be reaped.
bool ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
}

}  // namespace

TEST(PosixProcesses, RunCollectsOutputExitCodeAndInput) {
  vantle::shell::PosixProcesses p;
  auto r = p.run(spec({"sh", "-c", "read x; echo out:$x; echo err >&2; exit 7"}), 10s, "hello\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "out:hello\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(PosixProcesses, ArgumentsAreNeverParsedByAShell) {
  vantle::shell::PosixProcesses p;
  auto r = p.run(spec({"printf", "%s|", "a b", "$(id)", ";rm -rf x", "'q'"}), 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|$(id)|;rm -rf x|'q'|");
}

TEST(PosixProcesses, TimeoutKillsTheWholeSession) {
  vantle::shell::PosixProcesses p;
  auto t0 = std::chrono::steady_clock::now();
  // The grandchild keeps the pipes open: only killing the session ends it.
  auto r = p.run(spec({"sh", "-c", "sleep 30 & sleep 30"}), 300ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// Closing its output says nothing about when a child ends: the deadline
// holds whatever the pipes do, for the child and what it started.
TEST(PosixProcesses, TimeoutHoldsForAChildThatClosesItsOutput) {
  vantle::shell::PosixProcesses p;
  auto dir =
      std::filesystem::temp_directory_path() / ("vantle-closed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto pids = dir / "pids";
  auto t0 = std::chrono::steady_clock::now();
  auto r = p.run(
      spec({"sh", "-c", "exec >&- 2>&- <&-; sleep 60 & echo $$ $! > \"$0\"; wait", pids.string()}),
      300ms);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_LT(took, 10s);
  long sh = 0, sleeper = 0;
  std::ifstream(pids) >> sh >> sleeper;
  ASSERT_GT(sleeper, 0);
  EXPECT_NE(::kill(pid_t(sh), 0), 0);  // reaped
  EXPECT_TRUE(eventually([&] { return ended(sleeper); }));
  std::filesystem::remove_all(dir);

  // One that closes its output and then ends in time is answered as it ended.
  auto quick = p.run(spec({"sh", "-c", "echo early; exec >&- 2>&-; sleep 0.2; exit 3"}), 20s);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->exit_code, 3);
  EXPECT_EQ(quick->out, "early\n");
}

// Without input a child reads the null device, never a pipe it could wait on.
TEST(PosixProcesses, StandardInputIsTheNullDeviceWithoutInput) {
  vantle::shell::PosixProcesses p;
  auto r = p.run(spec({"readlink", "/proc/self/fd/0"}), 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "/dev/null\n");
  auto piped = p.run(spec({"sh", "-c", "readlink /proc/self/fd/0; cat"}), 10s, "given");
  ASSERT_TRUE(piped) << piped.error();
  EXPECT_TRUE(piped->out.starts_with("pipe:")) << piped->out;
  EXPECT_TRUE(piped->out.ends_with("given")) << piped->out;
}

TEST(PosixProcesses, EnvironmentAndWorkingFolder) {
  vantle::shell::PosixProcesses p;
  ::setenv("VANTLE_TEST_DROP", "x", 1);
  auto s = spec({"sh", "-c", "echo ${VANTLE_TEST_SET}:${VANTLE_TEST_DROP:-none}:$(pwd)"});
  s.env_set["VANTLE_TEST_SET"] = "a=b c";
  s.env_unset.push_back("VANTLE_TEST_DROP");
  s.cwd = "/tmp";
  auto r = p.run(s, 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a=b c:none:/tmp\n");
}

TEST(PosixProcesses, MissingProgramsAreReportedNotStarted) {
  vantle::shell::PosixProcesses p;
  auto r = p.run(spec({"vantle-no-such-program"}), 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vantle-no-such-program: program not found");
  EXPECT_FALSE(p.spawn(spec({})));
  EXPECT_FALSE(p.find_on_path("vantle-no-such-program"));
  auto sh = p.find_on_path("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(std::filesystem::path(*sh).is_absolute());
  EXPECT_EQ(p.find_on_path("/bin/sh"), "/bin/sh");
}

// A program in the current folder is not found through an empty PATH
// entry, neither by the lookup nor when it is started by name.
TEST(PosixProcesses, EmptyPathEntryNeverMeansTheCurrentFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("vantle-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "vantle-cwd-tool") << "#!/bin/sh\necho ran\n"; }
  std::filesystem::permissions(dir / "vantle-cwd-tool", std::filesystem::perms::owner_all);
  auto old_cwd = std::filesystem::current_path();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::filesystem::current_path(dir);
  ::setenv("PATH", (":" + old_path + ":").c_str(), 1);
  vantle::shell::PosixProcesses p;
  EXPECT_FALSE(p.find_on_path("vantle-cwd-tool"));
  auto r = p.run(spec({"vantle-cwd-tool"}), 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vantle-cwd-tool: program not found");
  EXPECT_TRUE(p.find_on_path("sh"));  // the other entries still count
  ::setenv("PATH", old_path.c_str(), 1);
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(dir);
}

TEST(PosixProcesses, SpawnedProgramRunsInItsOwnSessionAndIsReaped) {
  vantle::shell::PosixProcesses p;
  auto dir =
      std::filesystem::temp_directory_path() / ("vantle-spawn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "sid";
  auto pid = p.spawn(spec({"sh", "-c", "ps -o sid= -p $$ > \"$0\"", out.string()}));
  ASSERT_TRUE(pid) << pid.error();
  for (int i = 0;
       i < 100 && (!std::filesystem::exists(out) || std::filesystem::file_size(out) == 0); ++i)
    std::this_thread::sleep_for(50ms);
  std::ifstream in(out);
  long sid = 0;
  in >> sid;
  EXPECT_EQ(sid, *pid);
  // Reaped by the backend: no zombie left behind.
  EXPECT_TRUE(eventually([&] { return ::kill(pid_t(*pid), 0) != 0; }));
  std::filesystem::remove_all(dir);
}
