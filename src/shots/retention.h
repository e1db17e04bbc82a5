#pragma once
// Screenshot retention: unpinned PNG files older than `retentionHours` go to
// the trash, one pass at start and then every 600 s.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"

namespace vantle::shots {

// The files one pass would move, given the time now.
std::vector<std::filesystem::path> retention_candidates(const std::filesystem::path& folder,
                                                        const std::vector<std::string>& pinned,
                                                        std::uint64_t hours,
                                                        std::chrono::system_clock::time_point now);

// One pass; sends shots-changed when it moved something. Answers how many moved.
int retention_pass(host::Host& h, std::chrono::system_clock::time_point now);

// The plain thread: a pass at once, then every 600 s.
void run_retention_thread(host::Host& h);

}  // namespace vantle::shots
