// The update feed against a loopback server: which releases are offered, the
// download's signature check, the installer start and the hourly check.
#include <gtest/gtest.h>

#include "archive_support.h"
#include "service_support.h"
#include "signing.h"
#include "update/swap.h"
#include "util/log.h"
#include "util/tr.h"

namespace vantle::update {
namespace {

namespace fs = std::filesystem;
using test::FeedServer;

// The platform is a parameter so that a test can publish a release that has nothing for the
// running system.
std::string manifest(const std::string& version, const std::string& url, const std::string& sig,
                     const std::string& platform = "linux-x86_64") {
  ordered_json m = {{"version", version},
                    {"notes", "Faster start"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms", {{platform, {{"signature", sig}, {"url", url}}}}}};
  return m.dump();
}

// Tests change `copy`, the config or the server first and then ask service() for a new Service, so
// one fixture can play several installations in a row. The feed is a real loopback server, while
// processes are recorded instead of started.
class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    copy.pubkey = signer.pubkey();
    auto cfg = host.config();
    cfg.updateFeed = server.url();
    host.set_config(cfg);
    // The swap command ends up in `procs`, so a successful install never runs the script against
    // the test's own files.
    host.platform().processes = &procs;
    test::write_file(host.dir / "payload.bin", installer);
    // The running portable copy.
    copy.exe = host.dir / "app" / "Vantle";
    fs::create_directories(copy.exe.parent_path());
    test::write_file(copy.exe, "old program");
  }
  void TearDown() override { set_english(false); }
  std::shared_ptr<Service> service() {
    return std::make_shared<Service>(host, test::facts_for(copy));
  }
  // Publishes `version` with a signature made over `signed_bytes`, whose
  // trusted comment names `signed_version` (the offered one by default).
  void publish(const std::string& version, const std::string& signed_bytes,
               std::string signed_version = "", const std::string& signed_file = "setup.exe",
               std::optional<std::string> served = std::nullopt) {
    // An empty version means that the signature names the offered one. Passing another value makes
    // a signature that is genuine but belongs to a different release.
    if (signed_version.empty()) signed_version = version;
    // The signed bytes and the served bytes are kept apart: the signature is made over signed.bin,
    // while the server hands out `served`, or `installer` when that is absent. To get past the
    // signature check, a test with its own archive has to pass it as both.
    test::write_file(host.dir / "signed.bin", signed_bytes);
    server.put("setup.exe", served.value_or(installer));
    server.set_manifest(
        manifest(version, server.url("/dl/setup.exe"),
                 signer.signature(host.dir / "signed.bin",
                                  test::release_comment(signed_file, signed_version))));
  }
  std::vector<fs::path> update_folders() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(host.dir.path()))
      if (e.path().filename().string().starts_with("update-")) out.push_back(e.path());
    return out;
  }

  test::FakeHost host;
  // Declared after `host`, because members are built in order of declaration and the keys are
  // written into the host's folder.
  test::Signer signer{host.dir / "keys"};
  FeedServer server;
  test::RecordingProcesses procs;
  test::Copy copy;
  // What is left beside the program folder and in the profile folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(host.dir.path())) {
      std::string n = e.path().filename().string();
      if (n.starts_with("update-") || n.starts_with(".app")) out.push_back(n);
    }
    return out;
  }
  // A signed release of the program folder.
  std::string installer = test::gzip(test::tar(test::program_folder("echo new")));
};

TEST_F(Feed, OffersOnlyNewerReleases) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"1.5.0", true},         {"v1.4.3", true},      {"1.4.3-beta.1", true},
               {"2.0.0+build.7", true}, {"1.4.2", false},      {"1.4.2+build.9", false},
               {"1.4.1", false},        {"1.4.2-rc.1", false}, {"0.9.9", false}};
  auto s = service();
  for (const auto& c : cases) {
    server.set_manifest(manifest(c.version, server.url("/dl/x"), "sig"));
    auto r = s->check_update();
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    if (c.offered)
      EXPECT_EQ(*r, ordered_json({{"version", c.version}, {"notes", "Faster start"}})) << c.version;
    else
      EXPECT_TRUE(r->is_null()) << c.version;
  }
  // Status 204 means that there is no release, which is an answer of null and not a failure.
  server.set_manifest("", 204);
  EXPECT_TRUE(s->check_update()->is_null());
  // Notes may be absent; the answer then says null.
  server.set_manifest(
      R"({"version":"1.5.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})");
  EXPECT_EQ(s->check_update()->dump(), R"({"version":"1.5.0","notes":null})");
  EXPECT_TRUE(s->found_version() == std::nullopt);  // a check never changes the status
}

