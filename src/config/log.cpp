/*
 * Passes log lines to a replaceable sink or, without one, to the program log or standard error.
 */
#include "config/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#if __has_include("app/log.h")
#include "app/log.h"
#define VANTLE_CONFIG_HAS_APP_LOG 1
#endif

namespace vantle::config {

namespace {
std::mutex g_mu;
LogSink g_sink;

void emit(std::string_view level, std::string_view message) {
  LogSink sink;
  {
    std::lock_guard lk(g_mu);
    // The copy lets the sink run outside the lock, so it may itself log or call set_log_sink
    // without deadlocking. A replaced sink can therefore still be finishing a call after
    // set_log_sink returns.
    sink = g_sink;
  }
  if (sink) {
    sink(level, message);
    return;
  }
#ifdef VANTLE_CONFIG_HAS_APP_LOG
  if (level == "INFO") app::write_log("INFO", std::string(message));
  else if (level == "WARN") app::log_warn(std::string(message));
  else app::log_error(std::string(message));
#else
  // No program log linked in: WARN and ERROR still reach standard error.
  if (level != "INFO") std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
#endif
}
}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lk(g_mu);
  std::swap(g_sink, sink);
  return sink;
}

void log_info(std::string_view message) { emit("INFO", message); }
void log_warn(std::string_view message) { emit("WARN", message); }
void log_error(std::string_view message) { emit("ERROR", message); }

}  // namespace vantle::config
