// The floor under the speech helper's benchmark: whisper.cpp called directly,
// with the helper's context and recognition settings, on the same model and the
// same five seconds of synthetic near-silence.
//
//   voice_bench_floor MODEL BENCHES [THREADS]
//
// Prints "load_ms N" once and "bench_ms N" per recognition.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "whisper.h"

namespace {

void quiet(ggml_log_level, const char*, void*) {}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s MODEL BENCHES [THREADS]\n", argv[0]);
    return 2;
  }
  whisper_log_set(quiet, nullptr);
  const int benches = std::atoi(argv[2]);

  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  const int cpus = CPU_COUNT(&set);
  const int threads = argc == 4 ? std::atoi(argv[3]) : cpus < 2 ? 1 : (cpus / 2 > 8 ? 8 : cpus / 2);

  auto t0 = std::chrono::steady_clock::now();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = true;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(argv[1], cp);
  whisper_state* state = ctx ? whisper_init_state(ctx) : nullptr;
  if (state == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  std::printf("load_ms %.1f\n", ms_since(t0));

  std::vector<float> samples(80000);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = (static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f) * 0.002f;

  for (int b = 0; b < benches; ++b) {
    t0 = std::chrono::steady_clock::now();
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = threads;
    p.audio_ctx = 378;  // five seconds plus the margin
    p.no_context = true;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    p.suppress_blank = true;
    p.temperature_inc = 0.0f;
    p.language = "ru";
    if (whisper_full_with_state(ctx, state, p, samples.data(), static_cast<int>(samples.size())) !=
        0) {
      std::fprintf(stderr, "recognition failed\n");
      return 1;
    }
    std::printf("bench_ms %.1f\n", ms_since(t0));
    std::fflush(stdout);
  }
  whisper_free_state(state);
  whisper_free(ctx);
  return 0;
}
