// Walks a whisper model file before whisper.cpp sees it. The library reads past
// the end of a truncated file, trusts sizes from the header and aborts on some
// malformed values, so only a file whose whole structure checks out is loaded.
#pragma once

#include <expected>
#include <string>

#include "model_layout.h"

namespace vantle::voice {

// The header on success, else what is wrong with the file (for diagnostics only).
std::expected<ModelSizes, std::string> check_model_file(const std::string& path);

}  // namespace vantle::voice
