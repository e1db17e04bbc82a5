// The Linux engines against real peers: the X clipboard under Xvfb with
// xclip and a second clipboard client, and tesseract on rendered pictures.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "e2e/harness.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/engines.h"
#include "shots/image.h"
#include "shots/ocr.h"
#include "support/temp_dir.h"

using namespace vantle;
using namespace std::chrono_literals;
namespace e2e = vantle::e2e;

namespace vantle::test {
// ClipboardPeer::SetUp calls this before it opens the session and the clipboard connection, so
// keep it ahead of any X call.
void quiet_x_errors();
}

namespace {

// A noisy picture: its PNG is megabytes, so every transfer goes in INCR pieces.
std::string noisy_png(std::uint32_t w, std::uint32_t h) {
  shots::Image img;
  img.width = w, img.height = h;
  img.rgba.resize(std::size_t(w) * h * 4);
  // The fixed seed gives the same bytes for the same size on every run. Random values in all four
  // channels, alpha included, leave PNG almost nothing to compress: 700 × 700 is 1,960,000 raw
  // bytes, and the first test demands more than 1 MiB after encoding.
  std::mt19937 rng(7);
  for (auto& b : img.rgba) b = std::uint8_t(rng());
  return shots::encode_png(img).value();
}

// Polls f on the calling thread every 20 ms until it holds or the limit passes. f can run many
// times, so it must not change what it checks.
bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline: a condition that came true during the last sleep still
  // counts.
  return f();
}

// Each test gets its own session and one service, clip, on that session's display. The other side
// is either the xclip program or a second service on the same display, so what is compared has
// gone through the X server.
class ClipboardPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::quiet_x_errors();
    session = std::make_unique<e2e::Session>();
    clip = shell::ClipboardService::open(session->display().c_str()).value();
  }
  std::string xclip_out(const std::string& target) {
    // xclip asks the current owner to convert the selection to the target, so the result is what a
    // foreign client receives. A failed exit code marks the test as failed but lets it run on.
    auto r = session->tool({"xclip", "-o", "-selection", "clipboard", "-t", target});
    EXPECT_EQ(r.code, 0) << target;
    return r.out;
  }
  // Declared before clip, so it is destroyed after it: the service goes away while its display is
  // still there.
  std::unique_ptr<e2e::Session> session;
  std::unique_ptr<shell::ClipboardService> clip;
  test::TempDir dir;
};

}  // namespace

TEST_F(ClipboardPeer, ReadsALargePictureFromAnotherOwnerAndCountsTheChange) {
  std::string png = noisy_png(700, 700);
  ASSERT_GT(png.size(), 1u << 20);
  std::ofstream(dir / "big.png", std::ios::binary) << png;
  // Taken before xclip starts; read later, it could already include the change and the wait would
  // run out.
  auto before = clip->sequence();
  // With -quiet xclip stays in the foreground, so the process held here is the one that owns the
  // selection and answers the reads below.
  e2e::Child xclip({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                    (dir / "big.png").string()},
                   session->env(dir.path()));
  ASSERT_TRUE(wait_until([&] { return clip->sequence() != before; }));
  EXPECT_FALSE(clip->is_ours());
  auto item = clip->image();
  ASSERT_TRUE(item) << item.error();
  // Two levels: the outer result tells whether the read worked, the inner optional whether a
  // picture was on offer.
  ASSERT_TRUE(item->has_value());
  EXPECT_EQ((*item)->type, "image/png");
  EXPECT_EQ((*item)->data, png);
  // No text on offer.
  EXPECT_EQ(clip->text().value(), std::nullopt);
}

TEST_F(ClipboardPeer, ServesLargeContentAndTextAliasesToOtherClients) {
  std::string png = noisy_png(600, 600);
  auto before = clip->sequence();
  ASSERT_TRUE(clip->set({{"image/png", png}, {"text/plain;charset=utf-8", "Привет, мир"}}));
  EXPECT_EQ(clip->sequence(), before + 1);  // our own write counts once
  // Gives a late change notice for our own write time to arrive; counting it would make the number
  // before + 2.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clip->sequence(), before + 1);
  EXPECT_TRUE(clip->is_ours());
  EXPECT_EQ(xclip_out("image/png"), png);
  // UTF8_STRING was never set: the service offers it as another name for the
  // text/plain;charset=utf-8 item.
  EXPECT_EQ(xclip_out("UTF8_STRING"), "Привет, мир");
  std::string targets = xclip_out("TARGETS");
  for (const char* t : {"image/png", "UTF8_STRING", "text/plain;charset=utf-8", "TARGETS"})
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  EXPECT_EQ(clip->text().value(), "Привет, мир");
}

