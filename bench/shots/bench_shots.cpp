// Screenshot figures, each beside its floor measured in the same run:
// - a 1920×1080 picture on the X clipboard (held by another client) saved
//   as a PNG by the capture worker, beside reading the same bytes off the
//   clipboard + decoding + encoding them to a file with libpng directly;
// - OCR of a 1920×1080 screenshot (preparation included), beside raw
//   tesseract reading the same image with the same two engines (and, for
//   reference, raw tesseract on the prepared, enlarged picture);
// - list_shots over 5,000 files, beside a bare readdir + stat of each;
// - copy_shot of a 1920×1080 and a 3840×2160 screenshot: how long the
//   calling thread (the event loop) is held, and how long until the picture
//   is on the clipboard, with the command on the pool as the program runs
//   it, beside the same command run inline on the caller (`copy-huge` adds
//   8192×8192).
// Starts its own Xvfb. Medians of several runs, with min and max.
// Run: bench_shots [clipboard] [ocr] [list] [copy] [copy-huge]   (no names: the first four)
//      bench_shots ocr-parts   the OCR figure, then each phase of ours alone
//      bench_shots ocr-ours    only ours, seven times (for a profiler)
#include <X11/Xlib.h>
#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <omp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#undef Status

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/measure.h"
#include "config/config.h"
#include "host/dispatcher.h"
#include "host/host.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/engines.h"
#include "shots/capture.h"
#include "shots/folder.h"
#include "shots/image.h"
#include "shots/module.h"
#include "shots/ocr.h"

using namespace vantle;
namespace fs = std::filesystem;
using vantle::bench::measure;
using vantle::bench::print_beside_floor;
using vantle::bench::Stats;
using namespace std::chrono_literals;

