/*
 * Checks how version texts are read, compared and taken out of release file names. There are two
 * readers: parse_version is lenient and takes exactly three numbers, while parse_semver is strict
 * and also knows pre-release and build parts. The file-name functions cut out the text between
 * prefix and suffix without judging it, so a result still has to go through a reader. The tests
 * share no state and can run in any order.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace vantle::update {
namespace {

// Small leading v's, zeros in front and one plus sign per part are accepted; a capital V, a second
// plus or an empty part is not. The largest 64-bit number passes and one more is refused instead
// of wrapping round to 0.
TEST(ParseVersion, ReadsThreePartsAfterTrimAndLeadingV) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"1.4.2", Version{1, 4, 2}},
      {" v1.4.2 ", Version{1, 4, 2}},
      {"vv01.4.2", Version{1, 4, 2}},
      {"+1.+4.2", Version{1, 4, 2}},
      {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0}},
      {"1.4", std::nullopt},
      {"1.4.2.0", std::nullopt},
      {"1.4.2-beta", std::nullopt},
      {"1..2", std::nullopt},
      {"V1.4.2", std::nullopt},
      {"1.-4.2", std::nullopt},
      {"1.++4.2", std::nullopt},
      {"1.+.2", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(ParseVersion, NumericOrderNotTextOrder) {
  // As text "1.10.0" would come first, because '1' sorts before '9'; as numbers 10 is above 9.
  EXPECT_LT(*parse_version("1.9.9"), *parse_version("1.10.0"));
  EXPECT_EQ(parse_version("1.10.0")->text(), "1.10.0");
  // text() is built from the numbers, so the v and the zeros of the input are gone.
  EXPECT_EQ(parse_version("v01.02.003")->text(), "1.2.3");
}

TEST(InstallerName, PrefixAndSuffixExactly) {
  // Two results must be kept apart: nullopt says the name has the wrong form, an empty string says
  // the form fits but nothing stands in between.
  auto win = [](std::string_view n) { return release_version_text(n, kWindowsReleaseSuffix); };
  EXPECT_EQ(win("Vantle_1.5.0_x64-setup.exe"), "1.5.0");
  EXPECT_EQ(win("Vantle_v1.5.0_x64-setup.exe"), "v1.5.0");
  EXPECT_EQ(win("Vantle__x64-setup.exe"), "");  // 21 characters: form ok, no version
  // "Vantle_x64-setup.exe" has 20 characters, one less than prefix (7) and suffix (14) together.
  // They would have to share an underscore, so it is refused although it starts and ends
  // correctly.
  for (const char* bad : {"vantle_1.5.0_x64-setup.exe", "Vantle_1.5.0_x64-setup.msi",
                          "Vantle_1.5.0_x64-Setup.exe", "Vantle_x64-setup.exe",
                          "Vantle_1.5.0_x64-setup.exe.sig", "Vantle_1.5.0_linux-x86_64.tar.gz", ""})
    EXPECT_EQ(win(bad), std::nullopt) << bad;
}

TEST(InstallerName, LinuxArchive) {
  auto lin = [](std::string_view n) { return release_version_text(n, kLinuxReleaseSuffix); };
  EXPECT_EQ(lin("Vantle_1.5.0_linux-x86_64.tar.gz"), "1.5.0");
  EXPECT_EQ(lin("Vantle_v1.5.0_linux-x86_64.tar.gz"), "v1.5.0");
  for (const char* bad : {"vantle_1.5.0_linux-x86_64.tar.gz", "Vantle_1.5.0_linux-x86_64.tar",
                          "Vantle_1.5.0_linux-x86_64.tar.gz.sig", "Vantle_1.5.0_x64-setup.exe",
                          "Vantle_linux-x86_64.tar.gz"})
    EXPECT_EQ(lin(bad), std::nullopt) << bad;
#ifdef _WIN32
  EXPECT_EQ(release_suffix(), kWindowsReleaseSuffix);
#else
  EXPECT_EQ(release_suffix(), kLinuxReleaseSuffix);
#endif
  // The name is put together from release_suffix(), so the same expectation holds on both
  // platforms.
  EXPECT_EQ(installer_version_text(std::string("Vantle_2.0.0") + std::string(release_suffix())),
            "2.0.0");
}

TEST(SemVer, ParsesStrictly) {
  // A leading v is allowed here too. The pre-release part is split at its dots, while the build
  // part stays one string.
  auto v = parse_semver("v2.0.0-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.5");
  // Unlike parse_version this reader refuses leading zeros, both in "01.2.3" and in the numeric
  // identifier of "1.2.3-01". A dash or plus with nothing behind it is an error as well.
  for (const char* bad :
       {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "x.y.z", ""})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, PrecedenceOrder) {
  // Ascending, each strictly greater than the one before.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  // Starts at 1 to pair each entry with its predecessor, 11 comparisons for 12 entries. The chain
  // covers numbers compared as numbers (beta.2 before beta.11), numbers before words (alpha.1
  // before alpha.beta) and a release after its own candidates.
  for (std::size_t i = 1; i < std::size(chain); ++i)
    EXPECT_EQ(compare(*parse_semver(chain[i - 1]), *parse_semver(chain[i])),
              std::strong_ordering::less)
        << chain[i - 1] << " < " << chain[i];
  // Build metadata never makes a version newer.
  EXPECT_EQ(compare(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace vantle::update
