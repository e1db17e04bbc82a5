// Decoding with bounds, encoders, the content hash and the grey conversion.
#include "shots/image.h"

#include <gtest/gtest.h>

#include <algorithm>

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

namespace {

// Noise over a gradient: values land on every rounding edge of the filter.
Grey noisy_grey(int w, int h, unsigned seed) {
  Grey g;
  g.width = w, g.height = h;
  g.px.resize(std::size_t(w) * std::size_t(h));
  std::uint32_t r = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      r = r * 1664525u + 1013904223u;
      int v = (x * 255) / std::max(w - 1, 1) + int(r >> 27) - 16;
      if ((r >> 8) % 7 == 0) v = int(r >> 24);  // sharp edges, as text has
      g.px[std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint8_t(std::clamp(v, 0, 255));
    }
  return g;
}

}  // namespace

TEST(Image, BandedResizeGivesTheWholeCallsPixels) {
  struct Case {
    int w, h, ow, oh;
  };
  const std::vector<Case> cases = {
      {37, 23, 111, 69},      // enlarged three times
      {640, 361, 1333, 752},  // a screenshot-like 2.08 enlargement, odd height
      {101, 7, 250, 17},      // fewer rows than bands
      {1, 50, 1, 150},        // one column: the width is not resized
      {333, 211, 160, 101},   // reduced
      {901, 677, 450, 338},   // reduced by an odd factor
      {50, 40, 120, 20},      // wider and lower at once
      {40, 300, 20, 640},     // narrower and taller at once
  };
  std::uint8_t lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = std::uint8_t(255 - i / 2);
  for (const auto& c : cases) {
    Grey in = noisy_grey(c.w, c.h, unsigned(c.w * 31 + c.h));
    Grey whole = resize_catmull_rom(in, c.ow, c.oh);
    Grey mapped = whole;
    for (auto& v : mapped.px) v = lut[v];
    for (int threads : {1, 2, 3, 7}) {
      Grey banded = resize_catmull_rom(in, c.ow, c.oh, threads);
      EXPECT_EQ(banded.width, c.ow);
      EXPECT_EQ(banded.height, c.oh);
      EXPECT_TRUE(banded.px == whole.px)
          << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh << " on " << threads << " threads";
      EXPECT_TRUE(resize_catmull_rom(in, c.ow, c.oh, threads, lut).px == mapped.px)
          << c.w << "x" << c.h << " with a table, " << threads << " threads";
    }
  }
}

TEST(Image, RowBandsCoverEveryRowOnce) {
  for (int rows : {0, 1, 5, 16, 1001})
    for (int bands : {1, 3, 8}) {
      std::vector<int> seen(std::size_t(rows), 0);
      in_row_bands(rows, bands, [&](int, int y0, int y1) {
        for (int y = y0; y < y1; ++y) ++seen[std::size_t(y)];  // bands never share a row
      });
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), rows) << rows << " rows, " << bands;
    }
}
