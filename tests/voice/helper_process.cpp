/*
 * Starts a helper binary with pipes on its standard input and output and exchanges lines with it.
 * Output gathers in buffered_, from which read_line cuts single lines and rest_of_output takes
 * what remains, so calls to both can be mixed. End of output is kept in eof_ and the exit result
 * in status_, so a child already reaped is not waited for again. Close the input before waiting
 * for the exit or the remaining output: a helper that reads until end of input would otherwise run
 * into the time limit.
 */
#include "helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantle::test {

HelperProcess::HelperProcess(const std::string& binary, const HelperLimits& limits) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  // The compared name keeps its "=", so an override of "LANG=" does not also drop "LANGUAGE=".
  // Inherited entries that match are left out, because a duplicate name would make the value the
  // child sees uncertain.
  auto overridden = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (auto& e : limits.env)
      if (e.compare(0, name.size(), name) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_strings.emplace_back(*e);
  for (auto& e : limits.env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = binary;
  char* argv[] = {path.data(), nullptr};

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 leaves close-on-exec off on the copies, while the O_CLOEXEC originals vanish at execve.
    // Otherwise the child would hold the write end of its own input and never see it end.
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    if (limits.address_space) {
      rlimit r{*limits.address_space, *limits.address_space};
      setrlimit(RLIMIT_AS, &r);
    }
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  // Writing to a helper that has exited now fails with EPIPE, which write() turns into an
  // exception, instead of killing the test program. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
}

HelperProcess::~HelperProcess() {
  close_input();
  if (!status_ && pid_ > 0) wait_exit(std::chrono::seconds(10));
  if (out_ >= 0) close(out_);
}

void HelperProcess::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("write to helper failed: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    // Tested after the buffer, so complete lines received before the end are still returned. An
    // unfinished last line stays in buffered_ for rest_of_output.
    if (eof_) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string HelperProcess::ask(const std::string& line, std::chrono::seconds limit) {
  write(line + "\n");
  auto answer = read_line(limit);
  if (!answer) return "<no answer>";
  return *answer;
}

void HelperProcess::close_input() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

int HelperProcess::wait_exit(std::chrono::seconds limit) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      status_ = -1;
      return -1;
    }
    usleep(10000);
  }
  // Exit code 3 gives 3, and signal 11 gives -13. Signal results start at -3, clear of the -1 for
  // a timeout.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2 - WTERMSIG(st);
  return *status_;
}

std::string HelperProcess::rest_of_output(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!eof_ && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0)
      eof_ = true;
    else
      buffered_.append(buf, static_cast<size_t>(n));
  }
  std::string out;
  out.swap(buffered_);
  return out;
}

}  // namespace vantle::test
