// The local builds folder through the commands: update_info, the status keys,
// apply_local_update up to the start of the swap script, the folder dialog.
#include <gtest/gtest.h>

#include "archive_support.h"
#include "service_support.h"
#include "signing.h"
#include "update/swap.h"
#include "util/tr.h"

namespace vantle::update {
namespace {

namespace fs = std::filesystem;

// Records the title it was asked to show and returns a preset answer. The default answer is a
// success that holds no folder, as opposed to an error.
class FolderDialog : public test::FakeAppIntegration {
 public:
  Result<std::optional<std::string>> pick_folder(const std::string& t) override {
    title = t;
    return answer;
  }
  std::string title;
  Result<std::optional<std::string>> answer = std::optional<std::string>{};
};

// Each test gets a profile folder with an empty builds folder, a key pair the running copy trusts,
// and an old program in app/. Launches end in `procs`, so no swap script really runs.
class LocalUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language is global state and the tests compare whole messages, so it is set here and put
    // back in TearDown.
    set_english(true);
    copy.pubkey = signer.pubkey();
    fs::create_directory(builds);
    auto cfg = host.config();
    cfg.updateSource = builds.string();
    host.set_config(cfg);
    host.platform().processes = &procs;
    // The program folder lies directly in the profile folder, so anything unpacked beside it falls
    // within what update_folders() lists.
    copy.exe = host.dir / "app" / "Vantle";
    fs::create_directories(copy.exe.parent_path());
    test::write_file(copy.exe, "old program");
  }
  void TearDown() override { set_english(false); }
  // facts_for copies `copy`, so a test that changes the kind, exe or hex has to ask for a new
  // service to see the change.
  std::shared_ptr<Service> service() {
    return std::make_shared<Service>(host, test::facts_for(copy));
  }
  // Writes the archive and its .sig. A "bad" signature is still made with the right key over the
  // right bytes; only the file name in its trusted comment is wrong. The packed program echoes its
  // version, so each version has its own hash.
  fs::path build(const std::string& version, bool good_signature) {
    std::string name = "Vantle_" + version + "_linux-x86_64.tar.gz";
    fs::path p = builds / name;
    test::write_file(p, test::gzip(test::tar(test::program_folder("echo " + version))));
    signer.sign_installer(
        p,
        test::release_comment(good_signature ? name : "Vantle_0.0.1_linux-x86_64.tar.gz", version));
    return p;
  }
  // Update folders in the profile folder and unpacked folders beside the program's.
  std::vector<fs::path> update_folders() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(host.dir.path())) {
      std::string n = e.path().filename().string();
      // "update-" matches work folders in the profile; ".app" matches folders unpacked beside
      // app/, which carry its name behind a dot.
      if (n.starts_with("update-") || n.starts_with(".app")) out.push_back(e.path());
    }
    return out;
  }

  // Must stay first: `builds` and `signer` take their paths from host.dir when they are
  // initialised.
  test::FakeHost host;
  fs::path builds = host.dir / "builds";
  test::Signer signer{host.dir / "keys"};
  test::RecordingProcesses procs;
  test::Copy copy;
};

TEST_F(LocalUpdate, InfoAndStatus) {
  auto s = service();
  auto info = *s->update_info();
  EXPECT_EQ(info, ordered_json({{"version", "1.4.2"},
                                {"kind", "portable"},
                                {"feed", "https://cloud.vantle.app/updates/latest.json"},
                                {"source", builds.string()},
                                {"local", nullptr},
                                {"lastError", nullptr}}));
  build("1.5.0", true);
  test::write_file(host.dir / "update-error.txt", "Installer exit code: 2\n");
  // The same service is asked again, so files that appeared after it was made have to be noticed.
  info = *s->update_info();
  EXPECT_EQ(info["local"], "1.5.0");
  EXPECT_EQ(info["lastError"], "Installer exit code: 2\n");
  ordered_json status;
  s->add_status(status);
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(status.dump(),
            R"({"updateAvailable":true,"updateChannel":"local","updateVersion":"1.5.0"})");

  // These bytes are not valid UTF-8 and could not go into JSON as they are; the answer is null
  // rather than an error.
  test::write_file(host.dir / "update-error.txt", "\xff\xfe bad");
  EXPECT_TRUE((*s->update_info())["lastError"].is_null());
  // The 1.5.0 build is still in the folder, but a managed copy does not offer it.
  copy.kind = "managed";
  EXPECT_TRUE((*service()->update_info())["local"].is_null());
}

