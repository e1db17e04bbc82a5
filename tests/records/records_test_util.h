#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace vantle::test {

// Calls of the save hook so far in this process (the hook is installed once, by the first call).
int save_hook_calls();
// Names of the *.tmp files left in a folder.
std::vector<std::string> temp_files(const std::filesystem::path& dir);
json read_json_file(const std::filesystem::path& p);

}  // namespace vantle::test