namespace {

// Xlib's default error handler ends the process on a protocol error. Returning from this one lets
// the run go on, and Xlib ignores the value returned.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// A private X server for the clipboard figures.
struct Xvfb {
  // Stays at -1 when the pipe or the fork fails, which tells the destructor that there is no child
  // to stop.
  pid_t pid = -1;
  std::string display;
  // Gives the server the write end of a pipe through -displayfd. The server picks a free display
  // number and writes it there once it can take connections, so the blocking read below is also
  // the wait for start-up. On failure `display` stays empty, and callers test that.
  Xvfb() {
    int p[2];
    if (::pipe(p) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1), ::dup2(null, 2);
      // The descriptor stays open across exec because pipe() does not set close-on-exec, so its
      // number can be handed over as text.
      std::string fd = std::to_string(p[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", (char*)nullptr);
      ::_exit(127);
    }
    ::close(p[1]);
    char buf[16] = {};
    // The parent has closed its own write end by now. If the child exits without writing, for
    // example because Xvfb is not installed, the read therefore returns 0 instead of blocking for
    // good.
    ssize_t n = ::read(p[0], buf, sizeof buf - 1);
    ::close(p[0]);
    // Drops the newline after the number: "99\n" gives n = 3, two characters are kept, and the
    // display becomes ":99".
    if (n > 0) display = ":" + std::string(buf, std::size_t(n - (buf[n - 1] == '\n' ? 1 : 0)));
  }
  // The pid > 0 test matters beyond tidiness, since kill() with -1 would signal every process the
  // user may signal. Waiting for the child reaps it, so the server is gone before the next figure
  // starts another.
  ~Xvfb() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Only the clipboard of the desktop, over the X clipboard service.
class ClipDesktop final : public platform::Desktop {
 public:
  // Keeps a reference only: the service must outlive this object.
  explicit ClipDesktop(shell::ClipboardService& c) : c_(c) {}
  platform::Point cursor_position() override { return {}; }
  bool is_mouse_button_down() override { return false; }
  bool is_modifier_down() override { return false; }
  std::optional<platform::WindowRef> foreground_window() override { return std::nullopt; }
  Status activate_window(const platform::WindowRef&) override { return {}; }
  Status send_paste_keys() override { return {}; }
  Result<std::optional<std::string>> clipboard_text() override { return c_.text(); }
  Status set_clipboard_text(const std::string& t) override { return c_.set_text(t); }
  std::uint64_t clipboard_sequence() override { return c_.sequence(); }
  Status open(const std::string&) override { return {}; }
  Status reveal(const std::string&) override { return {}; }
  Status move_to_trash(const std::string&) override { return {}; }
  std::string ui_language() override { return "en"; }
  Result<std::optional<platform::ClipboardItem>> clipboard_image() override { return c_.image(); }
  Status set_clipboard_items(const platform::ClipboardItems& items) override {
    return c_.set(items);
  }

 private:
  shell::ClipboardService& c_;
};

// The least a host can be for the capture worker and the copy command: a folder, a desktop, the
// default config with one switch changed, and a real dispatcher. The other calls give empty
// answers.
class BenchHost final : public host::Host {
 public:
  // The desktop is borrowed, not owned, so callers declare it before the host and it is destroyed
  // after it.
  BenchHost(fs::path screens, platform::Desktop* d) {
    paths_.screens_dir = std::move(screens);
    platform_.desktop = d;
    cfg_ = config::default_config();
    cfg_.captureAllClipboardImages = true;  // every picture copied is saved
  }
  const host::Paths& paths() const override { return paths_; }
  platform::Platform& platform() override { return platform_; }
  config::Config config() const override { return cfg_; }
  // Keeps the name alone and drops the payload. The clipboard figure prints it as a sign of what
  // the worker last reported.
  void emit(const std::string& event, const ordered_json&) override { last_event = event; }
  host::Dispatcher& dispatcher() override { return d_; }
  std::uint64_t bar_window() const override { return 0; }
  std::optional<platform::WindowRef> paste_target() const override { return std::nullopt; }
  void set_paste_target(std::optional<platform::WindowRef>) override {}
  std::vector<std::string> pinned_shots() const override { return {}; }
  void edit_pinned_shots(const std::function<void(std::vector<std::string>&)>&) override {}
  std::string last_event;

 private:
  host::Paths paths_;
  platform::Platform platform_;
  config::Config cfg_;
  host::Dispatcher d_;
};

// Something like a screen: flat panels, lines of "text" strokes and a photo-ish corner.
shots::Image screen_like(std::uint32_t w, std::uint32_t h) {
  // The result depends on the size alone, because the generator below has a fixed seed. Repeated
  // calls give identical pixels, and callers that need distinct pictures must alter them
  // afterwards.
  shots::Image img;
  img.width = w, img.height = h;
  img.rgba.resize(std::size_t(w) * h * 4);
  std::mt19937 rng(3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.rgba[(std::size_t(y) * w + x) * 4];
      std::uint8_t v = x < 300 ? 40 : 245;
      // Strokes fill 12 of every 24 rows and 5 of every 9 columns, and the last test leaves gaps
      // between "words". At y = 0, x = 400 passes (400 % 9 = 4, 10 % 3 = 1) and turns dark, v =
      // 30, while x = 360 falls in a gap (9 % 3 = 0) and stays 245.
      if (y % 24 < 12 && x % 9 < 5 && (x / 40 + y / 24) % 3 != 0) v = x < 300 ? 220 : 30;
      // Random bytes hardly compress, so this corner keeps the PNG from being unrealistically
      // small. It overrides the strokes and exists only in pictures larger than 1401×701; the
      // 64×40 one has none.
      if (x > 1400 && y > 700) v = std::uint8_t(rng());
      // The tint makes the three channels differ: v = 245 gives 245, 220, 255. The sum v + 10 is
      // computed as int, so 250 + 10 is capped at 255 instead of wrapping round.
      p[0] = v, p[1] = std::uint8_t(v * 0.9), p[2] = std::uint8_t(std::min(255, v + 10)),
      p[3] = 255;
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional names of the figures to run: clipboard, ocr, list (default all).
  auto wanted = [&](std::string_view name) {
    // Without arguments every name counts as wanted, including the extra ones. That is why the
    // ocr-ours filter and the 8192×8192 size look at argc as well.
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (name == argv[i]) return true;
    return false;
  };
  XSetErrorHandler(ignore_x_errors);
  // The process id in the name keeps two runs at the same time out of each other's files.
  // Everything written below goes under this folder, which is removed at the end.
  const fs::path root =
      fs::temp_directory_path() / ("vantle-bench-shots-" + std::to_string(::getpid()));
  fs::create_directories(root / "screens");

  // ---- clipboard picture -> saved PNG
  if (wanted("clipboard")) {
    // Declared before the clipboard services that connect to it, so it is destroyed after them and
    // they never outlive their server.
    Xvfb x;
    if (x.display.empty()) {
      std::printf("Xvfb did not start: clipboard figure skipped\n");
    } else {
      // Two separate connections: `mine` plays the program, `other` the foreign client that owns
      // the picture, so the bytes really travel through the X selection.
      auto mine = shell::ClipboardService::open(x.display.c_str());
      auto other = shell::ClipboardService::open(x.display.c_str());
      if (!mine || !other) {
        std::printf("no clipboard: %s\n", (!mine ? mine.error() : other.error()).c_str());
      } else {
        ClipDesktop desk(**mine);
        BenchHost host(root / "screens", &desk);
        shots::Capture cap(host);
        cap.begin_worker();
        // Each run copies another picture (one pixel differs), so none is a repeat.
        std::vector<std::string> pngs;
        for (int i = 0; i < 7; ++i) {
          shots::Image img = screen_like(1920, 1080);
          // Flips bits in the red byte of pixel i of the top row. The pictures are encoded here,
          // ahead of the measurement, so that this work stays out of the figures.
          img.rgba[4 * std::size_t(i)] ^= 0x5a;
          pngs.push_back(shots::encode_png(img).value());
        }
        const std::string& png = pngs[0];
        std::printf("clipboard picture: 1920x1080, %zu bytes as PNG\n", png.size());
        std::size_t next = 0;
        auto put = [&] {
          // The number must be read before the other client sets its picture. Read afterwards, it
          // could already include the change, and the loop would then wait for one that never
          // comes.
          auto before = (*mine)->sequence();
          (void)(*other)->set({{"image/png", pngs[next++ % pngs.size()]}});
          while ((*mine)->sequence() == before) std::this_thread::sleep_for(1ms);
        };
        Stats save = measure(7, put, [&] { cap.pass(); });
        Stats floor = measure(
            7,
            [&] {
              (void)(*other)->set({{"image/png", png}});
              // A fixed pause in place of watching the sequence number, to let the new picture
              // become available before it is read.
              std::this_thread::sleep_for(20ms);
            },
            [&] {
              auto item = (*mine)->image().value();
              auto img = shots::decode_png(item->data).value();
              (void)shots::write_png_file(root / "floor.png", img);
            });
        print_beside_floor("clipboard 1920x1080 -> saved PNG", save, floor);
        // floor.png is written to the parent folder, so it does not add to this count of what the
        // worker saved.
        std::size_t saved = 0;
        for (auto& e : fs::directory_iterator(root / "screens"))
          saved += e.path().extension() == ".png";
        std::printf("  (%zu files saved, last event %s)\n", saved, host.last_event.c_str());
      }
    }
  }

  // ---- OCR of a 1920x1080 screenshot
  if (wanted("ocr") || wanted("ocr-parts") || wanted("ocr-ours")) {
    fs::path text_png = root / "ocr.png";
    // ImageMagick draws the test picture with both Latin and Cyrillic lines, so each of the two
    // engines has text of its own to read.
    std::string cmd =
        "convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 18 -fill black "
        "-annotate +40+60 'Build finished: 3 warnings, 0 errors in 12.4 s' "
        "-annotate +40+100 'Сборка завершена: 3 предупреждения, 0 ошибок' "
        "-annotate +40+140 'git push origin main --force-with-lease' "
        "-annotate +40+180 'Открыть файл настроек и перезапустить службу' "
        "-annotate +900+60 'Memory 412 MiB  CPU 7%' "
        "-annotate +900+100 'Задачи на сегодня: 5' " +
        text_png.string();
    if (std::system(cmd.c_str()) != 0) {
      std::printf("convert failed: OCR figure skipped\n");
    } else {
      std::ifstream f(text_png, std::ios::binary);
      // The extra parentheses round the first iterator are needed: without them the line would
      // declare a function instead of a string.
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      shots::Image img = shots::decode_png(bytes).value();
      shell::TesseractOcr ocr;
      std::string text;
      (void)shots::recognize_image_text(ocr, nullptr, img);  // engines made once, as in the program

      shots::Grey grey = shots::to_grey(img);
      // `grey` above has the screenshot's own size and feeds the floor, while `prep.grey` holds
      // the prepared picture. Keeping both outside the timed bodies leaves conversion out of the
      // raw tesseract figures.
      shots::PreparedImage prep = shots::prepare_for_ocr(img, shots::kOcrSideCap);
      tesseract::TessBaseAPI rus, eng;
      rus.Init(nullptr, "rus+eng", tesseract::OEM_LSTM_ONLY);  // as the program's Russian engine
      eng.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
      for (auto* api : {&rus, &eng}) {
        api->SetPageSegMode(tesseract::PSM_AUTO);
        // Sends tesseract's diagnostics away, so they do not mix with the printed figures.
        api->SetVariable("debug_file", "/dev/null");
      }
      // As the program's engine runs it: every OpenMP region of tesseract on
      // the calling thread (its loops ask for teams outright, so the nesting
      // limit is what keeps them off).
      auto one_thread = [] {
        // The team size belongs to the calling thread's OpenMP state. A new std::thread does not
        // inherit it, so the variant with two engines at once calls this again inside its thread.
        omp_set_num_threads(1);
        omp_set_max_active_levels(0);
      };
      one_thread();
      auto read = [](tesseract::TessBaseAPI& api, const shots::Grey& g) {
        // One byte per pixel and a line length equal to the width: the rows must be packed without
        // padding.
        api.SetImage(g.px.data(), g.width, g.height, 1, g.width);
        // Runs the recognition itself if it has not been done for this image. The buffer belongs
        // to the caller and must be released with delete[]; null becomes an empty string.
        char* t = api.GetUTF8Text();
        std::string out = t ? t : "";
        delete[] t;
        // Drops the image and the results but keeps the loaded engine, so the next read does not
        // pay for Init again.
        api.Clear();
        return out;
      };

      // The variants take turns within each round, so a change in the
      // machine's load falls on all of them alike. Wall time, and the CPU
      // time of the whole process (all threads).
      struct Variant {
        const char* what;
        std::function<void()> body;
        // One entry per round in both, so the same index in two variants means the same round. The
        // ratios per round rely on this.
        std::vector<double> wall, cpu;
      };
      // Order matters: index 0 must be ours and index 1 the floor, since the code below picks them
      // by position.
      std::vector<Variant> variants;
      auto add = [&](const char* what, std::function<void()> body) {
        variants.push_back(Variant{what, std::move(body), {}, {}});
      };
      add("ours (prepared, ru+en, merged)",
          [&] { text = shots::recognize_image_text(ocr, nullptr, img).value(); });
      add("floor: raw tesseract, the two engines in turn", [&] {
        (void)read(rus, grey);
        (void)read(eng, grey);
      });
      add("raw tesseract, the two engines at once", [&] {
        std::thread other([&] {
          one_thread();
          (void)read(eng, grey);
        });
        (void)read(rus, grey);
        // The body ends only when both engines are done, so the wall time is that of the slower
        // one, while the CPU time covers both.
        other.join();
      });
      add("raw tesseract in turn on the prepared picture", [&] {
        (void)read(rus, prep.grey);
        (void)read(eng, prep.grey);
      });
      add("preparation alone", [&] {
        (void)shots::prepare_for_ocr(img, shots::kOcrSideCap, shots::preparation_threads());
      });
      auto cpu_ms = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
      };
      // Only ours, for a profiler: `bench_shots ocr-ours`.
      if (wanted("ocr-ours") && argc == 2)
        for (auto& v : variants) v.body = v.body && &v == &variants[0] ? v.body : [] {};
      // In the ocr-ours mode the other bodies are empty by now. Their series still fill up, but
      // the ratios to the floor then mean nothing.
      for (int round = 0; round < 7; ++round)
        for (auto& v : variants) {
          // Taken before the wall clock starts and read again after it stops, so the CPU interval
          // encloses the wall interval.
          double c0 = cpu_ms();
          auto t0 = std::chrono::steady_clock::now();
          v.body();
          v.wall.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count());
          v.cpu.push_back(cpu_ms() - c0);
        }
      // Takes a copy on purpose: sorting the original would lose the order of rounds that the
      // ratios below need. With seven values it returns index 3, the fourth smallest.
      auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
      };
      const double floor_wall = median(variants[1].wall), floor_cpu = median(variants[1].cpu);
      std::printf("OCR 1920x1080 (prepared to %dx%d), medians of 7 interleaved rounds:\n",
                  prep.grey.width, prep.grey.height);
      for (auto& v : variants) {
        auto [lo, hi] = std::minmax_element(v.wall.begin(), v.wall.end());
        std::printf(
            "  %-46s wall %8.1f ms (min %8.1f, max %8.1f) cpu %8.1f ms | / floor: wall %.2f, cpu "
            "%.2f\n",
            v.what, median(v.wall), *lo, *hi, median(v.cpu), median(v.wall) / floor_wall,
            median(v.cpu) / floor_cpu);
      }
      // Each round's ours beside the same round's floor: a load that comes and
      // goes between rounds cancels out of these.
      std::vector<double> wall_ratio, cpu_ratio;
      for (std::size_t r = 0; r < variants[0].wall.size(); ++r) {
        // For example, 300 ms against 200 ms in a quiet round and 600 against 400 in a busy one
        // both give 1.5.
        wall_ratio.push_back(variants[0].wall[r] / variants[1].wall[r]);
        cpu_ratio.push_back(variants[0].cpu[r] / variants[1].cpu[r]);
      }
      std::printf("  ours / floor within each round, median: wall %.2f, cpu %.2f\n",
                  median(wall_ratio), median(cpu_ratio));
      std::printf("  recognised:\n%s\n", text.c_str());
      if (wanted("ocr-parts")) {
        // Where ours spends its time: each phase alone, medians of 5.
        auto ms = [](const std::function<void()>& f) {
          std::vector<double> x;
          for (int i = 0; i < 5; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            f();
            x.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
          }
          std::sort(x.begin(), x.end());
          // The middle of five sorted values; the index has to follow the loop count above.
          return x[2];
        };
        // Its width and height also serve as the target of the resize timings, so these do the
        // same enlargement as the preparation.
        const auto& g = prep.grey;
        // The phases run while the arguments are evaluated, before anything is printed. Their
        // order is not fixed by the language, but calls do not overlap, so each is timed alone.
        std::printf(
            "  parts: to_grey %.1f, prepare %.1f, on %d threads %.1f, resize %.1f, ru engine %.1f, "
            "en engine "
            "%.1f, raw ru %.1f, raw en %.1f ms\n",
            ms([&] { (void)shots::to_grey(img); }),
            ms([&] { (void)shots::prepare_for_ocr(img, shots::kOcrSideCap); }),
            shots::preparation_threads(), ms([&] {
              (void)shots::prepare_for_ocr(img, shots::kOcrSideCap, shots::preparation_threads());
            }),
            ms([&] { (void)shots::resize_catmull_rom(grey, g.width, g.height); }),
            ms([&] { (void)ocr.recognize("ru", g.px.data(), g.width, g.height); }),
            ms([&] { (void)ocr.recognize("en-US", g.px.data(), g.width, g.height); }),
            ms([&] { (void)read(rus, g); }), ms([&] { (void)read(eng, g); }));
        std::printf("  resize: one stb call %.1f, banded on 1 thread %.1f, on 4 threads %.1f ms\n",
                    ms([&] { (void)shots::resize_catmull_rom(grey, g.width, g.height); }),
                    ms([&] { (void)shots::resize_catmull_rom(grey, g.width, g.height, 1); }),
                    ms([&] { (void)shots::resize_catmull_rom(grey, g.width, g.height, 4); }));
        // The same engine and picture twice, once stopping after recognition and once also walking
        // the words. The difference is the cost of fetching the results.
        std::printf("  raw ru Recognize only %.1f, with iterator %.1f ms\n", ms([&] {
                      rus.SetImage(g.px.data(), g.width, g.height, 1, g.width);
                      (void)rus.Recognize(nullptr);
                      rus.Clear();
                    }),
                    ms([&] {
                      rus.SetImage(g.px.data(), g.width, g.height, 1, g.width);
                      (void)rus.Recognize(nullptr);
                      std::unique_ptr<tesseract::ResultIterator> it(rus.GetIterator());
                      int n = 0;
                      // The iterator starts on the first word, so the text is read before Next();
                      // a plain while loop would skip that word.
                      do {
                        std::unique_ptr<char[]> w(it->GetUTF8Text(tesseract::RIL_WORD));
                        n += w != nullptr;
                      } while (it->Next(tesseract::RIL_WORD));
                      rus.Clear();
                    }));
      }
      rus.End();
      eng.End();
    }
  }

