/*
 * Registers the screenshot commands with the dispatcher and connects them to capture, the
 * screenshots folder, text recognition, drag, paste and retention. A command that takes a path
 * from its arguments first turns it into a resolved shot, and its file work runs only on that.
 * Slow work is registered as Async and the rest runs on the event loop. The module made last is
 * published in a global pointer, through which the free functions at the end reach its capture
 * object. Clipboard writes made for copying and pasting leave their sequence number in the
 * capture's ignore counter.
 */
#include "shots/module.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "config/config.h"
#include "shots/capture.h"
#include "shots/drag.h"
#include "shots/folder.h"
#include "shots/image.h"
#include "shots/ocr.h"
#include "shots/paste.h"
#include "shots/retention.h"
#include "util/os.h"
#include "util/tr.h"
#include "util/utf8.h"

namespace vantle::shots {
namespace {

// The answer of a command that succeeded and has nothing to return.
const host::Answer kNull = nullptr;

// Empty text counts as blank. next_code_point moves `i` past a whole code point, so spaces that
// take several bytes are recognized too.
bool blank(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!is_unicode_space(next_code_point(s, i))) return false;
  return true;
}

class ShotsModule;
// Set by the constructor and cleared by the destructor; it does not own the module. Atomic because
// it may be loaded on a thread other than the one that makes the module.
std::atomic<ShotsModule*> g_module{nullptr};

class ShotsModule final : public host::Module {
 public:
  // The pointer is published in the body, after the member initializers, so whoever loads it finds
  // capture_ already built.
  explicit ShotsModule(host::Host& h) : host_(h), capture_(h, Capture::program_options()) {
    g_module.store(this);
  }
  ~ShotsModule() override {
    // Clears the pointer only while it still names this module. If A is made, then B, and A is
    // destroyed, the exchange fails and B stays published. The body runs before capture_ is
    // destroyed.
    ShotsModule* self = this;
    g_module.compare_exchange_strong(self, nullptr);
  }

  std::string_view id() const override { return "shots"; }

  Capture& capture() { return capture_; }

  // The handlers keep `this`, so the module must live as long as the dispatcher can call them.
  void register_commands(host::Dispatcher& d) override {
    using host::Runs;
    d.add("list_shots", Runs::EventLoop, [this](const host::Args&) -> Result<host::Answer> {
      host::Answer out = host::Answer::array();
      for (const auto& s : list_shots(host_.paths().screens_dir, host_.pinned_shots()))
        out.push_back(shot_json(s));
      return out;
    });
    d.add("take_screenshot", Runs::EventLoop, [this](const host::Args&) -> Result<host::Answer> {
      capture_.start();
      return kNull;
    });
    d.add("cancel_screenshot", Runs::EventLoop, [this](const host::Args&) -> Result<host::Answer> {
      capture_.cancel();
      return kNull;
    });
    // Reading and decoding a large picture takes seconds: never on the event loop.
    d.add("copy_shot", Runs::Async, [this](const host::Args& a) -> Result<host::Answer> {
      auto shot = VANTLE_TRY(resolve(a));
      return copy_shot(shot);
    });
    d.add("reveal_shot", Runs::EventLoop, [this](const host::Args& a) -> Result<host::Answer> {
      auto shot = VANTLE_TRY(resolve(a));
      VANTLE_TRY_STATUS(desktop()->reveal(os::path_to_utf8(shot.path())));
      return kNull;
    });
    d.add("open_screens_dir", Runs::EventLoop, [this](const host::Args&) -> Result<host::Answer> {
      VANTLE_TRY_STATUS(desktop()->open(os::path_to_utf8(host_.paths().screens_dir)));
      return kNull;
    });
    d.add("delete_shots", Runs::EventLoop, [this](const host::Args& a) -> Result<host::Answer> {
      auto paths = VANTLE_TRY(a.texts("paths"));
      return delete_shots(paths);
    });
    d.add("pin_shot", Runs::EventLoop, [this](const host::Args& a) -> Result<host::Answer> {
      auto shot = VANTLE_TRY(resolve(a));
      bool pinned = VANTLE_TRY(a.boolean("pinned"));
      // Erasing before adding keeps a name in the list at most once: pinning twice moves it to the
      // end, and unpinning a name that is not there changes nothing.
      host_.edit_pinned_shots([&](std::vector<std::string>& pins) {
        std::erase(pins, shot.name());
        if (pinned) pins.push_back(shot.name());
      });
      return kNull;
    });
    d.add("ocr_shot", Runs::Async, [this](const host::Args& a) -> Result<host::Answer> {
      auto shot = VANTLE_TRY(resolve(a));
      return ocr_shot(shot);
    });
    d.add("drag_shot", Runs::EventLoop, [this](const host::Args& a) -> Result<host::Answer> {
      auto shot = VANTLE_TRY(resolve(a));
      return drag_shot(shot);
    });
    // Async because the paste sleeps while it waits for the focus and for the target to read the
    // clipboard.
    d.add("paste_text", Runs::Async, [this](const host::Args& a) -> Result<host::Answer> {
      std::string text = VANTLE_TRY(a.text("text"));
      VANTLE_TRY_STATUS(
          paste_keeping_clipboard(host_, text, host_.paste_target(), capture_.ignore_seq()));
      return kNull;
    });
  }

  void start(host::Phase phase) override {
    // Both threads start in this one phase. A second call with AfterWindow would start a second
    // retention thread.
    if (phase != host::Phase::AfterWindow) return;
    capture_.run_thread();
    run_retention_thread(host_);
  }

