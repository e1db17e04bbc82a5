#pragma once
// Where this subsystem's log lines go. By default they go to the program's
// log; tests install a sink to see them.
#include <functional>
#include <string_view>

namespace vantle::config {

using LogSink = std::function<void(std::string_view level, std::string_view message)>;

// Replaces the sink (empty function = the program's log). Returns the old one.
LogSink set_log_sink(LogSink sink);

void log_info(std::string_view message);   // file only
void log_warn(std::string_view message);   // stderr, then file
void log_error(std::string_view message);  // stderr, then file

}  // namespace vantle::config
