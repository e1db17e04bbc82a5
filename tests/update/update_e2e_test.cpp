// Self-update with the real program: the installer check of the command line
// (exit codes, nothing opened or written) and a local update end to end, from
// the signed build in the builds folder through the swap script to the
// restarted program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "signing.h"
#include "update/minisign.h"

using namespace vantle::e2e;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

TEST(UpdateE2E, VerifyReleaseInstallerExitCodes) {
  Scratch scratch;
  vantle::test::Signer signer(scratch / "keys");
  vantle::test::Signer stranger(scratch / "stranger");
  fs::path builds = scratch / "builds";
  const std::string name = "Vantle_1.5.0_x64-setup.exe";
  auto make = [&](const std::string& sub, const std::string& comment, bool legacy) {
    fs::path p = builds / sub / name;
    spit(p, "stand-in installer for " + sub);
    signer.sign_installer(p, comment, legacy);
    return p;
  };
  const std::string good_comment = vantle::test::release_comment(name, "1.5.0");
  fs::path ed = make("ed", good_comment, false);
  fs::path legacy = make("legacy", good_comment, true);
  fs::path flipped = make("flipped", good_comment, false);
  spit(flipped, "stand-in installer for flippeD");
  fs::path nosig = make("nosig", good_comment, false);
  fs::remove(nosig.string() + ".sig");
  fs::path other_name = make(
      "other-name", vantle::test::release_comment("Vantle_1.4.0_x64-setup.exe", "1.5.0"), false);
  fs::path no_version = make("no-version", "file:" + name, false);
  // The trusted comment edited after signing: its global signature fails.
  fs::path edited = make("edited", good_comment, false);
  {
    std::string sig_b64 = slurp(edited.string() + ".sig");
    auto raw = vantle::update::base64_decode(sig_b64);
    ASSERT_TRUE(raw);
    std::string t = *raw;
    auto at = t.find("version:1.5.0");
    ASSERT_NE(at, std::string::npos);
    t.replace(at, 13, "version:1.6.0");
    spit(edited.string() + ".sig", vantle::test::b64(t));
  }

  // No display, no bus: the check must not need a window.
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                            {"HOME", (scratch / "home").string()},
                                            {"VANTLE_DATA_DIR", (scratch / "data").string()},
                                            {"ASAN_OPTIONS", "detect_leaks=0"}};
  auto run = [&](const std::optional<fs::path>& installer, const std::string& key) {
    auto e = env;
    if (!key.empty()) e["VANTLE_UPDATER_PUBKEY"] = key;
    std::vector<std::string> argv = {VANTLE_PROGRAM, "--verify-release-installer"};
    if (installer) argv.push_back(installer->string());
    Child c(argv, e, scratch / "out.log");
    return c.wait(60s).value_or(-1);
  };
  auto before = tree(builds);
  const std::string key = signer.pubkey();
  EXPECT_EQ(run(ed, key), 0);
  EXPECT_EQ(run(legacy, key), 0);
  EXPECT_EQ(run(flipped, key), 2);
  EXPECT_EQ(run(nosig, key), 2);
  EXPECT_EQ(run(ed, stranger.pubkey()), 2);
  EXPECT_EQ(run(other_name, key), 2);
  EXPECT_EQ(run(no_version, key), 2);
  EXPECT_EQ(run(edited, key), 2);
  EXPECT_EQ(run(std::nullopt, key), 2);
  EXPECT_EQ(run(builds / "missing" / name, key), 2);
  EXPECT_EQ(run(ed, ""), 2);  // this build carries no release key
  // Printed nothing, wrote nothing.
  EXPECT_EQ(slurp(scratch / "out.log"), "");
  EXPECT_EQ(tree(builds), before);
  EXPECT_FALSE(fs::exists(scratch / "data"));
  EXPECT_FALSE(fs::exists(scratch / "home"));
}

TEST(UpdateE2E, LocalUpdateSwapsTheProgramAndStartsItAgain) {
  Scratch scratch;
  Session session;
  vantle::test::Signer signer(scratch / "keys");

  // An installed copy: the program with an uninstaller beside it.
  fs::path install = scratch / "install";
  fs::create_directories(install);
  fs::path exe = install / "Vantle";
  fs::copy_file(VANTLE_PROGRAM, exe);
  spit(install / "uninstall", "");

  // The stand-in installer of version 0.2.0 puts a new "program" in place of
  // the copy; the new program leaves a mark with what it was started with.
  fs::path marks = scratch / "marks";
  fs::create_directories(marks);
  const std::string name = "Vantle_0.2.0_x64-setup.exe";
  fs::path builds = scratch / "builds";
  std::string installer =
      "#!/bin/sh\n"
      "echo \"$@\" > '" +
      (marks / "installer-args").string() +
      "'\n"
      "rm -f '" +
      exe.string() +
      "'\n"
      "printf '#!/bin/sh\\necho \"started $VANTLE_DATA_DIR\" > " +
      (marks / "new-started").string() + "\\n' > '" + exe.string() +
      "'\n"
      "chmod 755 '" +
      exe.string() + "'\n";
  spit(builds / name, installer);
  signer.sign_installer(builds / name, vantle::test::release_comment(name, "0.2.0"));
  // An older signed build is never offered.
  spit(builds / "Vantle_0.0.9_x64-setup.exe", "old");
  signer.sign_installer(builds / "Vantle_0.0.9_x64-setup.exe",
                        vantle::test::release_comment("Vantle_0.0.9_x64-setup.exe", "0.0.9"));

  fs::path data = scratch / "data";
  spit(data / "config.json", json({{"updateSource", builds.string()}}).dump());
  spit(data / "update-error.txt", "Installer exit code: 2");
  App app(session, exe, {{"VANTLE_UPDATER_PUBKEY", signer.pubkey()}}, data);
  app.start();

  json status = app.call("get_status")["ok"];
  EXPECT_EQ(status["updateAvailable"], true);
  EXPECT_EQ(status["updateChannel"], "local");
  EXPECT_EQ(status["updateVersion"], "0.2.0");
  json info = app.call("update_info")["ok"];
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["kind"], "installer");
  EXPECT_EQ(info["local"], "0.2.0");
  EXPECT_EQ(info["lastError"], "Installer exit code: 2");

  json answer = app.call("apply_local_update");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << app.stderr_text();
  EXPECT_TRUE(answer["ok"].is_null());
  // The program ends by itself shortly after answering.
  EXPECT_EQ(app.process().wait(20s), 0) << app.stderr_text();

  ASSERT_TRUE(eventually([&] { return fs::exists(marks / "new-started"); }, 30s))
      << "update-error.txt: " << slurp(data / "update-error.txt");
  EXPECT_EQ(slurp(marks / "new-started"), "started " + data.string() + "\n");
  EXPECT_EQ(slurp(marks / "installer-args"), "/S\n");
  EXPECT_FALSE(fs::exists(data / "update-error.txt"));
  for (auto& e : fs::directory_iterator(data))
    EXPECT_FALSE(e.path().filename().string().starts_with("update-")) << e.path();
}

}  // namespace
