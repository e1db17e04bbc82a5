/*
 * Runs speech recognition in a helper process and exchanges one JSON line per request with it.
 * request queues a line and waits on a future; worker_loop writes the line, reads one back and
 * fulfils the promise, so one thread does the pipe traffic. acquire_engine starts a helper and has
 * it load a model before the slot keeps it, and stop_if_idle empties the slot after a long rest.
 * The queue, closed_ and last_used_ are shared between threads under mu_.
 */
#include "voice/engine.h"

#include <cpuid.h>
#include <fmt/format.h>

#include <future>

#include "util/tr.h"

namespace vantle::voice {

bool cpu_has_avx2_set() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool fma = c & bit_FMA;
  bool f16c = c & bit_F16C;
  bool osxsave = c & bit_OSXSAVE;
  bool avx = c & bit_AVX;
  bool os_avx = false;
  // xgetbv is an invalid instruction unless the system has set OSXSAVE.
  if (osxsave) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bits 1 and 2 say that the system saves the SSE and AVX registers. Without both, AVX code
    // faults even on a processor that has it.
    os_avx = (lo & 0x6) == 0x6;
  }
  // Overwrites a to d, so the flags of leaf 1 had to be copied out above.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  bool avx2 = (b & bit_AVX2) && avx && os_avx;
  bool bmi2 = b & bit_BMI2;
  // Some Intel parts without AVX report BMI2 that can't be used with it.
  if (!avx) bmi2 = false;
  return avx2 && fma && os_avx && f16c && bmi2;
}

Result<std::filesystem::path> helper_exe_path(const std::filesystem::path& program_dir, bool avx2) {
  if (program_dir.empty()) return fail(std::string("bad exe path"));
  std::filesystem::path p = program_dir / (avx2 ? "vantle-voice-avx2" : "vantle-voice-sse");
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return p;
  return fail(fmt::format(fmt::runtime(tr("Не найден {}", "Not found: {}")), p.string()));
}

std::string helper_timeout_text() {
  return tr("Распознавание речи не ответило вовремя", "Speech recognition did not respond in time");
}

// Shared by the requester and the worker, so the worker can still set the reply after the
// requester has given up.
struct SpeechEngine::Pending {
  std::string line;
  std::promise<Result<json>> reply;
};

SpeechEngine::SpeechEngine(std::unique_ptr<platform::PipedChild> child, std::string model,
                           SteadyClock clock)
    : child_(std::move(child)), model_(std::move(model)), clock_(std::move(clock)) {
  // Counts the start as a use, so that a new helper is not idle at once; set before the worker
  // exists, hence without the lock.
  last_used_ = clock_();
  worker_ = std::thread([this] { worker_loop(); });
}

SpeechEngine::~SpeechEngine() {
  {
    // Set before the helper is killed: once its read fails, the worker sees closed_ and leaves the
    // loop instead of taking the next line. The join must end before the members it uses are
    // destroyed.
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  // Killing the helper breaks the worker's pending read.
  child_->terminate_and_wait();
  if (worker_.joinable()) worker_.join();
}

std::chrono::steady_clock::time_point SpeechEngine::last_used() const {
  std::lock_guard lk(mu_);
  return last_used_;
}

Result<json> read_answer_line(std::string_view line) {
  if (line.empty() || line.size() > kMaxAnswerLine || line.back() != '\n')
    return fail(tr("Некорректный ответ распознавания речи", "Invalid speech recognition response"));
  return parse_json(line);
}

Result<json> answer_result(json v) {
  if (v.is_object()) {
    auto ok = v.find("ok");
    if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) return v;
    auto err = v.find("error");
    if (err != v.end() && err->is_string()) return fail(err->get<std::string>());
  }
  // Reached when the answer is no object, or has neither a true "ok" nor an error string.
  return fail(std::string("Ошибка распознавания"));
}

void SpeechEngine::worker_loop() {
  for (;;) {
    std::shared_ptr<Pending> p;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return closed_ || !queue_.empty(); });
      if (closed_) break;
      p = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is free during pipe traffic, so others can queue requests and read last_used
    // meanwhile. A failed write or read ends this request but not the loop.
    if (auto w = child_->write_all(p->line); !w) {
      p->reply.set_value(fail(w.error()));
      continue;
    }
    // One byte more than read_answer_line accepts, so that an overlong line can be told from one
    // that just fits.
    auto line = child_->read_line(kMaxAnswerLine + 1);
    if (!line) {
      p->reply.set_value(fail(line.error()));
      continue;
    }
    p->reply.set_value(read_answer_line(*line));
  }
  child_->close_pipes();
}

Result<json> SpeechEngine::request(const json& command, std::chrono::milliseconds limit) {
  auto p = std::make_shared<Pending>();
  try {
    // dump escapes line breaks inside strings, so the added one is the only one and ends the
    // command.
    p->line = command.dump() + "\n";
  } catch (const json::exception&) {
    // A model or audio path that is not valid text can't be sent.
    return fail(
        tr("Путь к файлу не является текстом UTF-8", "The file path is not valid UTF-8 text"));
  }
  // Taken before queueing, because the worker may answer as soon as the lock is released.
  auto answer = p->reply.get_future();
  {
    std::lock_guard lk(mu_);
    if (closed_) return fail(helper_timeout_text());
    queue_.push_back(p);
  }
  cv_.notify_all();
  // Giving up does not withdraw the request: the worker still reads its answer, which keeps later
  // answers paired with their own requests, but these wait behind it.
  if (answer.wait_for(limit) != std::future_status::ready) return fail(helper_timeout_text());
  Result<json> r = answer.get();
  if (!r) return r;
  {
    // An answer that reports an error also counts as use; a timeout does not.
    std::lock_guard lk(mu_);
    last_used_ = clock_();
  }
  return answer_result(std::move(*r));
}

Result<SpeechEngine*> acquire_engine(EngineSlot& slot, const HelperLauncher& launcher,
                                     const std::string& model_id,
                                     const std::filesystem::path& model_file) {
  if (slot.engine && slot.engine->model() == model_id) return slot.engine.get();
  // Waits for the old helper to end first, so two models are not in memory together.
  slot.engine.reset();
  auto exe = VANTLE_TRY(helper_exe_path(launcher.program_dir, cpu_has_avx2_set()));
  if (!launcher.children) return fail(std::string("no process launcher"));
  auto child = launcher.children->start({exe.string()});
  if (!child)
    return fail(fmt::format(fmt::runtime(tr("Не удалось запустить распознавание: {}",
                                            "Could not start speech recognition: {}")),
                            child.error()));
  auto engine = std::make_unique<SpeechEngine>(std::move(*child), model_id, launcher.clock);
  auto loaded = engine->request(json{{"cmd", "load"}, {"model", model_file.string()}},
                                std::chrono::seconds(90));
  if (!loaded) return fail(loaded.error());  // `engine` stops the helper here
  // The slot owns the engine; the returned pointer is good until the slot is reset.
  slot.engine = std::move(engine);
  return slot.engine.get();
}

void stop_if_idle(EngineSlot& slot, std::chrono::steady_clock::time_point now) {
  // Waits for a running sequence to finish; calling this with slot.mu already held would deadlock.
  std::lock_guard lk(slot.mu);
  if (slot.engine && now - slot.engine->last_used() > std::chrono::seconds(600))
    slot.engine.reset();
}

}  // namespace vantle::voice
