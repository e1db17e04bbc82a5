#pragma once
// The screenshot attached to a question: decoded, shrunk to fit 1568 × 1568
// when larger, re-encoded as PNG and written as standard Base64.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace vantle::ai {

inline constexpr std::uint32_t kMaxImageSide = 1568;

// The size an image of w × h is sent at.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h);

struct PreparedImage {
  std::string base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Errors: the decoder's text (the caller wraps it) or the encoder's.
struct ImageError {
  bool decoding = true;
  std::string text;
};
std::expected<PreparedImage, ImageError> prepare_image(const std::filesystem::path& png);
std::expected<PreparedImage, ImageError> prepare_image_data(std::string_view png);

std::string base64_standard(std::string_view bytes);

}  // namespace vantle::ai
