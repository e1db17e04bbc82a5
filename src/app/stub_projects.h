#pragma once
// Stand-in for the code-projects subsystem's small OS helpers and editor
// detection, until that subsystem lands.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/result.h"

namespace vantle::app {

struct Editor {
  std::string name;
  std::string path;
  bool light = false;  // lightweight editor (not a full IDE)
};

// Installed editors in the order of the known-editor table.
std::vector<Editor> detect_editors(platform::Processes& procs);
// "auto" or empty: the first detected; a path: that program; a name: found on PATH.
Result<Editor> resolve_editor(platform::Processes& procs, const std::string& setting);
Status open_in_code_editor(platform::Processes& procs, const Editor& editor, const std::string& path);
// The desktop's default handler for a file, folder or address.
Status shell_open(platform::Desktop& desktop, const std::string& target);

}  // namespace vantle::app
