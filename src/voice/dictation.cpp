/*
 * Prepares recorded sound for recognition and picks a speech model to suggest for the machine.
 * resample_to_16k has to run before sounds_silent, whose length limit counts samples at 16 kHz.
 * recommend_voice_model prefers a measured time and falls back to processor and memory facts.
 * Nothing here keeps state between calls.
 */
#include "voice/dictation.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <thread>

#include "util/os.h"
#include "util/tr.h"

namespace vantle::voice {

std::vector<float> resample_to_16k(const std::vector<float>& in, std::uint32_t rate) {
  if (rate == 16000 || rate == 0) return in;
  std::vector<float> out;
  const std::size_t n = in.size();
  // Whole multiples average groups of samples: at 48000, k is 3 and 7 samples give 3 results. The
  // last group has one sample, so the sum is divided by `len`, not by `k`, to keep its level.
  if (rate % 16000 == 0) {
    std::size_t k = rate / 16000;
    out.reserve((n + k - 1) / k);
    for (std::size_t i = 0; i < n; i += k) {
      std::size_t len = std::min(k, n - i);
      float sum = 0.0f;
      for (std::size_t j = 0; j < len; ++j) sum += in[i + j];
      out.push_back(sum / static_cast<float>(len));
    }
    return out;
  }
  // Other rates interpolate between neighbours. At 44100 the ratio is 2.75625, so result 1 is
  // 0.24375 of in[2] plus 0.75625 of in[3].
  double ratio = static_cast<double>(rate) / 16000.0;
  double mf = std::floor(static_cast<double>(n) / ratio);
  // The bounds are checked first because converting a double outside the integer's range is
  // undefined.
  std::uint64_t m = !(mf > 0)                      ? 0
                    : mf >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                   : static_cast<std::uint64_t>(mf);
  out.reserve(static_cast<std::size_t>(m));
  for (std::uint64_t j = 0; j < m; ++j) {
    double p = static_cast<double>(j) * ratio;
    std::size_t i = static_cast<std::size_t>(std::floor(p));
    if (i >= n) break;
    float a = in[i];
    // The last sample has no right neighbour and stands in for it.
    float b = i + 1 < n ? in[i + 1] : a;
    float f = static_cast<float>(p - static_cast<double>(i));
    out.push_back(b * f + (1.0f - f) * a);
  }
  return out;
}

bool sounds_silent(const std::vector<float>& s) {
  // 5333 is 16000 / 3 rounded down; this also covers an empty recording.
  if (s.size() < 5333) return true;
  float peak = 0.0f;
  for (float v : s)
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
  return peak < 0.01f;
}

std::string normalize_voice_lang(std::string_view lang) {
  if (lang == "ru" || lang == "en" || lang == "auto") return std::string(lang);
  return is_english() ? "en" : "ru";
}

Recommendation recommend_voice_model(std::optional<std::uint64_t> base_ms, const MachineFacts& mf) {
  if (base_ms) {
    double m = static_cast<double>(*base_ms);
    // The factors 9.0 and 3.8 scale the base time, and the result must fit in 2500 ms: 277 ms
    // gives 2493 and "turbo" with enough memory, 657 ms gives 2496.6 and "small", 658 ms falls to
    // "base".
    std::string id = 9.0 * m <= 2500.0 && mf.ram_gb >= 16.0 ? "turbo"
                     : 3.8 * m <= 2500.0                    ? "small"
                                                            : "base";
    std::string text =
        fmt::format(fmt::runtime(tr("Замер: base распознаёт 5 секунд речи за {:.1f} с",
                                    "Measured: base recognizes 5 seconds of speech in {:.1f} s")),
                    m / 1000.0);
    // The id stays "base" here; just the text points to the cloud.
    if (*base_ms > 4000)
      text = fmt::format(fmt::runtime(tr("{} — для этого ПК удобнее облако",
                                         "{} — the cloud is better for this PC")),
                         text);
    return {id, text};
  }
  if (!mf.avx2)
    return {"base", tr("Процессор без AVX2 — подойдёт base или облако",
                       "CPU without AVX2 — use base or the cloud")};
  std::string text = tr("По процессору и памяти — нажми «Проверить ПК», чтобы замерить",
                        "Based on CPU and memory — click “Check this PC” to measure");
  if (mf.cores == 0) return {"base", text};
  return {mf.cores >= 8 && mf.ram_gb >= 8.0 ? "small" : "base", text};
}

double total_ram_gb() {
  return static_cast<double>(os::physical_memory()) / 1073741824.0;
}

unsigned logical_cores() {
  return std::thread::hardware_concurrency();
}

// 15.96 becomes 16.0, so a rounded value can pass the 16.0 limit for "turbo" where the raw one
// fails.
double round_one_decimal(double v) {
  return std::round(v * 10.0) / 10.0;
}

}  // namespace vantle::voice
