#pragma once
// The screenshots folder: the Shot record, the path check every command
// taking a screenshot path goes through, and the folder listing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle::shots {

struct Shot {
  std::string path;
  std::string name;
  std::int64_t created = 0;  // last write, ms since 1970 (0 when earlier)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  bool pinned = false;
};

ordered_json shot_json(const Shot& s);

// "Choose a PNG file from the screenshots folder"
std::string choose_text();

// The extension is "png" in any ASCII letter case.
bool shot_png_matches(const std::filesystem::path& p);

std::optional<Shot> shot_from_path(const std::filesystem::path& p,
                                   const std::vector<std::string>& pinned);

// Newest first; an unreadable folder lists as empty.
std::vector<Shot> list_shots(const std::filesystem::path& folder,
                             const std::vector<std::string>& pinned);

// A screenshot file found by resolve_shot_path and opened once: callers read
// it through `fd`, never by its name again.
class ResolvedShot {
 public:
  ResolvedShot(std::filesystem::path p, std::string name, int fd)
      : path_(std::move(p)), name_(std::move(name)), fd_(fd) {}
  ResolvedShot(ResolvedShot&& o) noexcept
      : path_(std::move(o.path_)), name_(std::move(o.name_)), fd_(o.fd_) {
    o.fd_ = -1;
  }
  ResolvedShot& operator=(ResolvedShot&&) = delete;
  ~ResolvedShot();
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  int fd() const { return fd_; }
  // The file's bytes (bounded), read through the open descriptor.
  Result<std::string> read() const;
  // Still the same file under its name (for work that must go by name: trash, reveal).
  bool still_named() const;

 private:
  std::filesystem::path path_;
  std::string name_;
  int fd_ = -1;
};

// Only a PNG file directly in `folder`: no links, no folders, no ":" in the name.
Result<ResolvedShot> resolve_shot_path(const std::filesystem::path& folder,
                                       const std::string& given);

}  // namespace vantle::shots
