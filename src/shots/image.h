#pragma once
// Pictures as the screenshots code handles them: decoding with bounds, PNG
// and BMP encoding, the content hash, grey conversion and resizing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vantle::shots {

// 8-bit RGBA, rows from the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// One byte a pixel, rows from the top.
struct Grey {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> px;
};

// Bounds checked before any pixel is decoded.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192ull;

Result<Image> decode_png(std::string_view bytes);
// Uncompressed 24/32-bit BMP files (what desktop clipboards hand out).
Result<Image> decode_bmp(std::string_view bytes);
// By content: PNG or BMP.
Result<Image> decode_image(std::string_view bytes);

Result<std::string> encode_png(const Image& img);
// PNG written to `path` (created or truncated) through an 8 KiB buffer.
Status write_png_file(const std::filesystem::path& path, const Image& img);
// A BMP file: 40-byte header, rows bottom-up, blue, green, red, 255.
std::string encode_bmp(const Image& img);

// Width and height from a PNG header (the first 24 bytes), when it is one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::filesystem::path& path);

// SipHash-1-3 (zero keys) over width, height, byte count and the pixels.
std::uint64_t content_hash(const Image& img);

// Luminance 0.2126 R + 0.7152 G + 0.0722 B, alpha dropped.
Grey to_grey(const Image& img);
Grey resize_catmull_rom(const Grey& g, int width, int height);
// The same pixels as above, the output rows shared out among `threads`
// threads; every value then goes through `lut` when one is given.
Grey resize_catmull_rom(const Grey& g, int width, int height, int threads,
                        const std::uint8_t* lut = nullptr);

// Rows [0, rows) cut into at most `bands` runs of consecutive rows, each run
// given to `fn(band, first, end)` on a thread of its own (band 0 on the caller's).
void in_row_bands(int rows, int bands, const std::function<void(int, int, int)>& fn);
// Area-averaging reduction of an RGBA picture.
Image resize_area(const Image& img, int width, int height);

}  // namespace vantle::shots
