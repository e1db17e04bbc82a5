#pragma once
// Real git repositories and stand-in programs for the project tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/linux/processes.h"
#endif
#include "support/temp_dir.h"

namespace vantle::test {

// Runs git with a fixed identity and no user or system configuration.
std::string git(const std::filesystem::path& dir, std::vector<std::string> args);
// A repository with one commit; origin set when given.
void make_repo(const std::filesystem::path& dir,
               const std::optional<std::string>& origin = std::nullopt);
void touch(const std::filesystem::path& p, const std::string& text = "");
// An executable script.
void write_script(const std::filesystem::path& p, const std::string& body);
// Polls until the file exists (a started program writes it), up to `limit`.
bool wait_for_file(const std::filesystem::path& p,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
std::vector<std::string> read_lines(const std::filesystem::path& p);
// Sets a file's access and modification times, in seconds since 1970.
void set_mtime(const std::filesystem::path& p, std::int64_t seconds);

// Sets PATH (and other variables) for one test and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  void save(const std::string& name);
};

}  // namespace vantle::test
