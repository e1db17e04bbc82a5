/*
 * Turns new clipboard pictures into PNG files, steered by a state that is Idle, Pending or
 * Cancelled. start and cancel change the state, while the worker calls begin_worker once and then
 * pass repeatedly to compare clipboard sequence numbers. pass drops mu_ while it reads the picture
 * and writes the file, so it copies the state first and checks it again before the result counts.
 * Events are emitted with mu_ held, so a handler running inside emit must not call start, cancel
 * or state.
 */
#include "shots/capture.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "config/config.h"
#include "platform/words.h"
#include "shots/folder.h"
#include "util/log.h"
#include "util/os.h"
#include "util/random.h"
#include "util/tr.h"

namespace vantle::shots {
namespace fs = std::filesystem;

std::string shot_file_name(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = std::time_t(ms / 1000);
  // Division rounds toward zero, so times before 1970 need one second less. For -1 ms this gives
  // second -1, and the name below gets 999 as its milliseconds.
  if (ms % 1000 < 0) --secs;
  std::tm local{};
  os::local_time(secs, local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return fmt::format("shot-{}-{:03}-{}.png", buf, ((ms % 1000) + 1000) % 1000, random_hex(4));
}

Capture::Options Capture::program_options() {
  Options o;
#ifdef VANTLE_TEST_HOOKS
  if (const char* ms = std::getenv("VANTLE_TEST_CAPTURE_DEADLINE_MS"))
    o.deadline = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
#endif
  return o;
}

CaptureState Capture::state() const {
  std::lock_guard lk(mu_);
  return state_;
}

void Capture::start() {
  std::lock_guard lk(mu_);
  auto* desktop = host_.platform().desktop;
  // Read before the tool starts, so that a picture it delivers at once still has a number
  // different from launch_seq.
  std::uint64_t seq = desktop ? desktop->clipboard_sequence() : 0;
  Instant deadline = opt_.now() + opt_.deadline;
  auto* tool = host_.platform().capture;
  Status opened = tool ? tool->start() : Status(fail("no region-capture tool"));
  if (opened) {
    state_ = Pending{seq, deadline};
    host_.emit("shot-pending", nullptr);
    return;
  }
  // Until this deadline decide refuses clipboard pictures even when all of them are to be
  // captured.
  state_ = Cancelled{deadline};
  host_.emit("shot-cancelled", nullptr);
  host_.emit("vantle-error",
             fmt::format("{}{}", platform::word(platform::Word::CaptureFailed), opened.error()));
}

void Capture::cancel() {
  std::lock_guard lk(mu_);
  if (auto* p = std::get_if<Pending>(&state_)) {
    // Keeps the original deadline, so a picture the tool still delivers late is not saved as an
    // ordinary clipboard image.
    state_ = Cancelled{p->deadline};
    host_.emit("shot-cancelled", nullptr);
  }
}

void Capture::begin_worker() {
  auto* desktop = host_.platform().desktop;
  // Takes the current number as seen, so a picture already on the clipboard at start-up is not
  // saved.
  last_seen_ = desktop ? desktop->clipboard_sequence() : 0;
}

void Capture::run_thread() {
  // The loop has no exit and the detached thread uses this, so the Capture must outlive it.
  std::thread([this] {
    begin_worker();
    for (;;) {
      std::this_thread::sleep_for(kWorkerPeriod);
      pass();
    }
  }).detach();
}

bool Capture::decide(const CaptureState& s, std::uint64_t seq, Instant now,
                     bool capture_all) const {
  if (std::holds_alternative<Idle>(s)) return capture_all;
  // With launch_seq 7, number 7 is still the old clipboard content; 8 is accepted, but only before
  // the deadline.
  if (auto* p = std::get_if<Pending>(&s)) return seq != p->launch_seq && now < p->deadline;
  return capture_all && now >= std::get<Cancelled>(s).until;
}

// Has three outcomes: an error after six failed attempts, an empty optional when the clipboard
// holds no picture, or the decoded image. With the default pause the five waits add up to 400 ms.
// The desktop must not be null, which pass checks first.
Result<std::optional<Image>> Capture::read_picture() {
  auto* desktop = host_.platform().desktop;
  std::string last_error;
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(opt_.read_retry_pause);
    auto item = desktop->clipboard_image();
    if (!item) {
      last_error = item.error();
      continue;
    }
    if (!*item) return std::optional<Image>{};
    auto img =
        (*item)->type == "image/png" ? decode_png((*item)->data) : decode_image((*item)->data);
    if (!img) {
      last_error = img.error();
      continue;
    }
    return std::optional<Image>(std::move(*img));
  }
  return fail(last_error);
}

void Capture::save_failed(const CaptureState& decided, const std::string& err) {
  log_error(fmt::format("скрин не сохранён: {}", err));
  if (auto* p = std::get_if<Pending>(&decided)) {
    state_ = Cancelled{p->deadline};
    host_.emit("shot-cancelled", nullptr);
  }
  host_.emit(
      "vantle-error",
      fmt::format("{}{}", tr("Не удалось сохранить скрин: ", "Could not save the screenshot: "),
                  err));
}

void Capture::pass() {
  auto* desktop = host_.platform().desktop;
  if (!desktop) return;
  const std::uint64_t seq = desktop->clipboard_sequence();
  Instant now = opt_.now();
  const bool capture_all = host_.config().captureAllClipboardImages;

  CaptureState decided;
  {
    std::lock_guard lk(mu_);
    if (auto* p = std::get_if<Pending>(&state_); p && now >= p->deadline) {
      // The old deadline has already passed, so the quiet time is counted from now. This check
      // stands before the sequence test so that a capture expires even if the clipboard does not
      // change.
      state_ = Cancelled{now + std::chrono::seconds(5)};
      host_.emit("shot-cancelled", nullptr);
    }
    if (seq == last_seen_) return;
    std::uint64_t expected = seq;
    // Clears the mark only if it equals this number; a mark for another number stays. Zero means
    // no mark, so it is not compared.
    if (seq != 0 && ignore_seq_.compare_exchange_strong(expected, 0)) {
      last_seen_ = seq;
      return;
    }
    if (!decide(state_, seq, now, capture_all)) {
      last_seen_ = seq;
      return;
    }
    decided = state_;
  }

  auto picture = read_picture();
  if (!picture || !*picture) {
    // No picture at all, or six failed reads: this number counts as seen.
    last_seen_ = seq;
    return;
  }
  const Image& img = **picture;
  const std::uint64_t hash = content_hash(img);

  {
    std::lock_guard lk(mu_);
    now = opt_.now();
    // The state or the clipboard may have changed while the picture was being read without the
    // lock.
    bool same = state_ == decided && desktop->clipboard_sequence() == seq &&
                decide(state_, seq, now, capture_all);
    // Outside a pending capture, the same hash within two seconds of the last save is skipped: a
    // repeat after 1.5 s is dropped, one after 2 s is kept.
    if (same && !std::holds_alternative<Pending>(state_) && last_saved_ &&
        last_saved_->first == hash && now - last_saved_->second < std::chrono::seconds(2))
      same = false;
    if (!same) {
      last_seen_ = seq;
      return;
    }
  }

  const fs::path folder = host_.paths().screens_dir;
  const std::string name = shot_file_name(std::chrono::system_clock::now());
  const fs::path final_path = folder / name;
  // Written under a .tmp name that shot_png_matches rejects, so a half-written file is not listed
  // as a shot; the rename gives it its real name.
  fs::path tmp_path = final_path;
  tmp_path.replace_extension("tmp");
  Status written = write_png_file(tmp_path, img);

  std::lock_guard lk(mu_);
  last_seen_ = seq;
  now = opt_.now();
  // Tested before the write result, so a capture cancelled meanwhile ends without an error
  // message.
  if (!(state_ == decided && decide(state_, seq, now, host_.config().captureAllClipboardImages))) {
    std::error_code ec;
    fs::remove(tmp_path, ec);
    return;
  }
  if (!written) {
    save_failed(decided, written.error());
    return;
  }
  std::error_code ec;
  fs::rename(tmp_path, final_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp_path, ignored);
    save_failed(decided, fmt::format("{} (os error {})", ec.message(), ec.value()));
    return;
  }
  state_ = Idle{};
  last_saved_ = std::pair{hash, now};
  if (auto shot = shot_from_path(final_path, {})) host_.emit("shot-saved", shot_json(*shot));
}

}  // namespace vantle::shots
