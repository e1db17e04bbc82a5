// The drag preview and what drag_shot hands the desktop.
#include "shots/drag.h"

#include <gtest/gtest.h>

#include "shots_test_util.h"

using namespace vantle;
using namespace vantle::shots;

// Checks the preview picture first and then the whole drag_shot request that carries it. The
// preview is at most 220 wide and 400 high and is never enlarged: 1920 × 1080 gives 220 × 123
// (123.75 cut down), 1000 × 4000 would be 880 high and stops at 400, and 100 × 80 stays as it is.
TEST(DragPreview, SizeTable) {
  struct Case {
    std::uint32_t w, h;
    int pw, ph;
  };
  for (const auto& c :
       std::vector<Case>{{1920, 1080, 220, 123}, {1000, 4000, 220, 400}, {100, 80, 100, 80}}) {
    Image img = test::gradient(c.w, c.h);
    Preview p = drag_preview(img);
    EXPECT_EQ(p.width, c.pw) << c.w;
    EXPECT_EQ(p.height, c.ph) << c.w;
    EXPECT_EQ(p.bgra.size(), std::size_t(c.pw) * c.ph * 4);
  }
}

TEST(DragPreview, RoundedCornersAtNinetyTwoPercent) {
  Image img = test::gradient(100, 80);
  Preview p = drag_preview(img);
  auto px = [&](int x, int y) { return &p.bgra[(std::size_t(y) * p.width + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);      // outside the 12-px corner
  EXPECT_EQ(px(50, 40)[3], 234);  // 0.92 × 255
  // At 100 × 80 nothing is scaled, so preview and source share coordinates. The preview is BGRA
  // and the source RGBA, so red is index 2 there and 0 here.
  const std::uint8_t* s = &img.rgba[(40 * 100 + 50) * 4];
  EXPECT_EQ(px(50, 40)[2], std::uint8_t(s[0] * 0.92f));  // premultiplied red
  EXPECT_EQ(px(50, 40)[0], std::uint8_t(s[2] * 0.92f));
}

TEST(DragCommand, HandsTheFilePngBmpAndPreview) {
  test::ShotsFixture f;
  auto p = test::put_png(f.screens(), "d.png", test::gradient(300, 100));
  auto r = f.call("drag_shot", {{"path", p.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  auto reqs = f.host.fp.drag.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, (std::filesystem::canonical(f.screens()) / "d.png").string());
  EXPECT_EQ(reqs[0].png, test::read_file(p));
  EXPECT_EQ(decode_image(reqs[0].bmp).value().rgba, test::gradient(300, 100).rgba);
  EXPECT_EQ(reqs[0].preview_w, 220);

  // Undecodable: the file alone, no preview.
  auto bad = test::put_file(f.screens(), "bad.png", "nope");
  // The desktop's refusal comes back as the value false, not as an error.
  f.host.fp.drag.set_answer(false);
  EXPECT_EQ(f.call("drag_shot", {{"path", bad.string()}}).value(), false);
  reqs = f.host.fp.drag.requests();
  EXPECT_TRUE(reqs[1].png.empty());
  EXPECT_TRUE(reqs[1].preview.empty());
  // A path outside the folder is refused before the desktop is asked, so the request count stays
  // at 2.
  EXPECT_FALSE(f.call("drag_shot", {{"path", "/tmp/x.png"}}));
  EXPECT_EQ(f.host.fp.drag.requests().size(), 2u);
}
