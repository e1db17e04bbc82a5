// The path check, the Shot record, listing, copying, pins and deleting.
#include "shots/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shots/image.h"
#include "shots_test_util.h"
#include "util/os.h"
#include "util/tr.h"

using namespace vantle;
using namespace vantle::shots;
namespace fs = std::filesystem;

namespace {

// Fills the screenshots folder with one ordinary picture and with near misses: an upper-case
// extension, a .jpg name, a directory called folder.png, a picture one level down, a link, and a
// file outside. The tests then go in through resolve_shot_path or through the module's commands
// and look at the pins, the trash and the clipboard that the fake host records. A new entry here
// changes the counts that the listing test expects.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    set_english(true);
    dir = f.screens();
    test::put_png(dir, "a.png", test::gradient(30, 20));
    test::put_png(dir, "CAPS.PNG", test::gradient(5, 5));
    test::put_png(dir, "pic.jpg", test::gradient(5, 5));
    fs::create_directories(dir / "folder.png");
    fs::create_directories(dir / "sub");
    test::put_png(dir / "sub", "b.png", test::gradient(5, 5));
    // Creating a link can fail on some systems, so the link case is only added when it worked.
    has_link = test::make_symlink(dir / "a.png", dir / "link.png");
    test::put_png(f.host.dir.path(), "outside.png", test::gradient(5, 5));
  }
  test::ShotsFixture f;
  fs::path dir;
  bool has_link = false;
};

}  // namespace

TEST_F(Folder, ResolveAcceptsOnlyPngFilesDirectlyInTheFolder) {
  const std::string choose = "Choose a PNG file from the screenshots folder";
  struct Case {
    std::string given;
    bool ok;
  };
  // The folder may be given as it is or in canonical form, but the file must follow it directly:
  // sub/../a.png is refused although it leads to an accepted file. Names with a colon are refused
  // as well, and so is a relative path.
  std::vector<Case> cases = {
      {(dir / "a.png").string(), true},
      {(fs::canonical(dir) / "a.png").string(), true},
      {(dir / "CAPS.PNG").string(), true},
      {"a.png", false},
      {(dir / "sub" / "b.png").string(), false},
      {(dir / ".." / "outside.png").string(), false},
      {(dir / "sub" / ".." / "a.png").string(), false},
      {(dir / "a.png:stream").string(), false},
      {(dir / "a:b.png").string(), false},
      {(dir / "pic.jpg").string(), false},
      {(dir / "folder.png").string(), false},
      {(f.host.dir.path() / "outside.png").string(), false},
      {"", false},
  };
  if (has_link) cases.push_back({(dir / "link.png").string(), false});
  for (const auto& c : cases) {
    auto r = resolve_shot_path(dir, c.given);
    EXPECT_EQ(r.has_value(), c.ok) << c.given;
    // The text is compared only for a refusal, so a path accepted by mistake fails once above and
    // error() is not called on a value.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), choose) << c.given;
    }
  }
  // A missing file answers the system's text, not Choose.
  auto missing = resolve_shot_path(dir, (dir / "gone.png").string());
  // gone.png has an acceptable form, so it gets past the path rules and fails only when the file
  // is looked up.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST_F(Folder, AResolvedShotKeepsReadingTheFileItOpened) {
  auto r = resolve_shot_path(dir, (dir / "a.png").string());
  ASSERT_TRUE(r);
  std::string first = r->read().value();
  // The name now points at another file: reads still see the opened one.
  // (Moved away first: Windows replaces no file that is open.)
  fs::rename(dir / "a.png", dir / "moved.png");
  // a.png exists again but is another file, so still_named has to compare the file itself;
  // checking that the name exists would not be enough.
  fs::rename(dir / "CAPS.PNG", dir / "a.png");
  EXPECT_FALSE(r->still_named());
  EXPECT_EQ(r->read().value(), first);
}