  // ---- copy_shot: the event loop's wait, beside the whole copy
  if (wanted("copy") || wanted("copy-huge")) {
    Xvfb x;
    // Turns a server that did not start into the same kind of error as a failed open, so the
    // single check below covers both.
    auto mine = x.display.empty()
                    ? Result<std::unique_ptr<shell::ClipboardService>>(fail("Xvfb did not start"))
                    : shell::ClipboardService::open(x.display.c_str());
    if (!mine) {
      std::printf("no clipboard: %s: copy figure skipped\n", mine.error().c_str());
    } else {
      ClipDesktop desk(**mine);
      fs::create_directories(root / "copy");
      BenchHost host(root / "copy", &desk);
      // Built on the host and declared after it, so it is destroyed first. Its commands must be
      // registered before anything is dispatched.
      auto module = shots::make_module(host);
      module->register_commands(host.dispatcher());
      std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1920, 1080}, {3840, 2160}};
      // The argc test keeps this size out of a run without arguments, where wanted() says yes to
      // every name.
      if (argc > 1 && wanted("copy-huge")) sizes.push_back({8192, 8192});
      for (auto [w, h] : sizes) {
        // Named by width alone, which is enough while all the sizes have different widths.
        const fs::path file = root / "copy" / ("shot-" + std::to_string(w) + ".png");
        // The temporary stream is destroyed at the end of this statement. The file is thus flushed
        // and closed before the command reads it.
        std::ofstream(file, std::ios::binary) << shots::encode_png(screen_like(w, h)).value();
        const int runs = w > 4000 ? 3 : 5;
        // The pool is stood in for by a new detached thread per job, so its start-up cost is part
        // of the held time. Clearing the runner gives the inline case.
        for (bool pool : {true, false}) {
          if (pool)
            host.dispatcher().set_async_runner(
                [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
          else
            host.dispatcher().set_async_runner(nullptr);
          std::vector<double> held, whole;
          for (int i = 0; i < runs; ++i) {
            // These live on the stack of one iteration while the callback may use them from
            // another thread, so the iteration must not end before `done` is set.
            std::mutex mu;
            std::condition_variable cv;
            bool done = false, ok = false;
            auto t0 = std::chrono::steady_clock::now();
            std::chrono::steady_clock::time_point t_done;
            host.dispatcher().dispatch("copy_shot", {{"path", file.string()}},
                                       [&](Result<host::Answer> r) {
                                         std::lock_guard lk(mu);
                                         t_done = std::chrono::steady_clock::now();
                                         ok = r.has_value();
                                         done = true;
                                         // Notified with the lock still held: the waiting thread
                                         // cannot return from its wait, and go on to destroy `cv`,
                                         // until the callback has finished with it.
                                         cv.notify_all();
                                       });
            auto t_back = std::chrono::steady_clock::now();
            // Locked only after dispatch() has returned. An inline command calls back on this very
            // thread, and holding `mu` by then would deadlock.
            std::unique_lock lk(mu);
            // The predicate covers a callback that came before the wait, as in the inline case, as
            // well as spurious wake-ups.
            cv.wait(lk, [&] { return done; });
            if (!ok) std::printf("  copy_shot failed\n");
            // Held is the time until dispatch() gave control back, whole the time until the
            // callback ran. Inline, the callback comes first, so held is at least as long as
            // whole.
            held.push_back(std::chrono::duration<double, std::milli>(t_back - t0).count());
            whole.push_back(std::chrono::duration<double, std::milli>(t_done - t0).count());
          }
          // Sorting in place gives all three figures by position: front is the minimum, back the
          // maximum, and size / 2 the median (index 2 of 5, or 1 of 3).
          std::sort(held.begin(), held.end());
          std::sort(whole.begin(), whole.end());
          std::printf(
              "copy_shot %ux%u %-22s event loop held %9.3f ms (max %9.3f) | on the clipboard "
              "after %8.1f ms (min %8.1f, max %8.1f)\n",
              w, h, pool ? "(on the pool):" : "(inline, as before):", held[held.size() / 2],
              held.back(), whole[whole.size() / 2], whole.front(), whole.back());
        }
      }
    }
  }

