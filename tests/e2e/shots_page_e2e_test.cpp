// Screenshots in the real page of the real program under Xvfb: the files of
// the screens folder load as pictures in the shots grid, in the saved
// notification and as the AI screen's attachment, and nothing outside the
// folder loads by the same kind of address.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/harness.h"

using namespace vantle::e2e;

namespace {

// Starts the real program on a prepared data folder and asks its page, through injected scripts,
// what each picture really loaded as. The fixture writes the config and PNGs, starts the program
// and waits for the Russian compact page. Tests then send kHelpers plus their own script through
// page() and compare addresses and natural sizes with the files on disk. A picture that failed to
// load also counts as complete, so loaded() reports it as 0 by 0 instead of waiting for it.
const std::string kHelpers = std::string(kPageBasics) + R"JS(
  // An <img> that has finished, as [its address, natural width, natural height].
  const loaded = async (img) => {
    await until(() => img.complete);
    return [img.getAttribute("src"), img.naturalWidth, img.naturalHeight];
  };
  const asset = (path) => "asset://localhost/" + encodeURIComponent(path);
  const openPanel = async () => {
    if ($(".pill")?.dataset.state !== "expanded") window.__VANTLE__.emit("vantle-toggle", null);
    await until(() => $(".pill")?.dataset.state === "expanded");
  };
  const shotsTab = async () => {
    await openPanel();
    await until(() => $("#tab-shots"));
    $("#tab-shots").click();
    await until(() => $("#tab-shots").getAttribute("aria-selected") === "true");
  };
)JS";

// A w × h picture, one colour per quarter so a scaled copy still shows it.
void put_png(const fs::path& file, int w, int h) {
  Image img;
  img.w = w;
  img.h = h;
  // Three bytes a pixel with no row padding: 320 × 180 takes 172800 bytes. The casts keep the
  // product out of int arithmetic.
  img.rgb.resize(std::size_t(w) * std::size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other from the top: in a 96-wide picture, x = 2, y = 1 starts at byte (96
      // + 2) * 3 = 294.
      unsigned char* p = &img.rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3];
      // Red tells left from right and green tells top from bottom, which together give the four
      // quarters; blue only adds a diagonal ramp.
      p[0] = x < w / 2 ? 230 : 40;
      p[1] = y < h / 2 ? 200 : 60;
      p[2] = (x + y) % 256;
    }
  ASSERT_TRUE(write_png(img, file)) << file;
}

class ShotsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the App already gives a data folder, so everything below can be put there before
    // start() runs the program.
    app_ = std::make_unique<App>(session_, VANTLE_PROGRAM);
    screens_ = app_->data_dir() / "screens";
    fs::create_directories(screens_);
    // The temporary stream closes at the end of this statement, so the config is complete on disk
    // before the start. The AI test finds its button by a Russian title and depends on this
    // language.
    std::ofstream(app_->data_dir() / "config.json") << R"({"uiLang": "ru"})";
    put_png(screens_ / "Снимок 2026-06-02 10.00.00.png", 320, 180);
    put_png(screens_ / "wide.png", 96, 40);
    // Beside the folder: what the page must never load.
    put_png(app_->data_dir() / "outside.png", 50, 50);
    // The link's own path lies inside the folder and only its target lies outside, so comparing
    // path texts would not tell it from a real screenshot.
    fs::create_symlink(app_->data_dir() / "outside.png", screens_ / "link-out.png");
    app_->start();
    ASSERT_TRUE(until(
        "document.documentElement.lang === 'ru' && $('.pill')?.dataset.state === 'compact'", 60s))
        << app_->stderr_text();
  }

  json page(const std::string& body) { return app_->raw(json{{"js", kHelpers + body}}); }
  // On failure this records the reply and returns null, so the calling test goes on and its own
  // comparisons fail too.
  json page_ok(const std::string& body) {
    json r = page(body);
    EXPECT_TRUE(r.contains("ok")) << r.dump() << "\n" << app_->stderr_text();
    return r.value("ok", json());
  }
  // Takes an expression, not statements, as it is wrapped in !!( ). A script error counts as "not
  // yet" and is tried again until the limit.
  bool until(const std::string& expr, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = page("return !!(" + expr + ");");
      if (r.contains("ok") && r["ok"] == true) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string url(const fs::path& p) {
    // dump() turns the path into a quoted script literal, and the page's own asset() encodes it,
    // so slashes become %2F just as in the addresses compared.
    return page_ok("return asset(" + json(p.string()).dump() + ");").get<std::string>();
  }

  // Members are destroyed in reverse order, so app_ goes before the session it was given.
  Session session_{false};
  std::unique_ptr<App> app_;
  fs::path screens_;
};

}  // namespace

