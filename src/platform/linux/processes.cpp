/*
 * Starts programs by argument list, either left to run (spawn) or watched to their end with input
 * fed and output collected (run). Both go through console_argv, which may put a terminal emulator
 * in front, and then start, which resolves the program, builds its environment and calls
 * posix_spawn. Each child leads its own session, which lets run kill it together with the
 * descendants still in its process group. Each child is also reaped: by a detached thread for
 * spawn, by the wait loop or the final waitpid for run.
 */
#include "platform/linux/processes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "util/atomic_write.h"
#include "util/path_search.h"

extern char** environ;

namespace vantle::shell {
namespace {

using platform::RunOutput;
using platform::SpawnMode;
using platform::SpawnSpec;

std::optional<std::string> search_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (!is_executable_file(program)) return std::nullopt;
    // Made absolute against our own directory, because the child changes to spec.cwd before exec
    // and would look up a relative name there.
    return std::filesystem::absolute(program).lexically_normal().string();
  }
  const char* path = std::getenv("PATH");
  auto found = search_path_value(program, path ? std::string_view(path) : kDefaultSearchPath);
  if (!found) return std::nullopt;
  return std::filesystem::absolute(*found).lexically_normal().string();
}

std::vector<std::string> build_env(const SpawnSpec& spec) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // Splits at the first '=', so "X=a=b" is the name X with the value "a=b".
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  // Removal comes before setting, so a name in both lists ends up set.
  for (auto& k : spec.env_unset) env.erase(k);
  for (auto& [k, v] : spec.env_set) env[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Terminal emulators and how each takes the command to run.
std::optional<std::vector<std::string>> terminal_prefix() {
  struct Term {
    const char* name;
    std::vector<std::string> args;
  };
  // Tried in this order, and the first one found wins. The arguments are what must stand between
  // the terminal's name and the command; kitty needs none.
  static const Term terms[] = {{"x-terminal-emulator", {"-e"}},
                               {"gnome-terminal", {"--"}},
                               {"konsole", {"-e"}},
                               {"xfce4-terminal", {"-x"}},
                               {"kitty", {}},
                               {"alacritty", {"-e"}},
                               {"xterm", {"-e"}}};
  for (auto& t : terms) {
    if (auto p = search_path(t.name)) {
      std::vector<std::string> v{*p};
      v.insert(v.end(), t.args.begin(), t.args.end());
      return v;
    }
  }
  return std::nullopt;
}

// -1 marks an end that is not open. The destructor closes whatever is left, so early returns in
// run leak no descriptor; ends closed sooner go through close_fd, which resets them and prevents a
// second close.
struct Pipes {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  ~Pipes() {
    for (int* p : {in, out, err})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Starts argv with posix_spawn in a session of its own. Pipes are optional.
Result<pid_t> start(const SpawnSpec& spec, const std::vector<std::string>& argv, Pipes* pipes) {
  if (argv.empty() || argv[0].empty()) return fail("no program given");
  auto exe = search_path(argv[0]);
  if (!exe) return fail(fmt::format("{}: program not found", argv[0]));

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // SETSID makes the child leader of a new process group whose number equals its pid, which the
  // kill of -pid in run depends on.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (pipes) {
    // Without input the child reads the null device, as it does everywhere else.
    if (pipes->in[0] >= 0)
      posix_spawn_file_actions_adddup2(&fa, pipes->in[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipes->out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipes->err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  auto env = build_env(spec);
  // Pointers into `env`, taken only once it is complete: growing the vector afterwards could move
  // the strings.
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = -1;
  // The resolved path is what runs, while the child sees argv[0] as it was passed in. Errors come
  // back as the return value.
  int rc = posix_spawn(&pid, exe->c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("{}: {}", argv[0], system_error_text(rc)));
  return pid;
}

}  // namespace

// A program meant for a console of its own runs inside a terminal emulator.
static Result<std::vector<std::string>> console_argv(const SpawnSpec& spec) {
  std::vector<std::string> argv = spec.argv;
  if (spec.mode != SpawnMode::NewConsole) return argv;
  auto term = terminal_prefix();
  if (!term)
    return fail("no terminal emulator found (x-terminal-emulator, gnome-terminal, konsole, xterm)");
  if (argv.empty()) return fail("no program given");
  auto exe = search_path(argv[0]);
  if (!exe) return fail(fmt::format("{}: program not found", argv[0]));
  // Resolved here so that a missing program is reported to the caller and not just inside a
  // terminal window. With xterm, {"top", "-d"} becomes {"/usr/bin/xterm", "-e", "/usr/bin/top",
  // "-d"}.
  argv[0] = *exe;
  argv.insert(argv.begin(), term->begin(), term->end());
  return argv;
}

Result<std::int64_t> PosixProcesses::spawn(const SpawnSpec& spec) {
  auto argv = console_argv(spec);
  if (!argv) return fail(argv.error());
  // Null pipes put all three standard streams on the null device. In console mode the pid returned
  // is that of the terminal, not of the program inside it.
  auto pid = start(spec, *argv, nullptr);
  if (!pid) return fail(pid.error());
  // Nobody waits for a started program: reap it so it leaves no zombie.
  pid_t p = *pid;
  std::thread([p] {
    int status;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::int64_t(p);
}

namespace {

// A descriptor that becomes readable when the child ends; -1 where the
// system has none (the wait then polls).
int open_exit_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  // A kernel without this call also gives -1, the same answer as a build without it.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

Result<RunOutput> PosixProcesses::run(const SpawnSpec& spec, std::chrono::milliseconds timeout,
                                      const std::string& stdin_text) {
  Pipes pp;
  for (int* p : {pp.out, pp.err})
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  // No text, no input pipe: in[0] stays -1 and start gives the child the null device.
  if (!stdin_text.empty() && ::pipe2(pp.in, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  auto argv = console_argv(spec);
  if (!argv) return fail(argv.error());
  auto pid = start(spec, *argv, &pp);
  if (!pid) return fail(pid.error());
  // The child has its own copies now. If ours stayed open, the output pipes would never report end
  // of file and the loop would run to the deadline.
  close_fd(pp.in[0]);
  close_fd(pp.out[1]);
  close_fd(pp.err[1]);
  // A blocking write to a full pipe could deadlock with a child that is itself blocked on output
  // we are not reading.
  if (pp.in[1] >= 0) ::fcntl(pp.in[1], F_SETFL, O_NONBLOCK);
  int exit_watch = open_exit_watch(*pid);

  RunOutput out;
  std::size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  int status = 0;
  bool exited = false;
  // Until the child has ended and both pipes are closed: a child that closes
  // its output and goes on running is held to the deadline all the same.
  while (!exited || pp.out[0] >= 0 || pp.err[0] >= 0) {
    if (!exited) {
      pid_t w = ::waitpid(*pid, &status, WNOHANG);
      if (w == *pid || (w < 0 && errno == ECHILD)) {
        exited = true;
        close_fd(exit_watch);
        // Output may still sit in the pipes after the exit, so the loop goes on until both reach
        // end of file. A descendant that keeps them open can hold it to the deadline.
        continue;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      ::kill(-*pid, SIGKILL);  // the whole session the child leads
      // Skipped for a reaped child, whose pid may already belong to another process.
      if (!exited) ::kill(*pid, SIGKILL);
      break;
    }
    pollfd fds[4];
    int n = 0;
    // Slots are filled without gaps, so positions vary: with output closed but errors and input
    // open, idx_err is 0, idx_in is 1 and the exit watch takes slot 2.
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (pp.out[0] >= 0) {
      idx_out = n;
      fds[n++] = {pp.out[0], POLLIN, 0};
    }
    if (pp.err[0] >= 0) {
      idx_err = n;
      fds[n++] = {pp.err[0], POLLIN, 0};
    }
    if (pp.in[1] >= 0) {
      idx_in = n;
      fds[n++] = {pp.in[1], POLLOUT, 0};
    }
    if (exit_watch >= 0) fds[n++] = {exit_watch, POLLIN, 0};
    // Without an exit watch the pipes alone cannot say when the child ends.
    std::int64_t wait_ms = std::min<std::int64_t>(left.count(), 1000);
    // The short wait brings the loop back to waitpid at least about every 20 ms.
    if (!exited && exit_watch < 0) wait_ms = std::min<std::int64_t>(wait_ms, 20);
    int rc = ::poll(fds, nfds_t(n), int(wait_ms));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    auto drain = [&](int idx, int& fd, std::string& into) {
      // A hang-up can arrive with data still buffered, so it leads to a read as well; the pipe is
      // closed only when read returns 0 or fails for a reason other than an interruption.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0)
        into.append(buf, std::size_t(r));
      else if (r == 0 || errno != EINTR)
        close_fd(fd);
    };
    drain(idx_out, pp.out[0], out.out);
    drain(idx_err, pp.err[0], out.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(pp.in[1], stdin_text.data() + written, stdin_text.size() - written);
      if (w > 0) written += std::size_t(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) close_fd(pp.in[1]);
      // Closing after the last byte is what tells the child its input has ended.
      if (written >= stdin_text.size()) close_fd(pp.in[1]);
    }
  }
  close_fd(pp.in[1]);
  close_fd(exit_watch);
  if (!exited) {
    // Killed at the deadline (or the poll failed): it ends at once now.
    if (!out.timed_out) {
      ::kill(-*pid, SIGKILL);
      ::kill(*pid, SIGKILL);
      out.timed_out = true;
    }
    // Blocks until the killed child is reaped, so no zombie is left behind.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A child ended by a signal has no exit code, so the field keeps its initial value, as it does
  // after a timeout.
  if (!out.timed_out && WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

std::optional<std::string> PosixProcesses::find_on_path(const std::string& program) {
  // The same lookup that start uses, so a program found here resolves to the same path when run,
  // as long as PATH and the files stay unchanged.
  return search_path(program);
}

// Debian's own package; it needs administrator rights.
std::string PosixProcesses::gh_install_command() const {
  return "sudo apt install gh";
}

}  // namespace vantle::shell
