// Preparing the picture, choosing engines, merging, ordering and filtering lines.
#include "shots/ocr.h"

#include <gtest/gtest.h>

#include "platform/words.h"
#include "shots_test_util.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::shots;

namespace {

// The colour bytes all hold v and alpha is set back to 255, so the mean brightness is v itself and
// one pixel speaks for the whole prepared picture.
Image flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  Image img;
  img.width = w, img.height = h;
  img.rgba.assign(std::size_t(w) * h * 4, v);
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

// The default 100 by 20 box lets tests that care only about position leave the size out.
OcrLine line(std::string t, float x, float y, float w = 100, float h = 20) {
  return OcrLine{std::move(t), x, y, w, h};
}

std::vector<std::string> texts(const std::vector<OcrLine>& v) {
  std::vector<std::string> out;
  for (const auto& l : v) out.push_back(l.text);
  return out;
}

}  // namespace

// The scale is the smaller of the engine's limit and the side cap, divided by the longest side,
// and never above 3. For 1600x400 that is 4000 / 1600 = 2.5, giving 4000x1000; for 400x100 the
// ratio of 10 is cut to 3.
TEST(OcrPrepare, ScaleTable) {
  struct Case {
    std::uint32_t w, h;
    int max;
    int ow, oh;
    bool contrast;
  };
  const std::vector<Case> cases = {
      {400, 100, 10000, 1200, 300, true},      // enlarged three times
      {4000, 1000, 10000, 4000, 1000, false},  // s = 1
      {8000, 2000, 10000, 4000, 1000, false},  // reduced
      {1600, 400, 10000, 4000, 1000, true},    // s = 2.5
      {1000, 500, 800, 800, 400, false},       // the engine's own limit
  };
  for (const auto& c : cases) {
    // Grey 200 shows the contrast step: ((200/255 - .5) * 1.69 + .5) * 255 = 250.
    auto p = prepare_for_ocr(flat(c.w, c.h, 200), c.max);
    EXPECT_EQ(p.grey.width, c.ow) << c.w;
    EXPECT_EQ(p.grey.height, c.oh) << c.w;
    // Contrast belongs to enlarging only: at s = 1 or below the grey of 200 must come through
    // untouched.
    EXPECT_EQ(p.grey.px[0], c.contrast ? 250 : 200) << c.w;
  }
}

// A mean below 128 counts as dark, so 60 turns into 255 - 60 = 195 while exactly 128 stays. The
// 4000 width equals the limit, which keeps s at 1 and leaves resizing and contrast out of the
// expected values.
TEST(OcrPrepare, DarkPicturesAreInverted) {
  auto dark = prepare_for_ocr(flat(4000, 10, 60), 4000);
  EXPECT_TRUE(dark.inverted);
  EXPECT_EQ(dark.grey.px[0], 195);
  auto mid = prepare_for_ocr(flat(4000, 10, 128), 4000);
  EXPECT_FALSE(mid.inverted);
  EXPECT_EQ(mid.grey.px[0], 128);
}

TEST(OcrEngines, FirstTwoSupportedTagsElseTheUserLanguageElseTheText) {
  set_english(true);
  test::FakeOcr ocr;
  test::FakeDesktop desk;
  EXPECT_EQ(choose_ocr_engines(ocr, &desk).value(), (std::vector<std::string>{"ru", "en-US"}));
  ocr.set_languages({"en-US", "en"});
  EXPECT_EQ(choose_ocr_engines(ocr, &desk).value(), (std::vector<std::string>{"en-US", "en"}));
  // With "de" the only engine on offer, the desktop language has to supply the match.
  ocr.set_languages({"de"});
  desk.set_language("de");
  EXPECT_EQ(choose_ocr_engines(ocr, &desk).value(), (std::vector<std::string>{"de"}));
  ocr.set_languages({});
  EXPECT_TRUE(choose_ocr_engines(ocr, &desk)
                  .error()
                  .starts_with(platform::word(platform::Word::OcrNoLanguage)));
}

// An engine's failure fails the whole recognition, even when the other one has read its lines.
// Once both succeed, their lines are merged and joined with a newline in reading order.
TEST(OcrEngines, BothEnginesReadAndTheFirstErrorInEngineOrderWins) {
  test::FakeOcr ocr;
  Image img = flat(40, 20, 255);
  ocr.set_lines("ru", fail("ru broke"));
  ocr.set_lines("en-US", fail("en broke"));
  EXPECT_EQ(recognize_image_text(ocr, nullptr, img).error(), "ru broke");
  ocr.set_lines("ru", std::vector<OcrLine>{OcrLine{"Привет", 0, 0, 100, 20}});
  EXPECT_EQ(recognize_image_text(ocr, nullptr, img).error(), "en broke");
  ocr.set_lines("en-US", std::vector<OcrLine>{OcrLine{"Hello", 0, 40, 100, 20}});
  EXPECT_EQ(recognize_image_text(ocr, nullptr, img).value(), "Привет\nHello");
  // Every engine saw the same prepared picture.
  auto calls = ocr.calls();
  // Three recognitions times two engines: the second engine is asked even when the first has
  // failed.
  ASSERT_EQ(calls.size(), 6u);
  for (const auto& c : calls) EXPECT_EQ(c.grey, calls[0].grey);
}

