#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "config/paths.h"
#include "records/tasks.h"
#include "records_test_util.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace vantle;
using namespace vantle::records;

namespace {

// Starts the writer child; answers its pid once its first write is done, or -1.
pid_t start_writer(const std::filesystem::path& file, long first_version) {
  std::string prog = RECORDS_CRASH_WRITER;
  std::string target = file.string();
  std::string start = std::to_string(first_version);
  char* argv[] = {prog.data(), target.data(), start.data(), nullptr};
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  char ready[6] = {};
  bool started = rc == 0 && ::read(out[0], ready, sizeof ready) == 6;
  ::close(out[0]);
  return started ? pid : -1;
}

}  // namespace

// A writer killed with SIGKILL in the middle of a stream of writes leaves a
// complete tasks.json (the old or the new version), never a broken one.
TEST(CrashSafety, KilledWriterLeavesACompleteFile) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  std::mt19937 rng(12345);
  std::set<std::string> versions_seen;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = start_writer(file, round * 1'000'000L);
    ASSERT_GT(pid, 0) << "the writer did not start";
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

// The start-up tidy removes the temporary files that killed writers left,
// and never one that a writer in another process is using at that moment:
// the writer's saves all succeed while the tidy runs again and again.
TEST(CrashSafety, StartUpTidyTakesAbandonedTemporaryFilesOnly) {
  test::TempDir dir;
  auto file = dir / "tasks.json";
  const std::string abandoned = "tasks.0123456789abcdef01234567.tmp";
  test::write_file(dir / abandoned, "[{\"text\": \"half");
  pid_t pid = start_writer(file, 0);
  ASSERT_GT(pid, 0) << "the writer did not start";
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int sweeps = 0;
  while (std::chrono::steady_clock::now() < until) {
    config::tidy_data_dir(dir.path());
    ++sweeps;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the writer stopped: a save failed";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_GT(sweeps, 10);
  EXPECT_FALSE(std::filesystem::exists(dir / abandoned));

  // What the killed writer left goes at the next start; the file stays whole.
  config::tidy_data_dir(dir.path());
  EXPECT_TRUE(test::temp_files(dir.path()).empty());
  auto parsed = parse_record_file(kTaskCodec, file, test::read_file(file));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->size(), 300u);
}
