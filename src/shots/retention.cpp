/*
 * Moves old screenshots to the trash. A detached thread runs a pass, sleeps and repeats; each pass
 * reads the settings and pins again, collects the files older than the cutoff and moves them one
 * by one. Ages are compared in 100-ns ticks since 1601, and arithmetic that would overflow results
 * in no file being moved.
 */
#include "shots/retention.h"

#include <limits>
#include <optional>
#include <thread>

#include "config/config.h"
#include "shots/folder.h"
#include "util/os.h"
#include "util/os_fs.h"

namespace vantle::shots {
namespace fs = std::filesystem;
namespace {

// 100-ns ticks between 1601 and 1970.
constexpr std::int64_t kEpochTicks = 116444736000000000;

// One second and 500 ns after the start of 1970 gives 10000000 + 5 + kEpochTicks. An overflow at
// any step answers nothing.
std::optional<std::int64_t> ticks_since_1601(std::int64_t sec, std::int64_t nsec) {
  std::int64_t t;
  if (__builtin_mul_overflow(sec, std::int64_t(10000000), &t)) return std::nullopt;
  if (__builtin_add_overflow(t, nsec / 100, &t)) return std::nullopt;
  if (__builtin_add_overflow(t, kEpochTicks, &t)) return std::nullopt;
  return t;
}

}  // namespace

std::vector<fs::path> retention_candidates(const fs::path& folder,
                                           const std::vector<std::string>& pinned,
                                           std::uint64_t hours,
                                           std::chrono::system_clock::time_point now) {
  std::vector<fs::path> out;
  // Zero hours switches retention off, rather than making every file too old.
  if (hours == 0) return out;
  std::uint64_t span;
  // 24 hours make 864000000000 ticks. The span must also fit a signed number for the subtraction
  // below.
  if (__builtin_mul_overflow(hours, std::uint64_t(3600) * 10000000u, &span)) return out;
  if (span > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return out;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  auto now_ticks = ticks_since_1601(ns / 1000000000, ns % 1000000000);
  if (!now_ticks) return out;
  std::int64_t cutoff;
  // A cutoff before 1601 leaves nothing to compare with, so no file is chosen.
  if (__builtin_sub_overflow(*now_ticks, std::int64_t(span), &cutoff) || cutoff < 0) return out;

  os::list_dir(folder, [&](std::string_view name, os::FileKind kind) {
    if (kind == os::FileKind::Directory || kind == os::FileKind::Link) return true;
    const fs::path p = folder / os::path_from_utf8(name);
    if (!shot_png_matches(p)) return true;
    // Pins are bare file names, as pin_shot stores them, so the entry name is compared and not the
    // path.
    if (std::find(pinned.begin(), pinned.end(), name) != pinned.end()) return true;
    auto st = os::file_stamp(p);
    if (!st) return true;
    // Whole seconds rounded down, as the system's own time stamps split them.
    std::int64_t sec = st->mtime_ns / 1000000000, nsec = st->mtime_ns % 1000000000;
    // C++ division rounds toward zero. A time of -1 ns splits into 0 s and -1 ns, and this makes
    // it -1 s and 999999999 ns.
    if (nsec < 0) sec -= 1, nsec += 1000000000;
    auto t = ticks_since_1601(sec, nsec);
    // Strictly older: a file exactly at the cutoff stays, as does one whose time does not convert.
    if (t && *t < cutoff) out.push_back(p);
    return true;
  });
  return out;
}

int retention_pass(host::Host& h, std::chrono::system_clock::time_point now) {
  const std::uint64_t hours = h.config().retentionHours;
  if (hours == 0) return 0;
  auto files = retention_candidates(h.paths().screens_dir, h.pinned_shots(), hours, now);
  auto* desktop = h.platform().desktop;
  if (files.empty() || !desktop) return 0;
  int moved = 0;
  // A file that cannot be moved is just not counted; it stays in the folder and is a candidate
  // again in the next pass.
  for (const auto& f : files)
    if (desktop->move_to_trash(os::path_to_utf8(f))) ++moved;
  if (moved > 0) h.emit("shots-changed", nullptr);
  return moved;
}

// The loop has no exit and the thread is never joined, so the host must outlive it. Call this
// once, or passes will run side by side. The 600 s count from the end of a pass.
void run_retention_thread(host::Host& h) {
  std::thread([&h] {
    for (;;) {
      retention_pass(h, std::chrono::system_clock::now());
      std::this_thread::sleep_for(std::chrono::seconds(600));
    }
  }).detach();
}

}  // namespace vantle::shots
