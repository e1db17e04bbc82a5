#include "util/path_search.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> search_path_value(std::string_view program,
                                             std::string_view path_value) {
  if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = path_value;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry ("a::b", a leading or trailing ':', "bin")
    // would otherwise run whatever lies in the current folder under a
    // well-known name.
    if (!dir.empty() && dir.front() == '/') {
      std::string cand = std::string(dir) + "/" + std::string(program);
      if (is_executable_file(cand)) return cand;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace vantle
