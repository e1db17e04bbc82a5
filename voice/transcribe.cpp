/*
 * Runs one recognition with the loaded model. transcribe_samples sets the parameters, refuses
 * unusable input, runs whisper and passes the segment texts to join_segments, which builds the
 * final string. The results live in the model's single decoding state, so recognitions on one
 * model must not overlap, and texts have to be copied before the next run.
 */
#include "transcribe.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "text.h"
#include "whisper.h"

namespace vantle::voice {

// The object owns both pointers; the state goes before the context it was made from.
LoadedModel::~LoadedModel() {
  whisper_free_state(state_);
  whisper_free(ctx_);
}

int32_t audio_ctx_for(uint64_t n_samples) {
  // There are 16000 samples and 50 frames per second. Ten seconds give 500 + 128 = 628 frames; one
  // second gives 178, raised to 256; thirty give 1628, cut to 1500.
  const float x = static_cast<float>(n_samples) / 16000.0f * 50.0f;
  const int64_t t = x >= 2147483647.0f ? 2147483647 : static_cast<int64_t>(x);
  return static_cast<int32_t>(std::clamp<int64_t>(t + 128, 256, 1500));
}

std::string too_many_samples_text(uint64_t n) {
  return "Слишком длинная запись: " + std::to_string(n) + " отсчётов (не больше " +
         std::to_string(kMaxSamples) + ")";
}

std::string nul_byte_text(size_t index) {
  return "A null byte was detected in a user-provided string. Index: " + std::to_string(index);
}

namespace {

// A code without its own text keeps its number in the message.
std::string whisper_error_text(int code) {
  switch (code) {
    case -1:
      return "Failed to calculate the spectrogram for some reason.";
    case 7:
      return "Failed to run the encoder.";
    case 8:
      return "Failed to run the decoder.";
    default:
      return "Generic whisper error. Varies depending on the function. Error code: " +
             std::to_string(code);
  }
}

}  // namespace

std::expected<std::string, std::string> join_segments(std::span<const char* const> texts) {
  std::string joined;
  for (const char* text : texts) {
    if (text == nullptr) return std::unexpected("Whisper returned a null pointer.");
    // Repair comes before trimming because trim_blank expects valid UTF-8. One null segment fails
    // the whole result.
    joined += utf8_lossy(text);
  }
  // The trimmed view points into the local joined, so it is copied before returning.
  return std::string(trim_blank(joined));
}

std::expected<std::string, std::string> transcribe_samples(const LoadedModel& model,
                                                           std::span<const float> samples,
                                                           const std::optional<std::string>& lang,
                                                           const std::optional<std::string>& prompt,
                                                           bool full_window) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.n_threads = model.threads();
  // With full_window set, audio_ctx keeps the library's default, which means the model's full
  // context.
  if (!full_window) p.audio_ctx = audio_ctx_for(samples.size());

  // p.language will point into this string, so it must live until the run ends.
  const std::string language = lang.value_or("auto");
  // A C string ends at its first NUL, so the library would see a shortened value. The index counts
  // bytes from 0.
  if (auto nul = language.find('\0'); nul != std::string::npos)
    return std::unexpected(nul_byte_text(nul));
  if (prompt) {
    if (auto nul = prompt->find('\0'); nul != std::string::npos)
      return std::unexpected(nul_byte_text(nul));
  }

  if (samples.empty()) return std::unexpected("Input sample buffer was empty.");
  // The cast of the sample count to int further down relies on this limit.
  if (samples.size() > kMaxSamples) return std::unexpected(too_many_samples_text(samples.size()));
  // whisper.cpp sizes its own worker list from this count and cannot run with none.
  if (model.threads() < 1)
    return std::unexpected("Число потоков должно быть не меньше 1, задано " +
                           std::to_string(model.threads()));

  // The state is reused between calls; this keeps text from an earlier recording from serving as a
  // prompt.
  p.no_context = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  // A zero step turns off the repeated decoding at higher temperatures.
  p.temperature_inc = 0.0f;
  p.language = language.c_str();
  if (prompt) p.initial_prompt = prompt->c_str();

  // The library throws on some malformed models (std::out_of_range and the like);
  // nothing may cross into the command loop.
  try {
    const int rc = whisper_full_with_state(model.context(), model.state(), p, samples.data(),
                                           static_cast<int>(samples.size()));
    if (rc != 0) return std::unexpected(whisper_error_text(rc));

    // These pointers belong to the state; join_segments copies the text while they are still
    // valid.
    std::vector<const char*> texts(
        static_cast<size_t>(whisper_full_n_segments_from_state(model.state())));
    for (size_t i = 0; i < texts.size(); ++i)
      texts[i] = whisper_full_get_segment_text_from_state(model.state(), static_cast<int>(i));
    return join_segments(texts);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Сбой распознавания: ") + e.what());
  } catch (...) {
    return std::unexpected("Сбой распознавания");
  }
}

}  // namespace vantle::voice
