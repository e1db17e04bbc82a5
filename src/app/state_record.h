/*
 * Plain data that state_file.cpp reads and writes whole; the defaults here stand in for missing
 * keys and for unreadable files.
 */
#pragma once
// The State record kept in state.json.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantle::app {

struct State {
  std::vector<std::string> pinnedShots;
  std::vector<std::string> pinnedProjects;
  std::vector<std::string> clonedProjects;
  std::map<std::string, std::int64_t> recentProjects;
  double vantleX = 0.5;
  std::map<std::string, std::int64_t> reminded;
  std::string deviceId;
};

}  // namespace vantle::app
