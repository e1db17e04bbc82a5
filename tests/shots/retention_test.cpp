// Retention on an injected clock: exactly the files past the limit go.
#include "shots/retention.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shots_test_util.h"
#include "util/os.h"

using namespace vantle;
using namespace vantle::shots;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Retention : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = host.paths().screens_dir;
    fs::create_directories(dir);
    set_hours(24);
  }
  // The configuration is changed on a copy and handed back whole, so its other settings stay as
  // they were.
  void set_hours(std::uint64_t h) {
    auto c = host.config();
    c.retentionHours = h;
    host.set_config(c);
  }
  // Ages count back from the fixed `now`, not from the real clock, so a file can sit exactly on
  // the limit without any waiting.
  fs::path file(const std::string& name, std::chrono::system_clock::duration age) {
    auto p = test::put_file(dir, name, "x");
    test::set_mtime(p, now - age);
    return p;
  }
  test::FakeHost host;
  fs::path dir;
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
};

}  // namespace

// The limit itself is still allowed, and the extension matches in either case. Folders, links,
// pinned files and other types stay, however old they are.
TEST_F(Retention, MovesExactlyTheUnpinnedPngFilesPastTheLimit) {
  file("old.png", 24h + 100ns);  // one tick past the limit
  file("OLD2.PNG", 48h);
  file("edge.png", 24h);  // exactly the limit: stays
  file("fresh.png", 1h);
  file("pinned.png", 100h);
  file("notes.txt", 100h);
  fs::create_directories(dir / "dir.png");
  test::set_mtime(dir / "dir.png", now - 100h);
  // The link points at a file that does get moved, so a pass that followed links would count it
  // twice.
  test::make_symlink(dir / "old.png", dir / "link.png");
  host.edit_pinned_shots([](auto& p) { p = {"pinned.png"}; });

  EXPECT_EQ(retention_pass(host, now), 2);
  std::vector<std::string> gone;
  for (const auto& t : host.fp.desktop.trashed()) gone.push_back(fs::path(t).filename().string());
  // The order of moving is not part of the promise, so the names are sorted before comparing.
  // Capitals sort before small letters.
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"OLD2.PNG", "old.png"}));
  for (const char* stays : {"edge.png", "fresh.png", "pinned.png", "notes.txt", "dir.png"})
    EXPECT_TRUE(fs::exists(dir / stays)) << stays;
  // Two files moved, yet the page is told once per pass.
  EXPECT_EQ(host.fp.webview.events_named("shots-changed").size(), 1u);

  // The next pass finds nothing and sends nothing.
  EXPECT_EQ(retention_pass(host, now), 0);
  EXPECT_EQ(host.fp.webview.events_named("shots-changed").size(), 1u);
}

TEST_F(Retention, NamesInAnyScriptArePinnedAndMovedByTheirLetters) {
  file("старый снимок.png", 48h);
  file("закреплённый.png", 48h);
  host.edit_pinned_shots([](auto& p) { p = {"закреплённый.png"}; });

  EXPECT_EQ(retention_pass(host, now), 1);
  EXPECT_EQ(
      host.fp.desktop.trashed(),
      std::vector<std::string>{os::path_to_utf8(dir / os::path_from_utf8("старый снимок.png"))});
  EXPECT_TRUE(fs::exists(dir / os::path_from_utf8("закреплённый.png")));
}

// Zero switches retention off. The huge values do not fit the clock: 600,000,000 hours is about
// 2.2e21 nanoseconds, while a signed 64-bit count ends near 9.2e18. A wrapped limit could make the
// 262,800-hour-old file look expired.
TEST_F(Retention, ZeroAndAbsurdLimitsMoveNothing) {
  file("ancient.png", 24h * 365 * 30);
  for (std::uint64_t hours :
       {std::uint64_t(0), std::uint64_t(1) << 40, std::uint64_t(600'000'000), ~std::uint64_t(0)}) {
    set_hours(hours);
    EXPECT_EQ(retention_pass(host, now), 0) << hours;
  }
  EXPECT_TRUE(host.fp.webview.events_named("shots-changed").empty());
  EXPECT_TRUE(fs::exists(dir / "ancient.png"));
}
