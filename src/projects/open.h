#pragma once
// Opening a listed project in the code editor, the file manager or a terminal.
#include <string>

#include "host/host.h"
#include "projects/cache.h"
#include "util/result.h"

namespace vantle::projects {

// Terminal emulators tried in order when opening a project in a terminal.
extern const std::vector<std::string> TERMINALS;

// Answers the place it opened in ("VS Code", "Explorer", "the terminal").
// The opening time is recorded only after a successful start.
Result<std::string> open_project(host::Host& h, ProjectCache& cache, const std::string& path,
                                 const std::string& how);

}  // namespace vantle::projects