TEST_F(ShotsPage, TheGridShowsEachScreenshotAtItsRealSize) {
  // Waits for both real files by the end of their paths, then keys each size by the decoded path,
  // so the checks below can look up plain file names.
  json tiles = page_ok(R"JS(
    await shotsTab();
    await until(() => ["/wide.png", "10.00.00.png"].every((n) => $$(".shot-tile").some((t) => t.dataset.path.endsWith(n))));
    const out = {};
    for (const img of $$(".shot-tile img.thumb")) {
      const [src, w, h] = await loaded(img);
      out[decodeURIComponent(src.replace("asset://localhost/", ""))] = [w, h];
    }
    return out;)JS");
  EXPECT_EQ(tiles[(screens_ / "Снимок 2026-06-02 10.00.00.png").string()], json({320, 180}))
      << tiles.dump();
  EXPECT_EQ(tiles[(screens_ / "wide.png").string()], json({96, 40})) << tiles.dump();
  // A link in the folder that leads out of it may be listed, but its picture is not served.
  if (tiles.contains((screens_ / "link-out.png").string())) {
    EXPECT_EQ(tiles[(screens_ / "link-out.png").string()], json({0, 0})) << tiles.dump();
  }
}

TEST_F(ShotsPage, TheSavedNotificationShowsThePicture) {
  json shots = app_->call("list_shots")["ok"];
  json saved;
  for (const auto& s : shots)
    if (s["name"] == "wide.png") saved = s;
  // Without a match `saved` is still null, and the event would be sent with no screenshot in it.
  ASSERT_TRUE(saved.is_object()) << shots.dump();
  json note = page_ok("window.__VANTLE__.emit('shot-saved', " + saved.dump() + R"JS();
    const img = await until(() => $(".note-thumb"));
    return await loaded(img);)JS");
  EXPECT_EQ(note, json({url(screens_ / "wide.png"), 96, 40}));
}

TEST_F(ShotsPage, TheAiScreenShowsTheAttachedScreenshot) {
  // The whole config is read, two keys are changed and all of it is saved back, which keeps the
  // other settings.
  json cfg = app_->call("get_config")["ok"];
  // Nothing has to answer at this address: the test opens the AI screen but never sends a
  // question.
  cfg["aiConnections"] = json::array({{{"id", "local"},
                                       {"name", "Ollama"},
                                       {"kind", "openai"},
                                       {"baseUrl", "http://127.0.0.1:9/v1"},
                                       {"model", "qwen3"},
                                       {"priceIn", 0},
                                       {"priceOut", 0},
                                       {"currency", "$"}}});
  cfg["aiActive"] = "local";
  ASSERT_TRUE(app_->call("save_config", {{"cfg", cfg}}).contains("ok"));
  json thumb = page_ok(R"JS(
    await shotsTab();
    const tile = await until(() => $$(".shot-tile").find((t) => t.dataset.path.endsWith("/wide.png")));
    const ask = await until(() => $("button[title='Спросить ИИ про этот скрин']", tile));
    ask.click();
    const img = await until(() => $(".ai-thumb img"));
    return await loaded(img);)JS");
  EXPECT_EQ(thumb, json({url(screens_ / "wide.png"), 96, 40}));
}

TEST_F(ShotsPage, NothingOutsideTheScreensFolderLoads) {
  const fs::path data = app_->data_dir();
  fs::create_directories(screens_ / "sub");
  put_png(screens_ / "sub" / "inner.png", 12, 10);
  const std::string inside = screens_.string();
  // load() resolves with a width or with "refused" and never rejects, so one refused address does
  // not stop the rest. In the twice encoded case, one decoding turns %252F into %2F, and only a
  // second would make it a slash.
  json r = page_ok(R"JS(
    const load = (src) => new Promise((res) => {
      const i = new Image();
      i.onload = () => res(i.naturalWidth);
      i.onerror = () => res("refused");
      i.src = src;
    });
    const s = )JS" +
                   json(inside).dump() + R"JS(;
    const out = {};
    const cases = {
      "inside": asset(s + "/wide.png"),
      "below": asset(s + "/sub/inner.png"),
      "dot-dot": asset(s + "/../outside.png"),
      "dot-dot raw": "asset://localhost" + s + "/../outside.png",
      "dot-dot encoded": asset(s) + "%2F%2E%2E%2Foutside.png",
      "dot-dot twice encoded": asset(s) + "%252F%252E%252E%252Foutside.png",
      "link out": asset(s + "/link-out.png"),
      "absolute elsewhere": asset()JS" +
                   json((data / "outside.png").string()).dump() + R"JS(),
      "system file": asset("/etc/passwd"),
      "other host": "asset://elsewhere/" + encodeURIComponent(s + "/wide.png"),
    };
    for (const [name, src] of Object.entries(cases)) out[name] = await load(src);
    return out;)JS");
  // These two must load, or a page that refused every address would pass. The widths 96 and 12
  // also show which file came back.
  EXPECT_EQ(r["inside"], 96) << r.dump();
  EXPECT_EQ(r["below"], 12) << r.dump();
  // outside.png is 50 wide, so if it did load, the dump would show 50 in place of "refused".
  for (const char* name : {"dot-dot", "dot-dot raw", "dot-dot encoded", "dot-dot twice encoded",
                           "link out", "absolute elsewhere", "system file", "other host"})
    EXPECT_EQ(r[name], "refused") << name << ": " << r.dump();
}
