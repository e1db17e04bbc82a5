#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

#include "platform/linux/engines.h"

namespace vantle::shell {
namespace {

// Region-capture tools that leave the picture on the clipboard, in the order tried.
const std::vector<std::vector<std::string>> kKnownTools = {
    {"flameshot", "gui", "--clipboard"},
    {"gnome-screenshot", "--area", "--clipboard"},
    {"xfce4-screenshooter", "--region", "--clipboard"},
    {"spectacle", "--region", "--background", "--copy-image", "--nonotify"},
};

}  // namespace

std::vector<std::string> capture_command_from(const char* configured) {
  std::vector<std::string> argv;
  if (!configured) return argv;
  std::istringstream in(configured);
  for (std::string word; in >> word;) argv.push_back(word);
  return argv;
}

Status CommandCapture::start() {
  std::vector<std::string> argv = capture_command_from(std::getenv("VANTLE_CAPTURE_COMMAND"));
  if (argv.empty()) {
    for (const auto& tool : kKnownTools)
      if (processes_.find_on_path(tool[0])) {
        argv = tool;
        break;
      }
  }
  if (argv.empty()) {
    std::string names;
    for (const auto& tool : kKnownTools) names += (names.empty() ? "" : ", ") + tool[0];
    return fail(
        fmt::format("no region-capture tool found ({}); set VANTLE_CAPTURE_COMMAND", names));
  }
  platform::SpawnSpec spec;
  spec.argv = argv;
  spec.mode = platform::SpawnMode::Detached;
  auto pid = processes_.spawn(spec);
  if (!pid) return fail(pid.error());
  return {};
}

}  // namespace vantle::shell
