#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "records/tasks.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace vantle;
using namespace vantle::records;

// A writer killed with SIGKILL in the middle of a stream of writes leaves a
// complete tasks.json (the old or the new version), never a broken one.
TEST(CrashSafety, KilledWriterLeavesACompleteFile) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  std::mt19937 rng(12345);
  std::set<std::string> versions_seen;
  for (int round = 0; round < 12; ++round) {
    std::string prog = RECORDS_CRASH_WRITER;
    std::string target = file.string();
    std::string start = std::to_string(round * 1'000'000);
    char* argv[] = {prog.data(), target.data(), start.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(::read(out[0], ready, sizeof ready), 6)
        << "the writer did not start";  // its first write is done
    ::close(out[0]);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

    std::string text = test::read_file(file);
    auto parsed = parse_record_file(kTaskCodec, file, text);
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
    ASSERT_EQ(parsed->size(), 300u);
    std::string first = parsed->front().text;
    std::string version = first.substr(0, first.find(' ', 8));
    for (const Task& t : *parsed) ASSERT_EQ(t.text.rfind(version + " ", 0), 0u) << "a mixed file";
    versions_seen.insert(version);
  }
  EXPECT_GT(versions_seen.size(), 6u);  // the rounds really replaced the file
}