TEST_F(Folder, ListsPngFilesNewestFirstWithTheirRecord) {
  auto now = std::chrono::system_clock::now();
  // Explicit times fix the order: CAPS.PNG now, a.png one hour ago, broken.png two hours ago.
  test::set_mtime(dir / "a.png", now - std::chrono::hours(1));
  test::set_mtime(dir / "CAPS.PNG", now);
  test::put_file(dir, "broken.png", "garbage");
  test::set_mtime(dir / "broken.png", now - std::chrono::hours(2));
  f.host.edit_pinned_shots([](auto& p) { p = {"a.png"}; });

  json list = f.call("list_shots").value();
  // The .jpg file, the two directories, the picture inside sub and the link are all left out.
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0]["name"], "CAPS.PNG");
  EXPECT_EQ(list[1]["name"], "a.png");
  EXPECT_EQ(list[2]["name"], "broken.png");
  const json& a = list[1];
  EXPECT_EQ(a.size(), 7u);
  EXPECT_EQ(a["path"], (dir / "a.png").string());
  EXPECT_EQ(a["width"], 30);
  EXPECT_EQ(a["height"], 20);
  EXPECT_EQ(a["bytes"], fs::file_size(dir / "a.png"));
  EXPECT_EQ(a["pinned"], true);
  // The creation time is the file's modification time in whole milliseconds since the epoch.
  EXPECT_EQ(a["created"], std::chrono::duration_cast<std::chrono::milliseconds>(
                              (now - std::chrono::hours(1)).time_since_epoch())
                              .count());
  EXPECT_EQ(list[2]["width"], 0);  // unreadable picture, still listed

  fs::remove_all(dir);
  // A folder that is gone gives an empty list, not an error.
  EXPECT_EQ(f.call("list_shots").value(), json::array());
}

TEST_F(Folder, PinsMoveToTheEndAndDeletingDropsThem) {
  const std::string a = (dir / "a.png").string(), caps = (dir / "CAPS.PNG").string();
  ASSERT_TRUE(f.call("pin_shot", {{"path", a}, {"pinned", true}}));
  ASSERT_TRUE(f.call("pin_shot", {{"path", caps}, {"pinned", true}}));
  // Pinning a.png again moves it behind CAPS.PNG instead of adding it twice.
  ASSERT_TRUE(f.call("pin_shot", {{"path", a}, {"pinned", true}}));
  EXPECT_EQ(f.host.pinned_shots(), (std::vector<std::string>{"CAPS.PNG", "a.png"}));
  // A pin without a file. Deleting a.png must drop only its own name, so this one has to survive.
  f.host.edit_pinned_shots([](auto& p) { p.push_back("removed-elsewhere.png"); });

  // One refused path: nothing is deleted.
  auto refused = f.call("delete_shots", {{"paths", {a, (dir / "pic.jpg").string()}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::exists(dir / "a.png"));
  EXPECT_TRUE(f.desktop().trashed().empty());

  ASSERT_TRUE(f.call("delete_shots", {{"paths", {a}}}));
  EXPECT_EQ(f.desktop().trashed(),
            (std::vector<std::string>{(fs::canonical(dir) / "a.png").string()}));
  EXPECT_EQ(f.host.pinned_shots(), (std::vector<std::string>{"CAPS.PNG", "removed-elsewhere.png"}));
  ASSERT_TRUE(f.call("pin_shot", {{"path", caps}, {"pinned", false}}));
  EXPECT_EQ(f.host.pinned_shots(), (std::vector<std::string>{"removed-elsewhere.png"}));
}

TEST_F(Folder, CopyOffersPngAndBmpAndIsNotSavedAgain) {
  auto r = f.call("copy_shot", {{"path", (dir / "a.png").string()}});
  ASSERT_TRUE(r) << r.error();
  auto items = f.desktop().clipboard_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].type, "image/png");
  // The PNG item is the file's own bytes; the BMP is compared after decoding, by its pixels.
  EXPECT_EQ(items[0].data, test::png_bytes(test::gradient(30, 20)));
  EXPECT_EQ(items[1].type, "image/bmp");
  EXPECT_EQ(decode_image(items[1].data)->rgba, test::gradient(30, 20).rgba);

  // A damaged file answers the codec's text and leaves the clipboard alone.
  test::put_file(dir, "bad.png", "\x89PNG\r\n\x1a\nbroken");
  auto bad = f.call("copy_shot", {{"path", (dir / "bad.png").string()}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Damaged image")) << bad.error();
  // Still the two items of the copy that worked.
  EXPECT_EQ(f.desktop().clipboard_items().size(), 2u);
}

TEST_F(Folder, CopyDecodesOnAWorkerWhileTheEventLoopAnswers) {
  // The program's pool, held: whatever copy_shot leaves for it waits here.
  std::mutex mu;
  std::vector<std::function<void()>> parked;
  // Jobs are parked instead of run, so anything that happens before they are taken out was done on
  // the dispatching thread.
  f.host.dispatcher().set_async_runner([&](std::function<void()> job) {
    std::lock_guard lk(mu);
    parked.push_back(std::move(job));
  });
  const auto big = test::gradient(1600, 900);
  const fs::path shot = test::put_png(dir, "big.png", big);

  std::atomic<bool> answered{false};
  std::optional<Result<host::Answer>> answer;
  f.host.dispatcher().dispatch("copy_shot", {{"path", shot.string()}}, [&](Result<host::Answer> r) {
    answer.emplace(std::move(r));
    // Set after the answer is stored, so whoever sees true finds the answer complete.
    answered = true;
  });
  // Back on the event loop at once: nothing read, decoded or copied yet, and
  // the loop answers the next command.
  EXPECT_FALSE(answered);
  EXPECT_TRUE(f.desktop().clipboard_items().empty());
  // The listing answers although the pool is held, so it does not depend on a parked job.
  auto listed = f.call("list_shots");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(std::any_of(listed->begin(), listed->end(),
                          [](const json& s) { return s["name"] == "big.png"; }));

  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lk(mu);
    // Takes the jobs out under the lock and runs them outside it: a job that queued another would
    // lock mu again on its way in.
    jobs.swap(parked);
  }
  ASSERT_EQ(jobs.size(), 1u);
  std::thread worker(jobs.front());
  // After join the worker's writes are visible here, and the answer must already have been given.
  worker.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(*answer) << answer->error();
  auto items = f.desktop().clipboard_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].data, test::png_bytes(big));
  EXPECT_EQ(decode_image(items[1].data)->rgba, big.rgba);
}

