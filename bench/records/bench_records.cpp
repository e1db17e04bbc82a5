// Times mutate_task on files of 100, 1,000 and 10,000 tasks and the load +
// normalisation of a 10,000-record file. Each figure stands beside its floor,
// measured in the same run: a bare write + fsync + rename of a file of the
// same size. Medians of several runs, with min and max.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "records/tasks.h"

using namespace vantle;
using namespace vantle::records;
namespace fs = std::filesystem;

namespace {

struct Stats {
  double median, min, max;
};

Stats measure(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    auto t0 = std::chrono::steady_clock::now();
    body();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

std::vector<Task> make_tasks(int n) {
  std::vector<Task> list(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Task& t = list[static_cast<std::size_t>(i)];
    t.text = "Task number " + std::to_string(i) + " with a few words of text";
    t.project = "project-" + std::to_string(i % 7);
    if (i % 3 == 0) t.due = 1'700'000'000'000 + i * 60'000LL;
    t.created = 1'690'000'000'000 + i;
    t.important = i % 5 == 0;
    if (i % 11 == 0) {
      t.kind = "meeting";
      t.duration = 30;
      t.remindBefore = 10;
    }
  }
  return list;
}

void bare_write(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".floor.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0) {
    std::perror("floor write");
    std::exit(1);
  }
  ::close(fd);
  ::rename(tmp.c_str(), target.c_str());
}

void print(const char* what, Stats s, Stats floor) {
  std::printf(
      "%-44s median %8.3f ms (min %8.3f, max %8.3f) | floor median %8.3f ms (min %8.3f, max %8.3f) "
      "| ratio %5.2f\n",
      what, s.median, s.min, s.max, floor.median, floor.min, floor.max, s.median / floor.median);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir =
      argc > 1 ? fs::path(argv[1])
               : fs::temp_directory_path() / ("vantle-bench-records-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int runs = 15;

  for (int n : {100, 1000, 10000}) {
    fs::path file = dir / ("tasks-" + std::to_string(n) + ".json");
    std::vector<Task> list = make_tasks(n);
    normalize_tasks(list);
    {
      std::lock_guard lk(record_store_lock());
      if (!save_tasks_file(file, list)) return 1;
    }
    const std::string id = list[static_cast<std::size_t>(n / 2)].meta.id;
    int k = 0;
    Stats edit = measure(runs, nullptr, [&] {
      Mutation<Task> m;
      m.kind = MutationKind::Update;
      m.id = id;
      m.patch = json{{"text", "edited " + std::to_string(k++)}};
      if (!mutate_task(file, m)) std::exit(1);
    });
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Stats floor = measure(runs, nullptr, [&] { bare_write(dir / "floor.json", text); });
    std::string label = "mutate_task, " + std::to_string(n) + " tasks (" +
                        std::to_string(text.size() / 1024) + " KiB)";
    print(label.c_str(), edit, floor);
  }

  // Load + normalise: 10,000 records without ids, hashes or clocks, so every
  // record gets all three and the file is written back.
  {
    const int n = 10000;
    fs::path file = dir / "tasks-raw.json";
    std::vector<Task> raw = make_tasks(n);
    std::string raw_text = format_record_file(kTaskCodec, raw);
    Stats load = measure(
        runs, [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << raw_text; },
        [&] {
          std::lock_guard lk(record_store_lock());
          auto r = load_tasks_file(file);
          if (!r || r->size() != static_cast<std::size_t>(n)) std::exit(1);
        });
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Stats floor = measure(runs, nullptr, [&] { bare_write(dir / "floor.json", text); });
    print("load + normalise, 10000 records (rewritten)", load, floor);
    Stats clean = measure(runs, nullptr, [&] {
      std::lock_guard lk(record_store_lock());
      if (!load_tasks_file(file)) std::exit(1);
    });
    print("load, 10000 records already normalised", clean, floor);
  }
  fs::remove_all(dir);
  return 0;
}
