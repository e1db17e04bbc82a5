// Self-update with the real program: the release check of the command line
// (exit codes, nothing opened or written), and a portable copy updated end to
// end from a signed release archive, out of the builds folder and from a
// loopback update feed, through the swap script to the restarted program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "service_support.h"
#include "signing.h"
#include "update/minisign.h"

using namespace vantle::e2e;

namespace {

// A file that can't be opened reads as an empty string, so comparing with "" doesn't tell a
// missing file from an empty one. Binary mode keeps archive bytes unchanged.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates the parent folders and replaces old content. The stream is a temporary that closes at
// the end of the statement, so the bytes are written out before the caller signs or copies the
// file.
void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Sorted because directory iteration has no fixed order, and two snapshots must compare equal when
// nothing changed. It holds paths and not contents; a missing folder gives an empty list.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Polls every 50 ms against the steady clock, so a change of the system time can't cut the wait
// short. The last call after the deadline catches a condition that came true during the final
// sleep. The predicate runs many times and must not change what it looks at.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// Exit code 0 means accepted and 2 means refused. Each refused file differs from the good one in
// one respect, so a failure points at the check that let it through.
TEST(UpdateE2E, VerifyReleaseInstallerExitCodes) {
  Scratch scratch;
  vantle::test::Signer signer(scratch / "keys");
  vantle::test::Signer stranger(scratch / "stranger");
  fs::path builds = scratch / "builds";
  const std::string name = "Vantle_1.5.0_linux-x86_64.tar.gz";
  // Every variant lies in a folder of its own under the same file name, because the name is part
  // of what is checked. The signature is written beside it with .sig added.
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
  // Written after signing, with the same length and one letter changed, so the signature left in
  // place no longer fits the content.
  spit(flipped, "stand-in installer for flippeD");
  fs::path nosig = make("nosig", good_comment, false);
  fs::remove(nosig.string() + ".sig");
  // The signature itself is good here, but the signed comment names the 1.4.0 archive while the
  // file is called 1.5.0.
  fs::path other_name =
      make("other-name", vantle::test::release_comment("Vantle_1.4.0_linux-x86_64.tar.gz", "1.5.0"),
           false);
  // Properly signed as well; the comment has the file name but no version to compare.
  fs::path no_version = make("no-version", "file:" + name, false);
  // The trusted comment edited after signing: its global signature fails.
  fs::path edited = make("edited", good_comment, false);
  {
    // The .sig file is base64 around the signature text, so it is decoded, edited and encoded
    // again to stay readable as a signature.
    std::string sig_b64 = slurp(edited.string() + ".sig");
    auto raw = vantle::update::base64_decode(sig_b64);
    ASSERT_TRUE(raw);
    std::string t = *raw;
    auto at = t.find("version:1.5.0");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of "version:1.5.0", and the new text is just as long, so the rest of the
    // signature keeps its place.
    t.replace(at, 13, "version:1.6.0");
    spit(edited.string() + ".sig", vantle::test::b64(t));
  }

  // No display, no bus: the check must not need a window.
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                            {"HOME", (scratch / "home").string()},
                                            {"VANTLE_DATA_DIR", (scratch / "data").string()},
                                            {"ASAN_OPTIONS", "detect_leaks=0"}};
  // Works on a copy of the environment, so a key given to one run doesn't reach the next. An empty
  // key leaves the variable unset. A run without an exit code after 60 seconds gives -1, which
  // matches neither expected value.
  auto run = [&](const std::optional<fs::path>& installer, const std::string& key) {
    auto e = env;
    if (!key.empty()) e["VANTLE_UPDATER_PUBKEY"] = key;
    std::vector<std::string> argv = {VANTLE_PROGRAM, "--verify-release-installer"};
    if (installer) argv.push_back(installer->string());
    Child c(argv, e, scratch / "out.log");
    return c.wait(60s).value_or(-1);
  };
  // Taken after the files are prepared and before the first run, so a difference at the end comes
  // from the runs.
  auto before = tree(builds);
  const std::string key = signer.pubkey();
  EXPECT_EQ(run(ed, key), 0);
  EXPECT_EQ(run(legacy, key), 0);
  EXPECT_EQ(run(flipped, key), 2);
  EXPECT_EQ(run(nosig, key), 2);
  // The untouched good file again: what makes it fail is the key of another signer.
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
  // HOME and the data folder were named in the environment but never created here, so their
  // existence would show that a run wrote something.
  EXPECT_FALSE(fs::exists(scratch / "data"));
  EXPECT_FALSE(fs::exists(scratch / "home"));
}

