// Writes tasks.json over and over until it is killed: every version holds
// 300 tasks whose texts all name that version. Usage: <file> <first version>
#include <cstdio>
#include <mutex>
#include <string>

#include "records/tasks.h"

int main(int argc, char** argv) {
  using namespace vantle::records;
  if (argc < 3) return 2;
  const std::filesystem::path file = argv[1];
  const long first = std::stol(argv[2]);
  for (long version = first;; ++version) {
    std::vector<Task> list(300);
    for (std::size_t i = 0; i < list.size(); ++i) {
      list[i].meta.id = "t" + std::to_string(i);
      list[i].meta.updated = version + 1;
      list[i].text = "version " + std::to_string(version) + " " + std::string(i % 50, 'x');
    }
    std::lock_guard lk(record_store_lock());
    if (!save_tasks_file(file, list)) return 1;
    if (version == first) std::fputs("ready\n", stdout), std::fflush(stdout);
  }
}