TEST_F(Feed, CheckFailures) {
  auto s = service();
  // The text is well-formed JSON and just longer than the 65536 bytes allowed, so its size is what
  // gets it refused.
  std::string big = R"({"version":"1.5.0","notes":")" + std::string(70'000, 'x') + R"("})";
  struct Case {
    std::string body;
    int status;
    std::string detail;
  } cases[] = {
      {big, 200, "the answer is larger than 65536 bytes"},
      {"{}", 500, "the update feed answered with HTTP status 500"},
      {"{nope", 200, "the release manifest is not valid JSON: "},
      {R"({"version":"1.5"})", 200, "the release version `1.5` is not a semantic version"},
      {manifest("1.5.0", "u", "s", "windows-x86_64"), 200,
       "the release has no installer for the platform linux-x86_64"},
      {R"({"version":"1.5.0","platforms":{"linux-x86_64":{"url":"u"}}})", 200,
       "the release manifest has no `signature`"},
  };
  for (const auto& c : cases) {
    server.set_manifest(c.body, c.status);
    auto r = s->check_update();
    ASSERT_FALSE(r) << c.detail;
    // rfind from position 0 tests the beginning of the text only, because the JSON parser adds its
    // own words after the detail.
    EXPECT_EQ(r.error().rfind("Could not check for updates: " + c.detail, 0), 0u) << r.error();
  }
  // Only the lead of the message follows the language; the detail stays in English.
  set_english(false);
  server.set_manifest("{}", 500);
  EXPECT_EQ(s->check_update().error(),
            "Не удалось проверить обновления: the update feed answered with HTTP status 500");
}

// The address and the kind of installation are checked before anything is sent, and checking and
// installing give the same bare text, without the lead that other failures get. The third case
// turns the server's own address into plain http by dropping the five letters of "https", so a
// live server is behind it and still gets no request.
TEST_F(Feed, FeedAddressAndInstallKind) {
  struct Case {
    std::string feed;
    std::string kind;
    std::string error;
  } cases[] = {
      {"http://updates.example.com/latest.json", "portable", "The update server must use https"},
      {"ftp://127.0.0.1/latest.json", "portable", "The update server must use https"},
      // Plain http is refused also to this PC.
      {"http" + server.url().substr(5), "portable", "The update server must use https"},
      {"http://localhost/updates/latest.json", "portable", "The update server must use https"},
      {"not an address", "portable", "The update server is not set"},
      {server.url(), "managed", "This installation is updated through the package manager"},
  };
  for (const auto& c : cases) {
    auto cfg = host.config();
    cfg.updateFeed = c.feed;
    host.set_config(cfg);
    copy.kind = c.kind;
    auto s = service();
    EXPECT_EQ(s->check_update().error(), c.error) << c.feed;
    EXPECT_EQ(s->install_update().error(), c.error) << c.feed;
  }
  // The cases that point at the live server would have raised this count if a request had gone out
  // before the refusal.
  EXPECT_EQ(server.manifest_hits, 0);
  // An empty setting means the built-in feed.
  auto cfg = host.config();
  cfg.updateFeed = "  ";
  host.set_config(cfg);
  EXPECT_EQ((*service()->update_info())["feed"], "https://cloud.vantle.app/updates/latest.json");
}

