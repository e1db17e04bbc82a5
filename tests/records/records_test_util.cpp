/*
 * Test helpers that count successful record saves through the save hook and inspect the files a
 * save leaves.
 */
#include "records_test_util.h"

#include <atomic>

#include "records/store.h"
#include "support/temp_dir.h"

namespace vantle::test {

namespace {
std::atomic<int> g_hook_calls{0};
}

int save_hook_calls() {
  // A static initialiser runs once, so later calls just read the counter. Call this before the
  // first save to be counted; saves made earlier are missed.
  static bool installed = [] {
    records::install_save_hook([] { ++g_hook_calls; });
    return true;
  }();
  (void)installed;
  return g_hook_calls.load();
}

std::vector<std::string> temp_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
  return out;
}

json read_json_file(const std::filesystem::path& p) {
  return json::parse(read_file(p));
}

}  // namespace vantle::test
