/*
 * Turns image bytes into a Base64 PNG whose sides both fit kMaxImageSide. prepare_image only loads
 * a file and passes its bytes to prepare_image_data, which decodes them with libpng's simplified
 * API, resizes if fitted_size asks for it, and encodes again. One png_image describes the pixels
 * throughout, so its format, width and height must match the buffer at every step.
 */
#include "ai/image.h"

#include <png.h>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#define STBIR_DEFAULT_FILTER_UPSAMPLE STBIR_FILTER_TRIANGLE
#include <stb/stb_image_resize.h>

namespace vantle::ai {

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h) {
  if (std::max(w, h) <= kMaxImageSide) return {w, h};
  // The smaller ratio keeps both sides within the limit: 3136 × 1000 gives 0.5, so 1568 × 500.
  double scale = std::min(double(kMaxImageSide) / w, double(kMaxImageSide) / h);
  auto side = [&](std::uint32_t v) {
    // A thin image could round to nothing: in 10000 × 2 the short side becomes 0.31, which is
    // raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * scale)));
  };
  return {side(w), side(h)};
}

std::string base64_standard(std::string_view bytes) {
  std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

std::expected<PreparedImage, ImageError> prepare_image(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(ImageError{true, std::strerror(errno)});
  std::stringstream ss;
  ss << in.rdbuf();
  return prepare_image_data(ss.str());
}

std::expected<PreparedImage, ImageError> prepare_image_data(std::string_view data) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
    return std::unexpected(ImageError{true, img.message});
  // Keep the channel layout (grey, grey + alpha, RGB, RGBA); palettes expand.
  img.format &= ~(PNG_FORMAT_FLAG_COLORMAP | PNG_FORMAT_FLAG_LINEAR);
  int channels = PNG_IMAGE_SAMPLE_CHANNELS(img.format);
  // The size macro reads img.format, so the flags must be cleared first; without LINEAR a sample
  // is one byte.
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
    std::string msg = img.message;
    png_image_free(&img);
    return std::unexpected(ImageError{true, msg});
  }
  auto [w, h] = fitted_size(img.width, img.height);
  if (w != img.width || h != img.height) {
    std::vector<unsigned char> out(std::size_t(w) * h * channels);
    // Naming the alpha channel makes stb weight colours by opacity, so transparent pixels do not
    // tint the edges.
    int alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) ? channels - 1 : STBIR_ALPHA_CHANNEL_NONE;
    if (!stbir_resize_uint8_generic(pixels.data(), int(img.width), int(img.height), 0, out.data(),
                                    int(w), int(h), 0, channels, alpha, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr))
      return std::unexpected(ImageError{false, "the image could not be resized"});
    pixels = std::move(out);
    img.width = w;
    img.height = h;
  }
  // The macro below encodes without a buffer just to learn the size; the second call writes the
  // bytes.
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(img, size, 0, pixels.data(), 0, nullptr))
    return std::unexpected(ImageError{false, img.message});
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&img, png.data(), &size, 0, pixels.data(), 0, nullptr))
    return std::unexpected(ImageError{false, img.message});
  png.resize(size);
  return PreparedImage{base64_standard(png), w, h};
}

}  // namespace vantle::ai