  // ---- list_shots over 5,000 files
  if (wanted("list")) {
    fs::path dir = root / "many";
    fs::create_directories(dir);
    std::string png = shots::encode_png(screen_like(64, 40)).value();
    for (int i = 0; i < 5000; ++i) {
      char name[64];
      // The counter appears in decimal and in hex, so names are unique: i = 255 gives
      // shot-20260101-000255-000-000000ff.png. That is 37 characters, well inside the buffer.
      std::snprintf(name, sizeof name, "shot-20260101-%06d-000-%08x.png", i, i);
      std::ofstream(dir / name, std::ios::binary) << png;
    }
    std::size_t n = 0;
    Stats ours = measure(7, nullptr, [&] {
      // The name passed in is that of the file made with i = 1, so it matches one that exists. `n`
      // is overwritten in each run and ends as the count of a single listing.
      n = shots::list_shots(dir, {"shot-20260101-000001-000-00000001.png"}).size();
    });
    std::size_t m = 0;
    Stats floor = measure(7, nullptr, [&] {
      // Reset in each run, so the printed count is that of one pass and can be compared with `n`.
      m = 0;
      for (auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0) ++m;
      }
    });
    print_beside_floor("list_shots, 5,000 files", ours, floor);
    std::printf("  (%zu listed, %zu stat'ed)\n", n, m);
  }

  // With an error code remove_all does not throw, so leftovers that cannot be deleted do not spoil
  // a finished run.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
