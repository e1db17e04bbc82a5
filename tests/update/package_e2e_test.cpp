// scripts/package for real: the Debian package of this build, lintian's
// verdict on it, and the packaged program unpacked into a throwaway root and
// started under Xvfb until its page has laid out the bar.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

// The command's exit code; its output goes to `log`.
int sh(const std::string& cmd, const fs::path& log) {
  std::string line = "(" + cmd + ") >'" + log.string() + "' 2>&1";
  int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Package, DebianPackageInstallsIntoARootAndStarts) {
  Scratch scratch;
  fs::path dist = scratch / "dist", log = scratch / "log.txt";
  ASSERT_EQ(sh("VANTLE_PACKAGE_BUILD_DIR='" VANTLE_BUILD_DIR "' '" VANTLE_SOURCE_DIR
               "/scripts/package' '" +
                   dist.string() + "'",
               log),
            0)
      << slurp(log);
  fs::path deb = dist / ("vantle_" VANTLE_VERSION "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << slurp(log);
  EXPECT_TRUE(fs::exists(dist / ("Vantle_" VANTLE_VERSION "_linux-x86_64.tar.gz")));

  EXPECT_EQ(sh("lintian --fail-on error --no-tag-display-limit '" + deb.string() + "'", log), 0)
      << slurp(log);
  ASSERT_EQ(sh("dpkg-deb -f '" + deb.string() + "' Package Version Architecture Depends", log), 0);
  std::string fields = slurp(log);
  EXPECT_NE(fields.find("Package: vantle\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Version: " VANTLE_VERSION "\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Architecture: amd64\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("libc6"), std::string::npos) << fields;

  fs::path root = scratch / "root";
  ASSERT_EQ(sh("dpkg -x '" + deb.string() + "' '" + root.string() + "'", log), 0) << slurp(log);
  fs::path lib = root / "usr/lib/vantle";
  for (const char* f : {"Vantle", "libvantle-engines.so", "vantle-voice-avx2", "vantle-voice-sse"})
    EXPECT_TRUE(fs::is_regular_file(lib / f)) << f;
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/vantle"), "../lib/vantle/Vantle");
  EXPECT_NE(slurp(root / "usr/share/applications/vantle.desktop").find("Icon=vantle"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(root / "usr/share/icons/hicolor/scalable/apps/vantle.svg"));

  // The packaged program, through the command a desktop entry runs.
  Session session;
  App app(session, root / "usr/bin/vantle", {}, scratch / "data");
  app.start();
  EXPECT_TRUE(app.wait_page()) << app.stderr_text();
  json info = app.call("update_info")["ok"];
  EXPECT_EQ(info["version"], VANTLE_VERSION);
  // Unpacked outside /usr it is a portable copy; installed by dpkg it would be managed.
  EXPECT_EQ(info["kind"], "portable");
}

}  // namespace
