// Recognition of 16 kHz mono samples with the loaded whisper model.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

struct whisper_context;
struct whisper_state;

namespace vantle::voice {

// The helper's one model: the context, the one decoding state made from it and
// the thread count every recognition with it uses.
class LoadedModel {
 public:
  LoadedModel(whisper_context* ctx, whisper_state* state, int32_t threads)
      : ctx_(ctx), state_(state), threads_(threads) {}
  ~LoadedModel();
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  whisper_context* context() const { return ctx_; }
  whisper_state* state() const { return state_; }
  int32_t threads() const { return threads_; }

 private:
  whisper_context* ctx_;
  whisper_state* state_;
  int32_t threads_;
};

// Encoder frames for n samples: the audio's length plus a margin, 256..1500.
int32_t audio_ctx_for(uint64_t n_samples);

// The longest buffer whisper.cpp takes (its sample count is an int).
inline constexpr uint64_t kMaxSamples = 2147483647;
std::string too_many_samples_text(uint64_t n);

// Text of a byte index where a NUL makes a string unusable as a C string.
std::string nul_byte_text(size_t index);

// Segment texts joined without separator, invalid UTF-8 replaced, then trimmed.
std::expected<std::string, std::string> join_segments(std::span<const char* const> texts);

std::expected<std::string, std::string> transcribe_samples(const LoadedModel& model,
                                                           std::span<const float> samples,
                                                           const std::optional<std::string>& lang,
                                                           const std::optional<std::string>& prompt,
                                                           bool full_window);

}  // namespace vantle::voice