  std::vector<host::Shortcut> shortcuts(const config::Config& cfg) override {
    // Only the press counts; acting on the release as well would ask for a capture twice.
    return {{"hotkeyScreenshot", cfg.hotkeyScreenshot, [this](bool pressed) {
               if (pressed) capture_.start();
             }}};
  }

 private:
  platform::Desktop* desktop() { return host_.platform().desktop; }

  Result<ResolvedShot> resolve(const host::Args& a) {
    std::string path = VANTLE_TRY(a.text("path"));
    return resolve_shot_path(host_.paths().screens_dir, path);
  }

  Result<host::Answer> copy_shot(const ResolvedShot& shot) {
    // Reading and decoding come before the lock, so the slow part does not hold it, and a file
    // that is not a readable PNG fails while the clipboard is still untouched.
    std::string bytes = VANTLE_TRY(shot.read());
    Image img = VANTLE_TRY(decode_png(bytes));
    auto* d = desktop();
    // Held over both the write and the store, so that other holders of this lock see the new
    // clipboard together with its sequence number.
    std::lock_guard lk(capture_.lock());
    VANTLE_TRY_STATUS(
        d->set_clipboard_items({{"image/png", bytes}, {"image/bmp", encode_bmp(img)}}));
    capture_.ignore_seq().store(d->clipboard_sequence());
    return kNull;
  }

  // Resolves every path before moving anything, so one bad path fails the whole call with no file
  // touched. After that it stops at the first failure: with three paths and a failing second, the
  // first is in the trash and unpinned, the third is left alone, and the answer is the error.
  Result<host::Answer> delete_shots(const std::vector<std::string>& paths) {
    std::vector<ResolvedShot> shots;
    for (const auto& p : paths)
      shots.push_back(VANTLE_TRY(resolve_shot_path(host_.paths().screens_dir, p)));
    std::vector<std::string> moved;
    std::optional<std::string> error;
    for (const auto& s : shots) {
      // Asked right before each move, because the path may name a different file by now than when
      // it was resolved.
      Status r = s.still_named() ? desktop()->move_to_trash(os::path_to_utf8(s.path()))
                                 : Status(fail(tr("файл заменён", "the file was replaced")));
      if (!r) {
        error = r.error();
        break;
      }
      moved.push_back(s.name());
    }
    // Runs before the error is reported, so files already moved lose their pins even when a later
    // one failed.
    if (!moved.empty())
      host_.edit_pinned_shots([&](std::vector<std::string>& pins) {
        std::erase_if(pins, [&](const std::string& n) {
          return std::find(moved.begin(), moved.end(), n) != moved.end();
        });
      });
    if (error)
      return fail(tr("Не удалось переместить в корзину: ", "Could not move to the trash: ") +
                  *error);
    return kNull;
  }

  // The picture is read and decoded before the engine is looked at, so a broken file gives its own
  // message even where recognition is missing.
  Result<host::Answer> ocr_shot(const ResolvedShot& shot) {
    auto* ocr = host_.platform().ocr;
    auto open_failed = [](const std::string& e) {
      return fail(tr("Не удалось открыть картинку: ", "Could not open the image: ") + e);
    };
    auto bytes = shot.read();
    if (!bytes) return open_failed(bytes.error());
    auto img = decode_png(*bytes);
    if (!img) return open_failed(img.error());
    if (!ocr)
      return fail(tr("Распознавание текста недоступно", "Text recognition is not available"));
    std::string text = VANTLE_TRY(recognize_image_text(*ocr, host_.platform().desktop, *img));
    // A blank result is still answered, but does not overwrite what the user has on the clipboard.
    if (!blank(text)) VANTLE_TRY_STATUS(desktop()->set_clipboard_text(text));
    return text;
  }

  // The path alone is enough for a drag. If reading or decoding fails, the picture data and the
  // preview stay empty and the drag goes ahead with the file only.
  Result<host::Answer> drag_shot(const ResolvedShot& shot) {
    auto* drag = host_.platform().drag;
    if (!drag) return fail(tr("Перетаскивание недоступно", "Dragging is not available"));
    platform::DragRequest req;
    req.path = os::path_to_utf8(shot.path());
    if (auto bytes = shot.read()) {
      if (auto img = decode_png(*bytes)) {
        req.bmp = encode_bmp(*img);
        req.png = std::move(*bytes);
        Preview p = drag_preview(*img);
        req.preview_w = p.width;
        req.preview_h = p.height;
        req.preview = std::move(p.bgra);
      }
    }
    bool dropped = VANTLE_TRY(drag->drag(req));
    return dropped;
  }

  host::Host& host_;
  Capture capture_;
};

}  // namespace

// Null for a module of another type. The pointer belongs to the module and is valid only as long
// as it lives.
Capture* module_capture(host::Module& m) {
  auto* s = dynamic_cast<ShotsModule*>(&m);
  return s ? &s->capture() : nullptr;
}

std::unique_ptr<host::Module> make_module(host::Host& h) {
  return std::make_unique<ShotsModule>(h);
}

void start_snipping_tool() {
  if (auto* m = g_module.load()) m->capture().start();
}

Status run_paste(host::Host& h, const std::string& text,
                 std::optional<platform::WindowRef> target) {
  // Stands in when no module exists. The paste needs some counter to write to, and static storage
  // keeps the reference valid.
  static std::atomic<std::uint64_t> no_module_seq{0};
  auto* m = g_module.load();
  return paste_keeping_clipboard(h, text, target, m ? m->capture().ignore_seq() : no_module_seq);
}

Result<std::string> read_shot_file(const std::filesystem::path& screens_dir,
                                   const std::string& given) {
  auto shot = VANTLE_TRY(resolve_shot_path(screens_dir, given));
  return shot.read();
}

}  // namespace vantle::shots
