/*
 * Starts a helper program with its standard input and output on pipes and wraps them in an object
 * for writing, reading lines and stopping it. LinuxChildLauncher::start makes both pipes, spawns
 * the child and passes the parent's ends to LinuxPipedChild, which owns them and the pid from then
 * on. Reads go through an internal buffer, so bytes after a newline wait there for the next
 * read_line.
 */
#include "platform/linux/piped_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace vantle::shell {
namespace {

std::string sys_text(int err) {
  return std::strerror(err);
}

class LinuxPipedChild final : public platform::PipedChild {
 public:
  LinuxPipedChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ~LinuxPipedChild() override {
    // Input is closed first, then the child is killed and reaped; the read end goes last.
    close_pipes();
    terminate_and_wait();
    if (out_ >= 0) ::close(out_);
  }

  Status write_all(const std::string& bytes) override {
    std::size_t done = 0;
    // A pipe may take only part of the bytes, so the rest is offered again from `done`.
    while (done < bytes.size()) {
      ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sys_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<std::string> read_line(std::size_t limit) override {
    std::string line;
    for (;;) {
      if (begin_ < end_) {
        const char* p = static_cast<const char*>(std::memchr(buf_ + begin_, '\n', end_ - begin_));
        std::size_t take = p ? static_cast<std::size_t>(p - (buf_ + begin_)) + 1 : end_ - begin_;
        // A line longer than the limit comes out in pieces: with limit 4, "abcdef\n" gives "abcd",
        // then "ef\n". The newline is kept and counts towards the limit.
        if (take > limit - line.size()) take = limit - line.size();
        line.append(buf_ + begin_, take);
        begin_ += take;
        if (!line.empty() && line.back() == '\n') return line;
        if (line.size() >= limit) return line;
      }
      ssize_t got = ::read(out_, buf_, sizeof buf_);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == EBADF) return line;  // end of input
        return fail(sys_text(errno));
      }
      // At end of input an unfinished last line is returned without a newline; an empty string
      // means nothing was left.
      if (got == 0) return line;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
  }

  void close_pipes() override {
    if (in_ >= 0) ::close(in_), in_ = -1;
    // The read end is closed by the destructor only: a worker may be reading it.
  }

  void terminate_and_wait() override {
    std::lock_guard lk(mu_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // Once reaped, the number may go to another process, so a second call must not signal it.
      pid_ = -1;
    }
  }

 private:
  std::mutex mu_;
  pid_t pid_;
  int in_;
  int out_;
  char buf_[8192];
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

Result<std::unique_ptr<platform::PipedChild>> LinuxChildLauncher::start(
    const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(std::string("no program"));
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(sys_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved because the closes below may change errno.
    int e = errno;
    ::close(in[0]), ::close(in[1]);
    return fail(sys_text(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies on 0 and 1 stay open across exec, while the original pipe ends close there through
  // O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would survive exec, including the SIGPIPE this function ignores
  // below, so the child starts with none blocked and all at their defaults.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Takes argv[0] as a path, without a PATH search, and returns the error number itself, not
  // through errno.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(sys_text(rc));
  }
  // A helper that exits must not take us down with SIGPIPE on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  return std::unique_ptr<platform::PipedChild>(new LinuxPipedChild(pid, in[1], out[0]));
}

}  // namespace vantle::shell
