/*
 * Checks how a meeting title becomes a file name and how calendar text is written to the "ics"
 * folder and shown to the user. save_ics writes first and reveals afterwards, so a failed write is
 * an error, while a failed reveal ends up in the log.
 */
#include "records/ics.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/temp_dir.h"
#include "util/log.h"

using namespace vantle;
using namespace vantle::records;

// Punctuation turns into "_", outer blanks are trimmed, and an empty result becomes "meeting". The
// limit of 60 counts characters, not bytes: the first stem has 34 characters in 64 bytes and stays
// whole. Cutting comes after trimming, so 59 letters, two spaces and "c" end in a space.
TEST(IcsExport, FileNames) {
  struct Case {
    std::string name;
    std::string stem;
  } cases[] = {
      {"Созвон: планирование спринта/итоги", "Созвон_ планирование спринта_итоги"},
      {"   ", "meeting"},
      {"", "meeting"},
      {"???", "___"},
      {"Release 2.0", "Release 2_0"},
      {std::string(70, 'a'), std::string(60, 'a')},
      {"  x\ty  ", "x_y"},
      {"\xE2\x85\xA0 \xC2\xB2 \xD9\xA3", "\xE2\x85\xA0 \xC2\xB2 \xD9\xA3"},  // Nl, No, Nd stay
      {std::string(59, 'b') + "  c", std::string(59, 'b') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(ics_file_stem(c.name), c.stem) << c.name;
}

TEST(IcsExport, WritesIntoTheIcsFolderAndRevealsTheFile) {
  test::TempDir dir;
  test::FakePlatform fp;
  const std::string text = "BEGIN:VCALENDAR\r\nSUMMARY:Плановая\r\nEND:VCALENDAR\r\n";
  ASSERT_TRUE(save_ics(dir.path(), "Plan: Q1", "first", fp.desktop));
  ASSERT_TRUE(save_ics(dir.path(), "Plan/ Q1", text, fp.desktop));  // same clean name: replaced
  auto file = dir / "ics" / "Plan_ Q1.ics";
  EXPECT_EQ(test::read_file(file), text);
  // One entry proves that the second save reused the name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "ics"), {}), 1);
  EXPECT_EQ(fp.desktop.revealed(), (std::vector<std::string>{file.string(), file.string()}));

  // A folder that cannot be created answers the system text alone.
  test::write_file(dir / "blocker", "x");
  auto r = save_ics(dir / "blocker", "x", "y", fp.desktop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find(dir.path().string()), std::string::npos);
}

// No file manager to show the file: the file is written and the export
// reports success; the failure is logged with the file's path.
TEST(IcsExport, WrittenFileIsSuccessWhenItCannotBeShown) {
  test::TempDir dir;
  test::FakePlatform fp;
  fp.desktop.fail_reveal("no file manager");
  std::vector<std::string> lines;
  auto old = set_log_sink([&](std::string_view level, std::string_view msg) {
    lines.push_back(std::string(level) + " " + std::string(msg));
  });
  auto r = save_ics(dir.path(), "Standup", "BEGIN:VCALENDAR", fp.desktop);
  // Restored before the first ASSERT, which could leave the test early while the sink still refers
  // to the local list.
  set_log_sink(old);
  ASSERT_TRUE(r) << r.error();
  auto file = dir / "ics" / "Standup.ics";
  EXPECT_EQ(test::read_file(file), "BEGIN:VCALENDAR");
  EXPECT_EQ(lines, (std::vector<std::string>{"WARN " + file.string() + ": no file manager"}));
}
