// The tensor layout of a whisper model file in the ggml format: which tensors
// a model with given sizes must hold, their shapes and storage kinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantle::voice {

inline constexpr uint32_t kGgmlMagic = 0x67676d6c;  // "ggml"
inline constexpr int32_t kMelFftBins = 201;         // 1 + 400 / 2
inline constexpr int32_t kAudioCtx = 1500;          // 30 s window, 50 frames per second

// The eleven header values, in file order.
struct ModelSizes {
  int32_t n_vocab = 0;
  int32_t n_audio_ctx = 0;
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;
  int32_t ftype = 0;
};

// How a tensor is stored: always 32-bit float, the convolution type (16-bit
// float unless the whole model is 32-bit), or the model's weight type.
enum class TensorStore { F32, Conv, Weight };

struct TensorSpec {
  std::string name;
  std::vector<int64_t> ne;  // innermost dimension first, as ggml counts
  TensorStore store;
};

std::vector<TensorSpec> whisper_tensor_layout(const ModelSizes& s);

}  // namespace vantle::voice
