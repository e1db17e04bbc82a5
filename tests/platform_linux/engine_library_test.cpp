// The engines library loaded on first use: found beside the program, and a
// missing one reported by every engine call instead of crashing or hanging.
#include "platform/linux/engine_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace {

using vantle::shell::EngineLibrary;

TEST(EngineLibrary, AMissingLibraryIsToldByEveryEngineCall) {
  vantle::test::TempDir dir;
  // Creating the object with a path to a missing file succeeds; the failure shows up in the calls
  // below. Both engines share this one library object.
  auto lib = std::make_shared<EngineLibrary>((dir.path() / "libvantle-engines.so").string());
  auto ocr = vantle::shell::make_lazy_ocr(lib);
  auto mic = vantle::shell::make_lazy_audio(lib);

  // These two answers have no room for a reason, so a missing library looks like an unsupported
  // language and an unknown size limit.
  EXPECT_FALSE(ocr->supports("en"));
  EXPECT_EQ(ocr->max_image_dimension(), std::nullopt);
  // A white image of 2 by 2 pixels, one byte each.
  std::uint8_t grey[4] = {255, 255, 255, 255};
  auto read = ocr->recognize("en", grey, 2, 2);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("the engines library could not be loaded"), std::string::npos)
      << read.error();
  // Asked again: the same reason.
  EXPECT_EQ(ocr->recognize("en", grey, 2, 2).error(), read.error());

  EXPECT_FALSE(mic->has_default_input());
  // The microphone gives the very text the OCR engine gave.
  EXPECT_EQ(mic->default_input_config().error(), read.error());
  auto started = mic->start(
      {}, [](const void*, std::size_t) {}, [](const std::string&) {});
  ASSERT_FALSE(started);
  // A failed start carries a flag besides the text, and a library that cannot be loaded sets it.
  EXPECT_TRUE(started.error().building);
  EXPECT_EQ(started.error().text, read.error());
}

TEST(EngineLibrary, AFileThatIsNoLibraryIsRefused) {
  vantle::test::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // library is opened.
  std::ofstream(dir.path() / "libvantle-engines.so") << "not a library";
  EngineLibrary lib((dir.path() / "libvantle-engines.so").string());
  auto sym = lib.symbol("vantle_engines_make_ocr");
  ASSERT_FALSE(sym);
  EXPECT_NE(sym.error().find("could not be loaded"), std::string::npos) << sym.error();
}

// The library the build puts beside the program (and this test) reads text.
TEST(EngineLibrary, TheLibraryBesideTheProgramReadsALine) {
  vantle::test::TempDir dir;
  auto raw = dir.path() / "line.gray";
  // ImageMagick draws the line as raw grey bytes without a header, so the file can go to the
  // engine as it is.
  std::string cmd =
      "convert -size 400x60 -background white -fill black -font DejaVu-Sans -pointsize 32 "
      "-gravity center label:'Hello 42' -depth 8 gray:" +
      raw.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(raw, std::ios::binary);
  std::string grey((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One byte per pixel makes 24000 bytes. Any other size would mean that the width and height
  // passed below do not describe the buffer.
  ASSERT_EQ(grey.size(), 400u * 60u);

  // Without a path the library is looked for in its default place.
  auto ocr = vantle::shell::make_lazy_ocr(std::make_shared<EngineLibrary>());
  ASSERT_TRUE(ocr->supports("en"));
  auto lines = ocr->recognize("en", reinterpret_cast<const std::uint8_t*>(grey.data()), 400, 60);
  ASSERT_TRUE(lines) << lines.error();
  // Checked before the first element is read below.
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].text, "Hello 42");
}

}  // namespace
