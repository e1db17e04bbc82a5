#pragma once
// The release archive of this platform: a gzip-compressed tar of the
// program folder, all of it inside one top folder named "Vantle".
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace vantle::update {

inline constexpr std::string_view kArchiveTopFolder = "Vantle";

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t(2) << 30;  // all files together
  std::size_t max_entries = 10'000;
};

// Unpacks the archive into `dest`, which must not exist yet; what lay under
// "Vantle/" ends up directly in `dest`. Only regular files and folders are
// taken, with their permission bits (never set-id bits); an absolute path, a
// ".." part, a path outside the top folder, a link or device of any kind, a
// name seen twice, a damaged or cut-short archive, or anything past the
// limits refuses the whole archive. A refusal removes `dest` again.
Status unpack_release_archive(const std::filesystem::path& archive,
                              const std::filesystem::path& dest, const UnpackLimits& limits = {});

}  // namespace vantle::update