TEST_F(LocalUpdate, StartsTheSwapScriptWithTheVerifiedCopy) {
  build("1.6.0", false);  // newest, but its signature names another file
  fs::path good = build("1.5.0", true);
  build("1.4.0", true);  // older than the running copy: never tried
  // Fixed text makes the name of the unpacked folder, and so the script's whole environment,
  // predictable.
  copy.hex = "0123456789abcdef01234567";
  auto s = service();
  auto r = s->apply_local_update();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(procs.specs.size(), 1u);
  const auto& spec = procs.specs[0];
  EXPECT_EQ(spec.argv, posix_swap_command());
  EXPECT_EQ(spec.mode, platform::SpawnMode::Detached);
  // The name is a dot, the program folder's name, ".update-" and the hex text, so it sits beside
  // app/ rather than inside it.
  fs::path stage = host.dir / ".app.update-0123456789abcdef01234567";
  // The hash is that of the unpacked program, not of the archive, since the program is what the
  // script checks again before swapping. PID is the 777 from facts_for.
  EXPECT_EQ(spec.env_set, (std::map<std::string, std::string>{
                              {"VANTLE_UPDATE_PID", "777"},
                              {"VANTLE_UPDATE_SETUP", stage.string()},
                              {"VANTLE_UPDATE_HASH", sha256_hex("#!/bin/sh\necho 1.5.0\n")},
                              {"VANTLE_UPDATE_EXE", copy.exe.string()},
                              {"VANTLE_UPDATE_OLD", copy.exe.string()},
                              {"VANTLE_UPDATE_RESULT", (host.dir / "update-error.txt").string()}}));
  EXPECT_EQ(test::read_file(stage / "Vantle"), "#!/bin/sh\necho 1.5.0\n");
  // Just the unpacked folder may remain: neither a work folder nor anything from the rejected
  // 1.6.0 is left behind.
  EXPECT_EQ(update_folders(), std::vector<fs::path>{stage});
  // Applying only prepares the swap; the running program's file is still the old one at this
  // point.
  EXPECT_EQ(test::read_file(copy.exe), "old program");
  // The program ends shortly after answering.
  EXPECT_EQ(host.fp.app.quit_code(), std::nullopt);
  EXPECT_TRUE(test::eventually([&] { return host.fp.app.quit_code() == 0; }));
}

TEST_F(LocalUpdate, Refusals) {
  // Each refusal has to give the exact message and leave no update folder behind, with the old
  // program intact. It makes a new service each time, so changes to `copy` between calls take
  // effect.
  auto failing = [&](const std::string& want) {
    procs.specs.clear();
    auto r = service()->apply_local_update();
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error(), want);
    EXPECT_TRUE(update_folders().empty()) << want;
    EXPECT_EQ(test::read_file(host.dir / "app" / "Vantle"), "old program");
  };
  failing("No new version in the builds folder");
  set_english(false);
  failing("В папке сборки нет новой версии");
  set_english(true);

  // Every eligible build fails: the answer is the oldest one's failure.
  build("1.6.0", false);
  // This build has no .sig at all. 1.6.0 fails for a different reason, its signed file name, so
  // the expected text shows which of the two failures is reported.
  test::write_file(builds / "Vantle_1.5.0_linux-x86_64.tar.gz", "installer 1.5.0");
  failing("The installer failed the signature check: нет файла .sig");
  EXPECT_TRUE(procs.specs.empty());

  // Replaces the unsigned 1.5.0 with a good one, so the refusals from here on come from later
  // steps than the signature check.
  build("1.5.0", true);
  copy.exe = "/Vantle";  // a program folder that cannot step aside
  failing("The program folder / cannot be replaced");
  copy.exe = host.dir / "app" / "Vantle";

  // The launch is the last step, so by now the new version is already unpacked; the empty folder
  // list checked in failing() shows that it is removed again.
  procs.fail_with = "/bin/sh: No such file or directory";
  failing("/bin/sh: No such file or directory");
  procs.fail_with.reset();

  // A repeated random folder name: nothing is started, the existing folder stays.
  copy.hex = "aaaaaaaaaaaaaaaaaaaaaaaa";
  // Takes the work folder's name in advance. Creating it again must fail instead of reusing or
  // deleting what is there, hence the system's "exists" error below.
  fs::create_directory(host.dir / "update-aaaaaaaaaaaaaaaaaaaaaaaa");
  procs.specs.clear();
  auto r = service()->apply_local_update();
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_TRUE(procs.specs.empty());
  EXPECT_TRUE(fs::exists(host.dir / "update-aaaaaaaaaaaaaaaaaaaaaaaa"));
  // Nothing earlier in this test may have asked the program to quit either, as all the services
  // share this host.
  EXPECT_EQ(host.fp.app.quit_code(), std::nullopt);
}

TEST_F(LocalUpdate, PickFolder) {
  FolderDialog dialog;
  // Set before service() is called, so the service cannot have picked up the host's own dialog.
  host.platform().app = &dialog;
  auto s = service();
  EXPECT_TRUE(s->pick_update_source()->is_null());
  EXPECT_EQ(dialog.title, "Vantle builds folder (release)");
  dialog.answer = std::optional<std::string>{"/srv/builds/\xff"};
  set_english(false);
  // The path's invalid byte \xff comes back as U+FFFD, whose UTF-8 form is EF BF BD, so the result
  // can be carried as JSON text.
  EXPECT_EQ(*s->pick_update_source(), "/srv/builds/\xEF\xBF\xBD");
  EXPECT_EQ(dialog.title, "Папка со сборками Vantle (release)");
  dialog.answer = fail("dialog broke");
  EXPECT_EQ(s->pick_update_source().error(), "dialog broke");
}

}  // namespace
}  // namespace vantle::update
