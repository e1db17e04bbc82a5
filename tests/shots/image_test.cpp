// Decoding with bounds, encoders, the content hash and the grey conversion.
#include "shots/image.h"

#include <gtest/gtest.h>

#include "shots_test_util.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::shots;

TEST(Image, PngAndBmpCarryTheSamePixels) {
  Image img = test::gradient(37, 11);
  auto png = decode_png(test::png_bytes(img));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->rgba, img.rgba);
  auto bmp = decode_image(encode_bmp(img));
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(bmp->width, 37u);
  EXPECT_EQ(bmp->rgba, img.rgba);  // alpha is 255 in both
}

TEST(Image, DamagedAndOversizedPicturesAnswerClearTexts) {
  set_english(true);
  std::string png = test::png_bytes(test::gradient(20, 20));
  std::string cut = png.substr(0, png.size() / 2);
  auto r = decode_png(cut);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Damaged image: ")) << r.error();
  EXPECT_FALSE(decode_png("not a png at all"));
  EXPECT_FALSE(decode_image("GIF89a"));

  // A header that claims 100000 × 100000 is refused before any pixel is decoded.
  std::string huge = png;
  auto put_be = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) huge[at + i] = char(v >> (24 - 8 * i));
  };
  put_be(16, 100000);
  put_be(20, 100000);
  std::uint32_t crc = 0xffffffffu;  // the header's CRC, so only the size is wrong
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= std::uint8_t(huge[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put_be(29, ~crc);
  auto big = decode_png(huge);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("too large"), std::string::npos) << big.error();

  // A BMP whose rows run past its end.
  std::string bmp = encode_bmp(test::gradient(8, 8));
  EXPECT_FALSE(decode_bmp(bmp.substr(0, 100)));
}

TEST(Image, ContentHashFollowsSizeAndEveryPixel) {
  Image a = test::gradient(16, 9);
  Image b = a;
  EXPECT_EQ(content_hash(a), content_hash(b));
  b.rgba[100] ^= 1;
  EXPECT_NE(content_hash(a), content_hash(b));
  Image c = a;
  c.width = 9, c.height = 16;  // same bytes, other shape
  EXPECT_NE(content_hash(a), content_hash(c));
}

TEST(Image, GreyUsesLuminanceWeights) {
  Image img;
  img.width = 4, img.height = 1;
  img.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 200, 200, 200, 255};
  Grey g = to_grey(img);
  EXPECT_EQ(g.px, (std::vector<std::uint8_t>{54, 182, 18, 200}));
}
