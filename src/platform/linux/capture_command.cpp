/*
 * Starts an external region-capture tool. start() takes the command from the environment when
 * there is one, otherwise the first known tool found on the path, and spawns it detached. Success
 * means that the process was started, not that a picture has been taken.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

#include "platform/linux/engines.h"
#include "util/tr.h"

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

std::string missing_tool_hint() {
  std::string names;
  for (std::size_t i = 0; i < kKnownTools.size(); ++i) {
    // Four names come out as "a, b, c or d": only the last separator is the word.
    if (i) names += i + 1 == kKnownTools.size() ? tr(" или ", " or ") : ", ";
    names += kKnownTools[i][0];
  }
  return fmt::format(fmt::runtime(tr("установи {} (или задай команду в VANTLE_CAPTURE_COMMAND)",
                                     "install {} (or set a command in VANTLE_CAPTURE_COMMAND)")),
                     names);
}

std::vector<std::string> capture_command_from(const char* configured) {
  std::vector<std::string> argv;
  if (!configured) return argv;
  std::istringstream in(configured);
  // Splits at whitespace only. Quotes have no effect, so x "a b" gives three arguments.
  for (std::string word; in >> word;) argv.push_back(word);
  return argv;
}

Status CommandCapture::start() {
  std::vector<std::string> argv = capture_command_from(std::getenv("VANTLE_CAPTURE_COMMAND"));
  // An unset and a blank variable both give an empty list and lead to the known tools.
  if (argv.empty()) {
    for (const auto& tool : kKnownTools)
      if (processes_.find_on_path(tool[0])) {
        argv = tool;
        break;
      }
  }
  if (argv.empty()) return fail(missing_tool_hint());
  platform::SpawnSpec spec;
  spec.argv = argv;
  spec.mode = platform::SpawnMode::Detached;
  auto pid = processes_.spawn(spec);
  if (!pid) return fail(pid.error());
  return {};
}

}  // namespace vantle::shell