TEST_F(ClipboardPeer, SnapshotOfAnotherOwnerComesBackWithTheSameBytes) {
  auto other = shell::ClipboardService::open(session->display().c_str()).value();
  std::string png = noisy_png(400, 400);
  auto before = clip->sequence();
  ASSERT_TRUE(other->set({{"image/png", png}, {"text/plain;charset=utf-8", "старый текст"}}));
  ASSERT_TRUE(wait_until([&] { return clip->sequence() != before; }));
  auto snap = clip->snapshot();
  ASSERT_TRUE(snap) << snap.error();
  std::map<std::string, std::string> got;
  for (const auto& it : *snap) got[it.type] = it.data;
  // operator[] adds an empty string for a type that was not in the snapshot, so a lost format
  // shows up as a mismatch here.
  EXPECT_EQ(got["image/png"], png);
  EXPECT_EQ(got["UTF8_STRING"], "старый текст");
  EXPECT_EQ(got.count("TARGETS"), 0u);

  // Takes the selection away from the other service first. Once that one has seen the loss, the
  // bytes read below can only come from the snapshot that clip puts back.
  ASSERT_TRUE(clip->set_text("new"));
  ASSERT_TRUE(wait_until([&] { return !other->is_ours(); }));
  ASSERT_TRUE(clip->set(*snap));
  EXPECT_EQ(xclip_out("image/png"), png);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "старый текст");

  // An emptied clipboard has no owner and no picture.
  ASSERT_TRUE(clip->set({}));
  EXPECT_FALSE(clip->is_ours());
  EXPECT_EQ(clip->image().value(), std::nullopt);
  EXPECT_TRUE(clip->snapshot().value().empty());
}

TEST(OcrPeer, ReadsAnEnglishLineAboveARussianLine) {
  test::TempDir dir;
  auto r = e2e::run_tool(
      {"convert", "-background", "white", "-fill", "black", "-font", "DejaVu-Sans", "-pointsize",
       "32", "label:Hello OCR 123\nПривет мир", (dir / "text.png").string()},
      {{"PATH", "/usr/local/bin:/usr/bin:/bin"}});
  ASSERT_EQ(r.code, 0) << r.out;
  auto img = shots::decode_png(test::read_file(dir / "text.png")).value();
  shell::TesseractOcr ocr;
  auto text = shots::recognize_image_text(ocr, nullptr, img);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Hello OCR 123\nПривет мир");

  // Light text on a dark background reads the same after the inversion.
  r = e2e::run_tool(
      {"convert", "-background", "#202020", "-fill", "#f0f0f0", "-font", "DejaVu-Sans",
       "-pointsize", "32", "label:Dark theme 42", (dir / "dark.png").string()},
      {{"PATH", "/usr/local/bin:/usr/bin:/bin"}});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(shots::recognize_image_text(
                ocr, nullptr, shots::decode_png(test::read_file(dir / "dark.png")).value())
                .value(),
            "Dark theme 42");

  shots::Image blank;
  blank.width = 400, blank.height = 200;
  blank.rgba.assign(400 * 200 * 4, 255);
  // A picture without text is a success with an empty string, not an error.
  EXPECT_EQ(shots::recognize_image_text(ocr, nullptr, blank).value(), "");
}

TEST(OcrPeer, TheGreyPixIsThePictureTesseractMakesFromBytes) {
  tesseract::TessBaseAPI api;
  ASSERT_EQ(api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY), 0);
  api.SetVariable("debug_file", "/dev/null");
  // Odd widths leave padding in the last word of each row.
  for (int w : {1, 5, 38, 641}) {
    // An 8-bit Pix packs four pixels into a 32-bit word and rounds each row up: width 5 takes 2
    // words with 3 bytes of padding, 38 takes 10 with 2.
    const int h = 29;
    std::vector<std::uint8_t> grey(std::size_t(w) * h);
    std::mt19937 rng{std::uint32_t(w)};
    // About two thirds of the pixels are 240 and the rest random, which gives the thresholding
    // both light and dark pixels to separate.
    for (auto& v : grey) v = std::uint8_t(rng() % 3 ? 240 : rng());
    api.SetImage(grey.data(), w, h, 1, w);
    // The input image belongs to the API and is replaced by the second SetImage, so the comparison
    // needs its own copy.
    Pix* from_bytes = pixCopy(nullptr, api.GetInputImage());
    Pix* binary_from_bytes = api.GetThresholdedImage();
    Pix* ours = shell::TesseractOcr::grey_pix(grey.data(), w, h);
    ASSERT_NE(ours, nullptr);
    api.SetImage(ours);
    Pix* binary_from_ours = api.GetThresholdedImage();
    // Every word, padding included, and what tesseract makes of it.
    ASSERT_EQ(pixGetWpl(ours), pixGetWpl(from_bytes));
    EXPECT_EQ(
        std::memcmp(pixGetData(ours), pixGetData(from_bytes), std::size_t(pixGetWpl(ours)) * h * 4),
        0)
        << w;
    EXPECT_EQ(pixGetDepth(api.GetInputImage()), 8);
    int same = 0;
    // pixEqual returns 0 when the comparison could be made and puts the verdict in same, hence the
    // two checks.
    ASSERT_EQ(pixEqual(binary_from_bytes, binary_from_ours, &same), 0);
    EXPECT_TRUE(same) << w;
    // GetThresholdedImage hands its picture to the caller, so both binary ones are freed here
    // along with the copy and ours.
    for (Pix* p : {from_bytes, binary_from_bytes, ours, binary_from_ours}) pixDestroy(&p);
  }
  api.End();
}
