#pragma once
// The small helpers through which the program hands work to the desktop:
// paths shown to users, opening with the default handler, starting programs
// without waiting for them, and the search-path lookup.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "util/result.h"

namespace vantle::projects {

// Windows form: "\\?\C:\x" -> "C:\x"; verbatim network paths and others unchanged.
std::string windows_display_path(std::string_view path);
// The text of a path as users and outside programs see it (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path);
// A path or address fit to hand to the system: no NUL character.
Status check_target_text(std::string_view text);
// Opens a path, folder, address or URI with the desktop's default handler.
Status shell_open(platform::Desktop* desktop, const std::string& target);
// Starts a program without a console and without waiting for it.
Status spawn_hidden(platform::Processes& procs, platform::SpawnSpec spec);
// Whether the search path holds the program.
bool find_on_path(platform::Processes& procs, const std::string& program);

}  // namespace vantle::projects
