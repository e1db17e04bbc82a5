#include "projects_test_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantle::test {
namespace fs = std::filesystem;

std::string git(const fs::path& dir, std::vector<std::string> args) {
#ifdef _WIN32
  // The Windows build runs under Wine, where no git is installed.
  (void)dir;
  (void)args;
  throw std::runtime_error("git is not run in the Windows build");
#else
  shell::PosixProcesses procs;
  platform::SpawnSpec spec;
  spec.argv = {"git", "-C", dir.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env_set = {{"GIT_AUTHOR_NAME", "T"},           {"GIT_AUTHOR_EMAIL", "t@example.com"},
                  {"GIT_COMMITTER_NAME", "T"},        {"GIT_COMMITTER_EMAIL", "t@example.com"},
                  {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto r = procs.run(spec, std::chrono::seconds(30));
  if (!r || r->exit_code != 0) throw std::runtime_error("git failed: " + (r ? r->err : r.error()));
  return r->out;
#endif
}

void make_repo(const fs::path& dir, const std::optional<std::string>& origin) {
  fs::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  touch(dir / "README", "x");
  git(dir, {"add", "README"});
  git(dir, {"commit", "-q", "-m", "first"});
  if (origin) git(dir, {"remote", "add", "origin", *origin});
}

void touch(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void write_script(const fs::path& p, const std::string& body) {
  touch(p, "#!/bin/sh\n" + body);
#ifndef _WIN32
  ::chmod(p.c_str(), 0755);
#endif
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
#ifdef _WIN32
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                             std::chrono::sys_seconds(std::chrono::seconds(seconds))));
#else
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + p.string());
#endif
}

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer finish
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void ScopedEnv::save(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
}
void ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}
void ScopedEnv::unset(const std::string& name) {
  save(name);
  ::unsetenv(name.c_str());
}
ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

}  // namespace vantle::test
