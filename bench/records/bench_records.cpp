// tasks.json at 100, 1,000 and 10,000 tasks, each figure beside its floor
// measured in the same run:
// - mutate_task (one update edit, answer included) beside a bare write +
//   fsync + rename of a file of the same bytes;
// - load + normalise of 10,000 records that have no ids, hashes or clocks
//   yet (so all three are given and the file is written back), and the
//   first load of an already normalised file (nothing in memory for it),
//   both beside reading the same bytes and parsing them with nlohmann alone.
// Medians of several runs, with min and max.
// Usage: bench_records [runs] [folder]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/measure.h"
#include "records/tasks.h"

using namespace vantle;
using namespace vantle::records;
using vantle::bench::measure;
using vantle::bench::print_beside_floor;
using vantle::bench::Stats;
namespace fs = std::filesystem;

namespace {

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

void fail_with(const char* what) {
  std::perror(what);
  std::exit(1);
}

void bare_write(const fs::path& target, const std::string& text) {
  fs::path tmp = target;
  tmp += ".floor.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0)
    fail_with("floor write");
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail_with("floor rename");
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the file with the same bytes: a new file, so nothing the program
// remembers of the old one applies.
void rewrite(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".new";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(tmp, p);
}

// The floor of a load: the bytes read and parsed by nlohmann, nothing else.
void nlohmann_floor(const fs::path& p, std::size_t expect) {
  auto doc = nlohmann::json::parse(read_bytes(p));
  if (doc.size() != expect) fail_with("floor parse");
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  fs::path dir =
      argc > 2 ? fs::path(argv[2])
               : fs::temp_directory_path() / ("vantle-bench-records-" + std::to_string(::getpid()));
  fs::create_directories(dir);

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
    std::string text = read_bytes(file);
    Stats floor = measure(runs, nullptr, [&] { bare_write(dir / "floor.json", text); });
    print_beside_floor("mutate_task, " + std::to_string(n) + " tasks (" +
                           std::to_string(text.size() / 1024) + " KiB)",
                       edit, floor);
  }

  {
    const int n = 10000;
    fs::path file = dir / "tasks-raw.json";
    const std::string raw_text = format_record_file(kTaskCodec, make_tasks(n));
    Stats load = measure(
        runs, [&] { rewrite(file, raw_text); },
        [&] {
          std::lock_guard lk(record_store_lock());
          auto r = load_tasks_file(file);
          if (!r || r->size() != static_cast<std::size_t>(n)) std::exit(1);
        });
    rewrite(file, raw_text);
    Stats floor = measure(runs, nullptr, [&] { nlohmann_floor(file, n); });
    print_beside_floor("load + normalise, 10000 new records", load, floor);

    // The file as normalised above, loaded as at start-up.
    {
      std::lock_guard lk(record_store_lock());
      if (!load_tasks_file(file)) return 1;
    }
    const std::string clean_text = read_bytes(file);
    Stats first = measure(
        runs, [&] { rewrite(file, clean_text); },
        [&] {
          std::lock_guard lk(record_store_lock());
          if (!load_tasks_file(file)) std::exit(1);
        });
    Stats clean_floor = measure(runs, nullptr, [&] { nlohmann_floor(file, n); });
    print_beside_floor("first load, 10000 normalised records (" +
                           std::to_string(clean_text.size() / 1024) + " KiB)",
                       first, clean_floor);
    Stats again = measure(runs, nullptr, [&] {
      std::lock_guard lk(record_store_lock());
      if (!load_tasks_file(file)) std::exit(1);
    });
    print_beside_floor("load again, file unchanged", again, clean_floor);
  }
  if (argc <= 2) fs::remove_all(dir);
  return 0;
}
