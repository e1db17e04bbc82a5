#pragma once
// A program's process tree as /proc shows it: the program (or a floor)
// with the web and network processes it started.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace vantle::bench {

// The root and every process below it.
inline std::set<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t pp = 0;
    rest >> state >> pp;
    parent[std::stoi(name)] = pp;
  }
  std::set<pid_t> out{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto& [p, pp] : parent)
      if (out.count(pp) && !out.count(p)) grew = out.insert(p).second || grew;
  }
  return out;
}

enum ProcessKind { kMainProcess = 0, kWebProcess = 1, kNetworkProcess = 2 };
inline const char* const kProcessKindNames[3] = {"main process", "web process", "network process"};

// Which of the three processes: the program (or the floor) itself, the web
// process, the network process.
inline ProcessKind process_kind(const std::filesystem::path& dir) {
  std::ifstream in(dir / "comm");
  std::string comm;
  std::getline(in, comm);
  if (comm.find("WebProcess") != std::string::npos || comm.find("WebKitWebProces") == 0)
    return kWebProcess;
  if (comm.find("Network") != std::string::npos) return kNetworkProcess;
  return kMainProcess;
}

// CPU time (user + system) a process has used so far, in seconds; 0 when gone.
inline double cpu_seconds(pid_t p) {
  std::ifstream st("/proc/" + std::to_string(p) + "/stat");
  std::string line;
  std::getline(st, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline long field_kib(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

struct Memory {
  // Anonymous memory is the process's own: unlike PSS it does not move with
  // what other programs on the machine map of the same libraries.
  double rss_mib = 0, pss_mib = 0, anon_mib = 0;
  double pss_by_kind[3] = {0, 0, 0};
  int processes = 0;
};

inline Memory memory_of(pid_t root) {
  Memory m;
  for (pid_t p : process_tree(root)) {
    std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(p);
    double pss = double(field_kib(dir / "smaps_rollup", "Pss:")) / 1024.0;
    m.rss_mib += double(field_kib(dir / "status", "VmRSS:")) / 1024.0;
    m.pss_mib += pss;
    m.anon_mib += double(field_kib(dir / "smaps_rollup", "Pss_Anon:")) / 1024.0;
    m.pss_by_kind[process_kind(dir)] += pss;
    ++m.processes;
  }
  return m;
}

}  // namespace vantle::bench
