#pragma once
// The speech helper as a child process: one helper at a time in a slot, a
// worker thread that owns its pipes, requests with a deadline, and the
// idle stop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/child.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle::voice {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// AVX2, FMA, F16C and BMI2 all present (AVX ones only with the OS's AVX state).
bool cpu_has_avx2_set();
// The helper build beside the main program: vantle-voice-avx2 or vantle-voice-sse.
Result<std::filesystem::path> helper_exe_path(const std::filesystem::path& program_dir, bool avx2);

constexpr std::size_t kMaxAnswerLine = 524'288;

// One answer line of the helper: a JSON value and its "\n", at most kMaxAnswerLine bytes.
Result<json> read_answer_line(std::string_view line);
// The answer object when it says "ok": true, else its error text.
Result<json> answer_result(json v);

class SpeechEngine {
 public:
  // Starts the worker over a freshly started helper.
  SpeechEngine(std::unique_ptr<platform::PipedChild> child, std::string model, SteadyClock clock);
  ~SpeechEngine();  // stops the helper and waits for the worker
  SpeechEngine(const SpeechEngine&) = delete;
  SpeechEngine& operator=(const SpeechEngine&) = delete;

  // The helper's answer object when it says "ok": true, else an error text.
  Result<json> request(const json& command, std::chrono::milliseconds limit);
  const std::string& model() const { return model_; }
  std::chrono::steady_clock::time_point last_used() const;

 private:
  struct Pending;
  void worker_loop();

  std::unique_ptr<platform::PipedChild> child_;
  std::string model_;
  SteadyClock clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool closed_ = false;
  std::chrono::steady_clock::time_point last_used_;
  std::thread worker_;
};

// The one running helper. Hold `mu` for a whole sequence (load + request).
struct EngineSlot {
  std::mutex mu;
  std::unique_ptr<SpeechEngine> engine;
};

struct HelperLauncher {
  platform::ChildLauncher* children = nullptr;
  std::filesystem::path program_dir;  // where the helper builds lie
  SteadyClock clock;
};

// With `slot.mu` held: the engine with `model_id` loaded from `model_file`,
// reusing one that has it, else stopping any other and starting a new one.
Result<SpeechEngine*> acquire_engine(EngineSlot& slot, const HelperLauncher& launcher,
                                     const std::string& model_id,
                                     const std::filesystem::path& model_file);

// Stops a helper whose last answer is more than 600 s before `now`.
void stop_if_idle(EngineSlot& slot, std::chrono::steady_clock::time_point now);

std::string helper_timeout_text();

}  // namespace vantle::voice
