#pragma once
// Pure steps of a dictation: resampling, the silence check, the language and
// the model recommendation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::voice {

std::vector<float> resample_to_16k(const std::vector<float>& samples, std::uint32_t rate);
// Fewer than a third of a second, or a peak under 0.01.
bool sounds_silent(const std::vector<float>& samples16k);
// "ru", "en" and "auto" as they are; anything else by the interface language.
std::string normalize_voice_lang(std::string_view lang);

struct Recommendation {
  std::string id;
  std::string reason;
};
struct MachineFacts {
  unsigned cores = 0;  // 0: the system did not say
  bool avx2 = false;
  double ram_gb = 0;
};
Recommendation recommend_voice_model(std::optional<std::uint64_t> base_ms, const MachineFacts& m);
double total_ram_gb();
unsigned logical_cores();
// ram in GiB rounded to one decimal, halves away from zero.
double round_one_decimal(double v);

}  // namespace vantle::voice