// Where two boxes match, one reading survives: the Cyrillic line beats "Npuвет", while "Hello" and
// "1234" come from the second list. Lines without a partner are kept from both lists.
TEST(OcrMerge, EachLineKeepsTheReadingOfItsAlphabet) {
  std::vector<OcrLine> ru = {line("Привет мир", 10, 10), line("Hcllo", 10, 50),
                             line("1 2 3 4", 10, 90), line("только ru", 10, 130)};
  std::vector<OcrLine> en = {line("Npuвет", 11, 11), line("Hello", 10, 51), line("1234", 10, 90),
                             line("only en", 300, 10)};
  auto out = merge_ocr_lines(ru, en);
  // "only en" comes second because its box starts at the same height as the first line, further to
  // the right.
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"Привет мир", "only en", "Hello", "1234", "только ru"}));
  EXPECT_EQ(out[2].y, 51);  // the English line keeps the English box
}

// "first" spans 0 to 20. "B-near" (2 to 22) shares 18 of those units and "B-far" (5 to 45) shares
// 15, so "B-near" is taken. "B-far" also shares 15 units with "second" (30 to 50) and is matched
// there, which is why neither line of A is left over.
TEST(OcrMerge, OnlyTheBestOverlapMatchesAndTheOtherStaysAvailable) {
  std::vector<OcrLine> a = {line("first", 0, 0, 100, 20), line("second", 0, 30, 100, 20)};
  // Both overlap "first" by more than half; the closer one wins, the other
  // later matches "second" (it overlaps it too).
  std::vector<OcrLine> b = {line("B-near", 0, 2, 100, 20), line("B-far", 0, 5, 100, 40)};
  auto out = merge_ocr_lines(a, b);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"B-near", "B-far"}));
  // Equal overlaps: the later line of B wins.
  auto tie = merge_ocr_lines({line("a", 0, 0)}, {line("b1", 0, 0), line("b2", 0, 0)});
  // The loser of the tie is not dropped: "b1" remains as an unmatched line and follows the winner.
  EXPECT_EQ(texts(tie), (std::vector<std::string>{"b2", "b1"}));
}

// A row tolerates a small difference in height: "right" sits 5 units lower than "left" but still
// belongs to its row, so x decides between them. "below", at 40, starts a new row.
TEST(OcrOrder, RowsLeftToRightElseTopToBottom) {
  std::vector<OcrLine> v = {line("right", 200, 5), line("below", 0, 40), line("left", 0, 0)};
  sort_reading_order(v);
  EXPECT_EQ(texts(v), (std::vector<std::string>{"left", "right", "below"}));
  // Long lists go through the merge sort with the same answer as insertion.
  std::vector<OcrLine> many;
  // Built in exactly reversed order. Tops are 30 apart and boxes 20 high, so no two lines share a
  // row and y alone decides.
  for (int i = 0; i < 50; ++i) many.push_back(line(std::to_string(49 - i), 0, float(49 - i) * 30));
  sort_reading_order(many);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(many[i].text, std::to_string(i));
}

// Spaces around a line are ignored when judging it but kept in the result: " x " goes, while " 5 "
// stays as written. "ж" takes two bytes in UTF-8 and must still count as one letter. Blank lines
// are not this filter's business.
TEST(OcrFilter, LoneLettersGoDigitsStay) {
  std::vector<OcrLine> v = {line("x", 0, 0),   line("7", 0, 0), line(" x ", 0, 0), line("ab", 0, 0),
                            line("   ", 0, 0), line("ж", 0, 0), line(" 5 ", 0, 0)};
  EXPECT_EQ(filter_ocr_lines(v), (std::vector<std::string>{"7", "ab", "   ", " 5 "}));
}

