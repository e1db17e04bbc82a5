// The attached screenshot: sizes it is sent at, and a real PNG decoded,
// shrunk and re-encoded.
#include "ai/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "support/temp_dir.h"

using namespace vantle;
using namespace vantle::ai;

namespace {

// The ASSERT returns only from this helper, so after a failed write the test goes on and fails
// later, when the picture is prepared.
void write_png(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h,
               std::uint32_t format) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  // PNG_IMAGE_SIZE works from the width, height and format, so those are set first. Every byte is
  // 0x80, alpha included, which makes the RGBA picture half transparent.
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img), 0x80);
  ASSERT_TRUE(png_image_write_to_file(&img, p.string().c_str(), 0, px.data(), 0, nullptr));
}

png_image decode(const std::string& b64) {
  // Base64 text is longer than the bytes it carries, so a buffer of its length is large enough;
  // len holds the real count.
  std::vector<unsigned char> bin(b64.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, bin.data(), len));
  // Freeing drops libpng's read state but leaves width, height and format in the struct, so the
  // returned copy serves for header checks only.
  png_image_free(&img);
  return img;
}

}  // namespace

TEST(AiImage, FittedSizes) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(fitted_size(3136, 1000), P(1568, 500));
  // The longer side becomes 1568 and the other follows to the nearest pixel: 1568 × 1568 / 3000 =
  // 819.5, so 820.
  EXPECT_EQ(fitted_size(1568, 3000), P(820, 1568));
  EXPECT_EQ(fitted_size(4000, 3000), P(1568, 1176));
  EXPECT_EQ(fitted_size(1200, 800), P(1200, 800));
  // 10 × 1568 / 100000 is about 0.16, which would round to 0; a side is held at 1 or more.
  EXPECT_EQ(fitted_size(100000, 10), P(1568, 1));
}

TEST(AiImage, ShrinksAndKeepsTheChannelLayout) {
  test::TempDir dir;
  write_png(dir / "big.png", 3136, 1000, PNG_FORMAT_RGBA);
  auto big = prepare_image(dir / "big.png");
  ASSERT_TRUE(big) << big.error().text;
  auto info = decode(big->base64);
  EXPECT_EQ(info.width, 1568u);
  EXPECT_EQ(info.height, 500u);
  EXPECT_EQ(info.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  EXPECT_EQ(big->base64.size() % 4, 0u);

  write_png(dir / "small.png", 1200, 800, PNG_FORMAT_GRAY);
  auto small = prepare_image(dir / "small.png");
  ASSERT_TRUE(small);
  auto sinfo = decode(small->base64);
  EXPECT_EQ(sinfo.width, 1200u);
  // Equality of the whole format shows that gray is not widened to RGB on the way.
  EXPECT_EQ(sinfo.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));

  test::write_file(dir / "broken.png", "not a png");
  auto broken = prepare_image(dir / "broken.png");
  ASSERT_FALSE(broken);
  // The flag marks a file that was read but is not a picture.
  EXPECT_TRUE(broken.error().decoding);
  EXPECT_FALSE(prepare_image(dir / "missing.png"));
}
