// Writes a whisper model file in the ggml format with the shapes of the real
// multilingual "tiny" model and random weights, so that load, transcribe and
// bench run the whole pipeline without a downloaded model.
//
//   make_model OUT [--seed N] [--tag T] [--tensors N]
//
// Every vocabulary word starts with the tag, so a transcript tells which model
// produced it. Some words end in half of a two-byte UTF-8 sequence, as byte-level
// BPE tokens do; word 220 is the lone space, as in the real vocabulary. --tensors writes only the
// first N tensors (a damaged file).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model_layout.h"

using vantle::voice::ModelSizes;
using vantle::voice::TensorSpec;
using vantle::voice::TensorStore;

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  float uniform(float a) {  // in [-a, a)
    return (static_cast<float>(next() >> 40) / 16777216.0f * 2.0f - 1.0f) * a;
  }
};

uint16_t to_half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000;
  const int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
  uint32_t mant = x & 0x7FFFFF;
  if (exp <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7BFF);
  uint32_t h = sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  if (mant & 0x1000) ++h;  // round half up
  return static_cast<uint16_t>(h);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A scale that keeps activations of a random network in a sane range; the
// decoder blocks stay small so the embeddings below steer the decoding.
float value_for(const TensorSpec& t, Rng& rng) {
  const std::string& n = t.name;
  if (n == "decoder.ln.weight") return 1.0f;
  if (n == "decoder.ln.bias") return 0.0f;
  if (ends_with(n, "ln.weight") || ends_with(n, "ln_post.weight")) return 1.0f + rng.uniform(0.05f);
  if (n.rfind("decoder.blocks.", 0) == 0) return ends_with(n, ".bias") ? 0.0f : rng.uniform(0.01f);
  if (ends_with(n, ".bias")) return rng.uniform(0.02f);
  if (n.find("positional_embedding") != std::string::npos ||
      n.find("token_embedding") != std::string::npos)
    return rng.uniform(0.1f);
  return rng.uniform(0.08f);
}

// A random unit direction with zero mean, which layer normalisation keeps.
std::vector<float> direction(size_t n, Rng& rng) {
  std::vector<float> u(n);
  double mean = 0, norm = 0;
  for (auto& v : u) mean += v = rng.uniform(1.0f);
  mean /= static_cast<double>(n);
  for (auto& v : u) {
    v -= static_cast<float>(mean);
    norm += v * v;
  }
  for (auto& v : u) v /= static_cast<float>(std::sqrt(norm));
  return u;
}

template <class T>
void put(std::FILE* f, T v) {
  std::fwrite(&v, sizeof v, 1, f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [--seed N] [--tag T] [--tensors N]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  uint64_t seed = 1;
  std::string tag = "a";
  long max_tensors = -1;
  int32_t word = 1067;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--seed")
      seed = std::stoull(argv[i + 1]);
    else if (k == "--tag")
      tag = argv[i + 1];
    else if (k == "--tensors")
      max_tensors = std::stol(argv[i + 1]);
    else if (k == "--word")
      word = static_cast<int32_t>(std::stol(argv[i + 1]));
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }

  ModelSizes s;
  s.n_vocab = 51865;
  s.n_audio_ctx = 1500;
  s.n_audio_state = 384;
  s.n_audio_head = 6;
  s.n_audio_layer = 4;
  s.n_text_ctx = 448;
  s.n_text_state = 384;
  s.n_text_head = 6;
  s.n_text_layer = 4;
  s.n_mels = 80;
  s.ftype = 1;  // 16-bit weights, as the published tiny model

  const std::string tmp = out + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::perror(tmp.c_str());
    return 1;
  }
  Rng rng{seed};
  const size_t state = static_cast<size_t>(s.n_text_state);
  const std::vector<float> says_word = direction(state, rng), says_end = direction(state, rng);
  constexpr int32_t kEndOfText = 50257;  // multilingual vocabulary
  constexpr float kSteer = 50.0f;

  put<uint32_t>(f, vantle::voice::kGgmlMagic);
  for (int32_t v : {s.n_vocab, s.n_audio_ctx, s.n_audio_state, s.n_audio_head, s.n_audio_layer,
                    s.n_text_ctx, s.n_text_state, s.n_text_head, s.n_text_layer, s.n_mels, s.ftype})
    put<int32_t>(f, v);

  // Triangular mel filters over the 201 FFT bins.
  put<int32_t>(f, s.n_mels);
  put<int32_t>(f, vantle::voice::kMelFftBins);
  for (int m = 0; m < s.n_mels; ++m) {
    const float centre = 1.0f + static_cast<float>(m) * 2.4f;
    for (int k = 0; k < vantle::voice::kMelFftBins; ++k)
      put<float>(f,
                 std::max(0.0f, 0.02f * (1.0f - std::fabs(static_cast<float>(k) - centre) / 2.4f)));
  }

  // The text tokens; whisper.cpp names the special tokens after them itself.
  const int32_t n_words = 50257;
  put<int32_t>(f, n_words);
  for (int32_t i = 0; i < n_words; ++i) {
    std::string w = " " + tag + std::to_string(i);
    if (i % 97 == 0) w += '\xD0';
    if (i == 220) w = " ";  // the blank token that suppress_blank looks up
    put<uint32_t>(f, static_cast<uint32_t>(w.size()));
    std::fwrite(w.data(), 1, w.size(), f);
  }

  long written = 0;
  std::vector<uint16_t> half;
  std::vector<float> full;
  for (const TensorSpec& t : vantle::voice::whisper_tensor_layout(s)) {
    if (max_tensors >= 0 && written >= max_tensors) break;
    const bool f32 = t.store == TensorStore::F32;
    put<int32_t>(f, static_cast<int32_t>(t.ne.size()));
    put<int32_t>(f, static_cast<int32_t>(t.name.size()));
    put<int32_t>(f, f32 ? 0 : 1);
    int64_t n = 1;
    for (int64_t d : t.ne) {
      put<int32_t>(f, static_cast<int32_t>(d));
      n *= d;
    }
    std::fwrite(t.name.data(), 1, t.name.size(), f);
    full.resize(static_cast<size_t>(n));
    for (auto& v : full) v = value_for(t, rng);
    // The prompt fills positions 0..2 (start, language, task): the answer read
    // at position 2 is the word, from position 3 on the end of text.
    auto set_row = [&](int64_t row, const std::vector<float>& u, float scale) {
      for (size_t i = 0; i < state; ++i) full[static_cast<size_t>(row) * state + i] = u[i] * scale;
    };
    if (t.name == "decoder.positional_embedding") {
      set_row(2, says_word, kSteer);
      for (int64_t row = 3; row < s.n_text_ctx; ++row) set_row(row, says_end, kSteer);
    } else if (t.name == "decoder.token_embedding.weight") {
      set_row(word, says_word, 1.0f);
      set_row(kEndOfText, says_end, 1.0f);
    }
    if (f32) {
      std::fwrite(full.data(), sizeof(float), full.size(), f);
    } else {
      half.resize(full.size());
      for (size_t i = 0; i < full.size(); ++i) half[i] = to_half(full[i]);
      std::fwrite(half.data(), sizeof(uint16_t), half.size(), f);
    }
    ++written;
  }

#ifdef _WIN32
  // Windows' rename does not replace an existing file.
  std::remove(out.c_str());
#endif
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