TEST(OcrCommand, RecognisesCopiesAndLeavesTheClipboardForBlankText) {
  set_english(true);
  test::ShotsFixture f;
  auto p = test::put_png(f.screens(), "t.png", flat(400, 100, 255));
  f.host.fp.ocr.set_lines("ru", std::vector<OcrLine>{line("Привет", 0, 0)});
  // The lone "q" is filtered out, so it reaches neither the answer nor the clipboard.
  f.host.fp.ocr.set_lines("en-US", std::vector<OcrLine>{line("Hello", 0, 100), line("q", 0, 200)});
  auto r = f.call("ocr_shot", {{"path", p.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Привет\nHello");
  EXPECT_EQ(f.desktop().clipboard_text().value(), "Привет\nHello");
  auto calls = f.host.fp.ocr.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].width, 1200);  // enlarged three times before the engines see it

  // A known value goes in first, so that a write of blank text would show. The blank line passes
  // the filter and is still returned to the caller.
  f.desktop().set_clipboard_text("keep");
  f.host.fp.ocr.set_lines("ru", std::vector<OcrLine>{});
  f.host.fp.ocr.set_lines("en-US", std::vector<OcrLine>{line("  ", 0, 0)});
  r = f.call("ocr_shot", {{"path", p.string()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "  ");
  EXPECT_EQ(f.desktop().clipboard_text().value(), "keep");

  // The file has a PNG name and a PNG beginning but no picture behind it, so it gets past the path
  // check and fails in decoding.
  test::put_file(f.screens(), "bad.png", "\x89PNG\r\n\x1a\n....");
  r = f.call("ocr_shot", {{"path", (f.screens() / "bad.png").string()}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not open the image: ")) << r.error();
  // The name ends in .png, so it is the folder that gets this path refused.
  EXPECT_EQ(f.call("ocr_shot", {{"path", "/etc/passwd.png"}}).error(),
            "Choose a PNG file from the screenshots folder");
}

namespace {

// The preparation done the plain way, one step after another on one thread.
Grey prepared_plainly(const Image& img, int max_side) {
  // The order matters for equal pixels: inversion comes before resizing, and contrast after it.
  Grey g = to_grey(img);
  std::uint64_t sum = 0;
  for (auto v : g.px) sum += v;
  // The mean is a whole-number division, so 127.9 counts as 127 and inverts. The check for an
  // empty picture prevents a division by zero.
  if (!g.px.empty() && sum / g.px.size() < 128)
    for (auto& v : g.px) v = std::uint8_t(255 - v);
  const int m = std::min(max_side, kOcrSideCap);
  const double s = std::min(double(m) / double(std::max({g.width, g.height, 1})), 3.0);
  // Sizes are cut down to whole pixels and held between 1 and m, so a very thin picture keeps at
  // least one row or column. 640x361 at s = 3 becomes 1920x1083.
  if (s != 1.0)
    g = resize_catmull_rom(g, std::clamp(int(g.width * s), 1, m),
                           std::clamp(int(g.height * s), 1, m));
  if (s > 1.0)
    for (auto& v : g.px) {
      // Strong greys leave the byte range here: 235 gives about 309 and 30 about -37. They must be
      // clamped to 255 and 0 before the cast, which drops the fraction.
      float f = ((float(v) / 255.0f - 0.5f) * 1.6899998f + 0.5f) * 255.0f;
      v = std::uint8_t(std::clamp(f, 0.0f, 255.0f));
    }
  return g;
}

// Text-like strokes on a panel, light or dark, with some colour noise.
Image screen(std::uint32_t w, std::uint32_t h, bool dark) {
  Image img;
  img.width = w, img.height = h;
  img.rgba.resize(std::size_t(w) * h * 4);
  // The noise is seeded from the size alone, so each run draws the same picture.
  std::uint32_t r = w * 7919u + h;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      r = r * 1664525u + 1013904223u;
      // Strokes cover well under half of a large panel and none of the 7x3 one. The background
      // therefore decides the mean, and `dark` predicts whether the picture is inverted.
      bool ink = y % 13 < 7 && x % 5 < 3 && (x / 17 + y / 13) % 3 != 0;
      std::uint8_t v = (ink != dark) ? 30 : 235;
      auto* p = &img.rgba[(std::size_t(y) * w + x) * 4];
      // The noise adds at most 7 to red and takes at most 3 from blue, so from 30 or 235 no byte
      // wraps round.
      p[0] = std::uint8_t(v + (r >> 29)), p[1] = v, p[2] = std::uint8_t(v - (r >> 30)), p[3] = 255;
    }
  return img;
}

}  // namespace

TEST(OcrPrepare, SharedOutAmongThreadsGivesThePlainPixels) {
  struct Case {
    std::uint32_t w, h;
    bool dark;
    int max;
  };
  const std::vector<Case> cases = {
      {640, 361, false, 4000},  // enlarged with contrast
      {333, 97, true, 4000},    // dark: inverted, enlarged three times
      {1200, 701, true, 1200},  // inverted, s = 1: neither resized nor contrasted
      {1201, 803, false, 500},  // reduced, no contrast
      {7, 3, true, 4000},       // tiny
  };
  for (const auto& c : cases) {
    Image img = screen(c.w, c.h, c.dark);
    Grey plain = prepared_plainly(img, c.max);
    // Odd heights such as 361 and 97 do not divide evenly among several threads, and the 3-row
    // picture has fewer rows than 4 or 5 threads. Neither may change a pixel.
    for (int threads : {1, 2, 4, 5}) {
      PreparedImage p = prepare_for_ocr(img, c.max, threads);
      EXPECT_EQ(p.inverted, c.dark) << c.w;
      EXPECT_EQ(p.grey.width, plain.width) << c.w;
      EXPECT_EQ(p.grey.height, plain.height) << c.w;
      EXPECT_TRUE(p.grey.px == plain.px) << c.w << "x" << c.h << " on " << threads << " threads";
    }
  }
}