TEST_F(Folder, RevealAndOpenGoToTheDesktop) {
  ASSERT_TRUE(f.call("reveal_shot", {{"path", (dir / "a.png").string()}}));
  EXPECT_EQ(f.desktop().revealed(),
            (std::vector<std::string>{(fs::canonical(dir) / "a.png").string()}));
  ASSERT_TRUE(f.call("open_screens_dir"));
  // The folder is opened under the path the host gave, while a revealed file is passed in
  // canonical form.
  EXPECT_EQ(f.desktop().opened(), (std::vector<std::string>{dir.string()}));
  EXPECT_EQ(f.call("reveal_shot", {{"path", "a.png"}}).error(),
            "Choose a PNG file from the screenshots folder");
}

TEST_F(Folder, NamesInAnyScriptKeepTheirLettersFromListToDesktop) {
  // The page sends back the UTF-8 path it was given; Windows keeps names in
  // UTF-16, where reading them through the ANSI code page loses letters.
  const std::string name = "Снимок экрана 日本.png";
  const auto img = test::gradient(7, 3);
  test::put_png(dir, name, img);
  const std::string canon = os::path_to_utf8(fs::canonical(dir) / os::path_from_utf8(name));

  json list = f.call("list_shots").value();
  auto it =
      std::find_if(list.begin(), list.end(), [&](const json& s) { return s["name"] == name; });
  ASSERT_NE(it, list.end()) << list.dump();
  const std::string path = (*it)["path"];
  // The list builds the path on the folder as the host spells it. The desktop calls below get
  // canon instead, and the two can differ when the folder is reached through a link.
  EXPECT_EQ(path, os::path_to_utf8(dir / os::path_from_utf8(name)));
  EXPECT_EQ((*it)["width"], 7);

  auto r = resolve_shot_path(dir, path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name(), name);
  EXPECT_EQ(r->read().value(), test::png_bytes(img));
  EXPECT_TRUE(r->still_named());

  ASSERT_TRUE(f.call("reveal_shot", {{"path", path}}));
  EXPECT_EQ(f.desktop().revealed(), std::vector<std::string>{canon});
  ASSERT_TRUE(f.call("pin_shot", {{"path", path}, {"pinned", true}}));
  // Pins keep the bare UTF-8 name, not the path, which is why the delete below can find and drop
  // it.
  EXPECT_EQ(f.host.pinned_shots(), std::vector<std::string>{name});
  auto deleted = f.call("delete_shots", {{"paths", {path}}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(f.desktop().trashed(), std::vector<std::string>{canon});
  EXPECT_TRUE(f.host.pinned_shots().empty());
}
