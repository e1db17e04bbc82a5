/*
 * Appends log lines to one file, rotates it by size, and records a last line when the process
 * dies. The log_ functions offer a message to the test sink first and otherwise pass it to
 * write_log, which does nothing until set_log_path has been called. Fatal endings go straight to
 * write_log, past the sink. The path, the file and the sink each have their own mutex, and no
 * function here holds two of them at once.
 */
#include "util/log.h"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>

#include "util/atomic_write.h"
#include "util/os.h"

namespace vantle {
namespace {

std::mutex g_path_mu;
std::optional<std::filesystem::path> g_path;
std::mutex g_log_mu;  // rotation check + append of one line
std::terminate_handler g_prev_terminate = nullptr;
std::atomic<bool> g_hook_installed{false};
#ifdef _WIN32
constexpr int kFatalSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT};
using PrevAction = void (*)(int);
#else
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
using PrevAction = struct sigaction;
#endif
// Entry i belongs to kFatalSignals[i]; the handler finds the saved action by that index.
PrevAction g_prev_actions[std::size(kFatalSignals)];
std::mutex g_sink_mu;
LogSink g_sink;

// The test sink, when one is set, takes the line instead of the log.
bool to_sink(std::string_view level, std::string_view message) {
  LogSink sink;
  {
    std::lock_guard lk(g_sink_mu);
    // The sink is copied under the lock and called after its release, so it may call set_log_sink
    // itself without a deadlock.
    sink = g_sink;
  }
  if (!sink) return false;
  sink(level, message);
  return true;
}

std::string local_time_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  os::local_time(t, tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

void write_stderr_line(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string panic_text(std::string_view where, std::string_view message) {
  if (message.empty()) return fmt::format("panicked at {}", where);
  return fmt::format("panicked at {}:\n{}", where, message);
}

void on_terminate() {
  std::string message;
  // Null when std::terminate was reached without an active exception; the message then stays
  // empty.
  if (auto e = std::current_exception()) {
    try {
      // Rethrowing is the way to reach the object behind an exception_ptr and read its what().
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  write_log("PANIC", panic_text("std::terminate", message));
  std::signal(SIGABRT, SIG_DFL);  // one PANIC line, not a second one from abort()
  if (g_prev_terminate) g_prev_terminate();
  std::abort();
}

void on_fatal_signal(int sig) {
  // Best effort: the process is going down anyway.
  write_log("PANIC", panic_text(fmt::format("signal {} ({})", sig, os::signal_name(sig)), ""));
  // The previous handler (the default one, or a sanitizer's report) runs next.
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != sig) continue;
#ifdef _WIN32
    std::signal(sig, g_prev_actions[i]);
#else
    sigaction(sig, &g_prev_actions[i], nullptr);
#endif
  }
  // The previous action is in place again, so this raise runs it and not this handler.
  std::raise(sig);
}

}  // namespace

void set_log_path(const std::filesystem::path& path) {
  std::lock_guard lk(g_path_mu);
  // The first path wins, so the log can't move while the program runs.
  if (!g_path) g_path = path;
}

std::optional<std::filesystem::path> log_path() {
  std::lock_guard lk(g_path_mu);
  return g_path;
}

std::string format_log_line(std::string_view local_time, std::string_view level,
                            std::string_view message) {
  return fmt::format("{} {:<5} {}\n", local_time, level, message);
}

// Opens and closes the file for each line. The size is checked before the append, so the file may
// pass the limit by one line before the next call rotates it.
void write_log(std::string_view level, std::string_view message) {
  auto path = log_path();
  if (!path) return;
  std::lock_guard lk(g_log_mu);
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  // A missing file sets ec and skips the rotation.
  if (!ec && size > kLogRotateBytes) {
    auto rotated = *path;
    // Replaces ".log" by ".log.1", so vantle.log becomes vantle.log.1.
    rotated.replace_extension("log.1");
    // An older rotated file is replaced, so one earlier generation is kept. If the rename fails,
    // the line still goes to the old file.
    std::filesystem::rename(*path, rotated, ec);
  }
  int fd = os::open_append(*path);
  if (fd < 0) return;
  std::string line = format_log_line(local_time_now(), level, message);
  (void)os::write_all(fd, line);  // a failed log write is ignored
  os::close_file(fd);
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lk(g_sink_mu);
  std::swap(g_sink, sink);
  return sink;
}

void log_info(std::string_view message) {
  if (!to_sink("INFO", message)) write_log("INFO", message);
}

void log_error(std::string_view message) {
  if (to_sink("ERROR", message)) return;
  write_stderr_line(message);
  write_log("ERROR", message);
}

void log_warn(std::string_view message) {
  if (to_sink("WARN", message)) return;
  write_stderr_line(message);
  write_log("WARN", message);
}

void install_panic_hook() {
  static std::once_flag once;
  // A second installation would save on_terminate as its own predecessor, and it would then call
  // itself without end.
  std::call_once(once, [] {
    g_prev_terminate = std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
#ifdef _WIN32
      // The handler is reset to the default before it runs, as SA_RESETHAND does.
      g_prev_actions[i] = std::signal(kFatalSignals[i], on_fatal_signal);
#else
      struct sigaction sa {};
      sa.sa_handler = on_fatal_signal;
      sigemptyset(&sa.sa_mask);
      // SA_RESETHAND restores the default action on entry, so a second fault of the same kind
      // inside the handler ends the process. SA_NODEFER leaves the signal unblocked, so the raise
      // in the handler takes effect at once.
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigaction(kFatalSignals[i], &sa, &g_prev_actions[i]);
#endif
    }
    g_hook_installed.store(true);
  });
}

void panic(std::string_view message, std::source_location loc) {
  std::string where = fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column());
  std::string text = panic_text(where, message);
  // Before the hook is installed only standard error gets the report.
  if (g_hook_installed.load()) write_log("PANIC", text);
  write_stderr_line(text);
  // With the default action back, abort doesn't enter on_fatal_signal and write a second PANIC
  // line.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

// Taking and releasing g_log_mu is the wait: a writer holds it until its line is out.
void flush_log() {
  { std::lock_guard lk(g_log_mu); }
  std::fflush(stdout);
  std::fflush(stderr);
}

// Clears the path alone; the sink and installed handlers stay.
void reset_log_for_tests() {
  std::lock_guard lk(g_path_mu);
  g_path.reset();
}

}  // namespace vantle