TEST_F(Feed, InstallUnpacksBesideTheProgramAndHandsOverToTheSwap) {
  // This fixed value becomes the suffix of the staging folder, which lets the test know the path
  // beforehand.
  copy.hex = "00112233445566778899aabb";
  publish("1.5.0", installer);
  auto r = service()->install_update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(procs.specs.size(), 1u);
  const auto& spec = procs.specs[0];
  // The program quits after the hand-over, so the script must not end together with it.
  EXPECT_EQ(spec.mode, platform::SpawnMode::Detached);
  EXPECT_EQ(spec.argv, posix_swap_command());
  fs::path stage = host.dir / ".app.update-00112233445566778899aabb";
  // A copy, because `spec` is const and looking up by [] needs a map that can be changed.
  auto env = spec.env_set;
  EXPECT_EQ(env["VANTLE_UPDATE_SETUP"], stage.string());
  EXPECT_EQ(env["VANTLE_UPDATE_EXE"], copy.exe.string());
  EXPECT_EQ(env["VANTLE_UPDATE_OLD"], copy.exe.string());
  EXPECT_EQ(env["VANTLE_UPDATE_PID"], "777");
  EXPECT_EQ(env["VANTLE_UPDATE_RESULT"], (host.dir / "update-error.txt").string());
  // The hash is that of the unpacked program file, not of the archive that was downloaded.
  EXPECT_EQ(env["VANTLE_UPDATE_HASH"], sha256_hex("#!/bin/sh\necho new\n"));
  EXPECT_EQ(test::read_file(stage / "Vantle"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(test::read_file(stage / "vantle-voice-sse"), "sse");
  // The running copy is untouched until the script swaps it; the download is gone.
  EXPECT_EQ(test::read_file(copy.exe), "old program");
  EXPECT_EQ(leftovers(), std::vector<std::string>{stage.filename().string()});
  // A code of 0 shows that the program was asked to quit, which the swap needs before it can
  // replace the files. A refused install leaves this unset.
  EXPECT_EQ(host.fp.app.quit_code(), 0);
  // The page saw the download's progress up to its whole length.
  auto progress = host.fp.webview.events_named("update-download");
  ASSERT_FALSE(progress.empty());
  // The last event must have `done` equal to `total`, both the size of the served archive.
  EXPECT_EQ(progress.back().payload.dump(),
            ordered_json({{"done", installer.size()}, {"total", installer.size()}}).dump());
}

// Each case spoils one thing and expects the exact text of the step that notices it. Since the
// steps run in order, a case for a late step needs everything before it to be right: the bad
// archives are therefore signed properly and served as signed, so that the unpacking and not the
// signature refuses them.
TEST_F(Feed, InstallRefusals) {
  // Signed over other bytes, and signed with another key.
  std::string other_bytes = installer + "!";
  // Twenty bytes take away the 8-byte gzip trailer and some of the compressed data before it.
  std::string cut = installer.substr(0, installer.size() - 20);
  auto with = [](test::TarEntry e) {
    auto entries = test::program_folder("echo new");
    entries.push_back(std::move(e));
    return test::gzip(test::tar(entries));
  };
  std::string escaping = with({"Vantle/../../evil", "x"});
  std::string linked = with({"Vantle/lib", "", '2', 0777, "/usr/lib"});
  // This archive unpacks without error but has no Vantle/Vantle, so the refusal comes after the
  // unpacking and the staging folder has to be removed again.
  std::string no_program = test::gzip(test::tar({{"Vantle/readme", "x"}}));
  test::Signer stranger(host.dir / "stranger");
  // The setup functions run one by one in the loop below, not while the table is built. Otherwise
  // the last one would decide what the server offers to all the cases.
  struct Case {
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {[&] { publish("1.5.0", other_bytes); },
       "The update was not installed: Signature verification failed"},
      {[&] {
         publish("1.5.0", installer);
         // The release is signed by the fixture's signer while the running copy holds another key,
         // so the key is what differs and not the bytes.
         copy.pubkey = stranger.pubkey();
       },
       "The update was not installed: The signature was made with another key"},
      {[&] {
         publish("1.5.0", installer);
         copy.pubkey = "";
       },
       "The update was not installed: Invalid public key: expected an untrusted comment line and a "
       "key line"},
      // A genuinely signed installer of another release: an older build offered
      // as the new one, or a file signed under another name.
      {[&] { publish("1.5.0", installer, "0.0.1"); },
       "The update was not installed: the signed name or version does not match"},
      {[&] { publish("1.5.0", installer, "1.5.0", "Vantle_1.5.0_x64-setup.exe"); },
       "The update was not installed: the signed name or version does not match"},
      {[&] {
         publish("1.5.0", installer);
         // publish() has put the file and signed.bin in place; this replaces just the manifest.
         // The signature stays right, and the plain http address of the download is the one thing
         // wrong.
         server.set_manifest(
             manifest("1.5.0", "http" + server.url("/dl/setup.exe").substr(5),
                      signer.signature(host.dir / "signed.bin",
                                       test::release_comment("setup.exe", "1.5.0"))));
       },
       "The update was not installed: The update server must use https"},
      {[&] { publish("1.4.2", installer); }, "No updates"},
      {[&] { publish("1.0.0", installer); }, "No updates"},
      {[&] {
         publish("1.5.0", installer);
         // 2 << 20 is 2097152 bytes, twice the 1048576 allowed, so the download is given up for
         // its size and not for its signature.
         server.put("setup.exe", std::string(2 << 20, 'x'));
       },
       "The update was not installed: the answer is larger than 1048576 bytes"},
      {[&] {
         publish("1.5.0", installer);
         // Download, signature and unpacking succeed here and the start of the script fails. The
         // finished staging folder must then go, and the program must not quit.
         procs.fail_with = "sh: Permission denied";
       },
       "The update was not installed: sh: Permission denied"},
      // Genuinely signed archives that must not be unpacked.
      {[&] { publish("1.5.0", cut, "", "setup.exe", cut); },
       "The update was not installed: the archive is cut short"},
      {[&] { publish("1.5.0", escaping, "", "setup.exe", escaping); },
       "The update was not installed: the archive's path “Vantle/../../evil” leaves the folder"},
      {[&] { publish("1.5.0", linked, "", "setup.exe", linked); },
       "The update was not installed: the archive's entry “Vantle/lib” is not a file or a "
       "folder"},
      {[&] { publish("1.5.0", no_program, "", "setup.exe", no_program); },
       "The update was not installed: The update archive holds no program"},
      // The program lies among other files: swapping the folder would take them.
      {[&] {
         publish("1.5.0", installer);
         test::write_file(host.dir / "app" / "notes.txt", "mine");
       },
       "The update was not installed: The program folder " + (host.dir / "app").string() +
           " holds more than the program (notes.txt): to update itself the program needs a "
           "folder of its own"},
  };
  for (auto& c : cases) {
    // The key and the failure are put back before the setup, since an earlier case may have
    // changed them. After the setup this would wipe out what the case has just arranged.
    copy.pubkey = signer.pubkey();
    procs.fail_with.reset();
    c.setup();
    auto r = service()->install_update();
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.error;  // nothing left behind
    // The user's file must survive the refusal. It is then removed, as it would get a case added
    // after this one refused as well.
    if (fs::exists(host.dir / "app" / "notes.txt")) {
      EXPECT_EQ(test::read_file(host.dir / "app" / "notes.txt"), "mine");
      fs::remove(host.dir / "app" / "notes.txt");
    }
    EXPECT_EQ(test::read_file(copy.exe), "old program");
    EXPECT_FALSE(fs::exists(host.dir / "evil"));
    EXPECT_EQ(host.fp.app.quit_code(), std::nullopt);
  }
  server.set_manifest("{}", 503);
  // When the feed itself fails, installing returns the plain detail without "The update was not
  // installed".
  EXPECT_EQ(service()->install_update().error(), "the update feed answered with HTTP status 503");
}

// A feed that answers two bytes a second never ends a silence watchdog's
// wait; the whole manifest and the whole download each have a deadline.
TEST_F(Feed, ATricklingFeedOrDownloadEndsAtItsDeadline) {
  // The shortened deadlines are set on a separate set of facts, so the services here are built by
  // hand and not through service().
  auto f = test::facts_for(copy);
  f.feed_get.total_timeout = std::chrono::milliseconds(1500);
  f.download_get.total_timeout = std::chrono::milliseconds(1500);
  publish("1.5.0", installer);
  // With a piece every 500 ms there is no long silence to notice, and the 1.5 s limit on the whole
  // request has to end it.
  server.trickle_manifest(std::chrono::milliseconds(500));
  auto r = std::make_shared<Service>(host, f)->check_update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not check for updates: no complete answer within 1.5 s");

  // The manifest arrives at once; the installer trickles.
  server.trickle_manifest(std::chrono::milliseconds(0));
  server.trickle_files(std::chrono::milliseconds(500));
  auto install = std::make_shared<Service>(host, f)->install_update();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "The update was not installed: no complete answer within 1.5 s");
  // The folder for the partial download must be gone after the deadline too.
  EXPECT_TRUE(update_folders().empty());
  EXPECT_EQ(host.fp.app.quit_code(), std::nullopt);
}

TEST_F(Feed, BackgroundCheckStoresResultAndSignalsChanges) {
  std::vector<std::string> warnings;
  // The sink keeps warnings only, and it refers to a local vector. The old sink has to be back
  // before the test ends, or later log lines would go to a vector that no longer exists.
  auto old_sink = set_log_sink([&](std::string_view level, std::string_view msg) {
    if (level == "WARN") warnings.emplace_back(msg);
  });
  auto s = service();
  // The count runs from the start of the test, so the numbers below add up: one for 1.5.0, two
  // after 1.6.0, three when the offer disappears.
  auto changes = [&] { return host.fp.webview.events_named("config-changed").size(); };
  ordered_json status;

  server.set_manifest(manifest("1.5.0", "u", "s"));
  // Called directly, a check runs at once and without the waits of the background loop.
  s->background_check();
  EXPECT_EQ(s->found_version(), "1.5.0");
  EXPECT_EQ(changes(), 1u);
  s->add_status(status);
  EXPECT_EQ(status.dump(),
            R"({"updateAvailable":true,"updateChannel":"feed","updateVersion":"1.5.0"})");

  s->background_check();  // the same: no event
  EXPECT_EQ(changes(), 1u);

  server.set_manifest("{}", 500);  // a failure keeps the last result
  s->background_check();
  EXPECT_EQ(s->found_version(), "1.5.0");
  EXPECT_EQ(changes(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(
      warnings[0],
      "обновления: Could not check for updates: the update feed answered with HTTP status 500");

  server.set_manifest(manifest("1.6.0", "u", "s"));
  s->background_check();
  EXPECT_EQ(changes(), 2u);
  server.set_manifest("", 204);
  // Unlike the failure above, an answer of "no release" is a result: it clears the stored version
  // and counts as a change.
  s->background_check();
  EXPECT_EQ(s->found_version(), std::nullopt);
  EXPECT_EQ(changes(), 3u);
  // A new object, so that the dump shows what this call adds and nothing from the earlier status.
  status = ordered_json::object();
  s->add_status(status);
  EXPECT_EQ(status.dump(),
            R"({"updateAvailable":false,"updateChannel":null,"updateVersion":null})");
  set_log_sink(old_sink);
}

TEST_F(Feed, BackgroundLoopWaitsThenRepeats) {
  server.set_manifest(manifest("1.5.0", "u", "s"));
  auto f = test::facts_for(copy);
  // The look after 150 ms falls in the middle of this first wait. Later checks come every 100 ms,
  // and three hits show that the loop repeats.
  f.first_check = std::chrono::milliseconds(300);
  f.check_interval = std::chrono::milliseconds(100);
  auto s = std::make_shared<Service>(host, f);
  s->start_background();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(server.manifest_hits, 0);  // still in the first wait
  EXPECT_TRUE(test::eventually([&] { return server.manifest_hits >= 3; }));
  s->stop();
  // A request that was already under way when stop() was called may still arrive, so the count is
  // taken after a pause. The next 300 ms would have room for about three more checks if the loop
  // were still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  int after = server.manifest_hits;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.manifest_hits, after);
  EXPECT_EQ(s->found_version(), "1.5.0");
}

}  // namespace
}  // namespace vantle::update