// A portable copy of the real program (with its engines beside it), and the
// release archive of version 0.2.0 made by GNU tar: its program leaves a mark
// with what it was started with.
class PortableUpdate : public ::testing::Test {
 protected:
  // Lays out the two sides of the swap: the installed copy with the real program, and a release
  // whose files have other contents, so that expect_swapped can tell new from old.
  void SetUp() override {
    fs::create_directories(install);
    fs::copy_file(VANTLE_PROGRAM, install / "Vantle");
    fs::path engines = fs::path(VANTLE_PROGRAM).parent_path() / "libvantle-engines.so";
    fs::copy_file(engines, install / "libvantle-engines.so");
    fs::create_directories(marks);
    fs::path src = scratch / "release" / "Vantle";
    // The path of the mark is put in now, while $VANTLE_DATA_DIR stays as text and is filled in by
    // the shell when the script runs. The mark therefore shows the environment the restarted
    // program got.
    spit(src / "Vantle", "#!/bin/sh\necho \"started $VANTLE_DATA_DIR\" > '" +
                             (marks / "new-started").string() + "'\n");
    // tar records the mode, so the execute permission has to be set before packing for the
    // unpacked program to start.
    fs::permissions(src / "Vantle", fs::perms::owner_all);
    spit(src / "libvantle-engines.so", "new engines");
    spit(src / "vantle-voice-avx2", "new helper");
    spit(src / "vantle-voice-sse", "new helper");
    fs::create_directories(archive.parent_path());
    // With -C the archive holds a single top folder, Vantle, without the scratch path in its
    // names.
    std::string cmd =
        "tar -czf '" + archive.string() + "' -C '" + (scratch / "release").string() + "' Vantle";
    // A fatal failure in SetUp keeps the test body from running without an archive.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The copy after the swap script: the new program started from the same
  // place, nothing left beside the folder or in the data folder.
  void expect_swapped() {
    // The wait comes first because the swap runs in another process that outlives the program. The
    // mark is written by the new program, so once it exists the folder has already been exchanged.
    ASSERT_TRUE(eventually([&] { return fs::exists(marks / "new-started"); }, 30s))
        << "update-error.txt: " << slurp(data / "update-error.txt");
    EXPECT_EQ(slurp(marks / "new-started"), "started " + data.string() + "\n");
    EXPECT_EQ(slurp(install / "libvantle-engines.so"), "new engines");
    EXPECT_EQ(slurp(install / "vantle-voice-sse"), "new helper");
    EXPECT_FALSE(fs::exists(data / "update-error.txt"));
    // Catches leftover working folders as well as files, since it goes by the start of the name.
    for (auto& e : fs::directory_iterator(data))
      EXPECT_FALSE(e.path().filename().string().starts_with("update-")) << e.path();
    // The install folder is called portable, so something left next to it under that name with a
    // leading dot lies directly in the scratch folder.
    for (auto& e : fs::directory_iterator(scratch.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".portable")) << e.path();
  }

  // Must stay the first member: the signer and the paths below are initialised from it in order of
  // declaration, and it is destroyed after them.
  Scratch scratch;
  Session session;
  vantle::test::Signer signer{scratch / "keys"};
  fs::path install = scratch / "portable";
  fs::path marks = scratch / "marks";
  fs::path data = scratch / "data";
  fs::path archive = scratch / "builds" / "Vantle_0.2.0_linux-x86_64.tar.gz";
};

TEST_F(PortableUpdate, FromTheBuildsFolder) {
  signer.sign_installer(archive,
                        vantle::test::release_comment(archive.filename().string(), "0.2.0"));
  // An older signed build is never offered.
  fs::path old = archive.parent_path() / "Vantle_0.0.9_linux-x86_64.tar.gz";
  // The same bytes with a good signature of their own, so the version alone rules this one out:
  // 0.0.9 is below the running 0.1.0.
  fs::copy_file(archive, old);
  signer.sign_installer(old, vantle::test::release_comment(old.filename().string(), "0.0.9"));

  // Config and error file are written before the program starts, so it finds them as if left by an
  // earlier run.
  spit(data / "config.json", json({{"updateSource", archive.parent_path().string()}}).dump());
  // Stands for a failed earlier attempt. It must come back as lastError below, and expect_swapped
  // later requires the file to be gone.
  spit(data / "update-error.txt", "Installer hash changed");
  App app(session, install / "Vantle", {{"VANTLE_UPDATER_PUBKEY", signer.pubkey()}}, data);
  app.start();

  json status = app.call("get_status")["ok"];
  EXPECT_EQ(status["updateAvailable"], true);
  EXPECT_EQ(status["updateChannel"], "local");
  EXPECT_EQ(status["updateVersion"], "0.2.0");
  json info = app.call("update_info")["ok"];
  // "version" is the running program and "local" the build on offer, so the two differ until the
  // swap is done.
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["kind"], "portable");
  EXPECT_EQ(info["local"], "0.2.0");
  EXPECT_EQ(info["lastError"], "Installer hash changed");

  json answer = app.call("apply_local_update");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << app.stderr_text();
  // Success is an "ok" key holding null, which is why the key's presence is checked before its
  // value.
  EXPECT_TRUE(answer["ok"].is_null());
  // The program ends by itself shortly after answering.
  EXPECT_EQ(app.process().wait(20s), 0) << app.stderr_text();
  expect_swapped();
}

TEST_F(PortableUpdate, FromTheUpdateFeed) {
  vantle::test::FeedServer feed;
  const auto& cert = vantle::test::loopback_cert();
  // Kept for its size too, which the progress events are compared with.
  std::string bytes = slurp(archive);
  feed.put(archive.filename().string(), bytes);
  // In a feed the signature stands in the manifest beside the download address, so no .sig file is
  // written here. The signed comment has to name the same file and version as the entry.
  json manifest = {
      {"version", "0.2.0"},
      {"notes", "Faster start"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", feed.url("/dl/" + archive.filename().string())},
          {"signature", signer.signature(archive, vantle::test::release_comment(
                                                      archive.filename().string(), "0.2.0"))}}}}}};
  feed.set_manifest(manifest.dump());

  spit(data / "config.json", json({{"updateFeed", feed.url()}}).dump());
  // SSL_CERT_FILE makes the program accept the certificate of the loopback server, which no system
  // store knows.
  App app(session, install / "Vantle",
          {{"VANTLE_UPDATER_PUBKEY", signer.pubkey()}, {"SSL_CERT_FILE", cert.cert.string()}},
          data);
  app.start();
  // The whole object is compared, so an additional key in the answer would fail too.
  EXPECT_EQ(app.call("check_update")["ok"],
            json({{"version", "0.2.0"}, {"notes", "Faster start"}}));

  // Subscribed before the command goes out; otherwise the progress of a short download could be
  // over before anyone listens.
  auto events = app.subscribe();
  // Sent without waiting for an answer, since the program exits as part of this command.
  app.send_only({{"cmd", "install_update"}, {"args", json::object()}});
  // The page hears how far the download is.
  auto progress = events->wait_for("update-download", 20s, [&](const json& p) {
    return p.value("done", std::size_t{0}) == bytes.size();
  });
  ASSERT_TRUE(progress) << app.stderr_text();
  EXPECT_EQ((*progress)["total"], bytes.size());
  EXPECT_EQ(app.process().wait(20s), 0) << app.stderr_text();
  expect_swapped();
}

}  // namespace
