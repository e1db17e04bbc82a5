#pragma once
// Cloud transcription: the recording as a WAV file in one multipart POST to
// an OpenAI-compatible /audio/transcriptions endpoint.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "util/result.h"

namespace vantle::platform {
class Credentials;
}

namespace vantle::voice {

// Each sample clamped to [-1, 1], times 32767, truncated; NaN gives 0.
std::string to_pcm16(const std::vector<float>& samples);
// A 44-byte header (16 kHz, mono, 16-bit) and the samples.
std::string wav_file(const std::vector<float>& samples);
std::string multipart_body(std::string_view boundary, std::string_view model, std::string_view lang,
                           const std::vector<float>& samples);

// The normalised API base address, or "Invalid API address".
Result<std::string> parse_api_base_url(std::string_view address);

// The stored key of a speech preset for an address: a key, none, or an error text.
Result<std::optional<std::string>> cloud_speech_key(platform::Credentials* store,
                                                    std::string_view preset,
                                                    std::string_view address);

struct CloudOptions {
  long connect_timeout_s = 30;
  long total_timeout_s = 60;
};

// The service's answer once it came: the recognised text, or the error it names.
Result<std::string> read_cloud_answer(long status, std::string_view answer);

// The recognised text (not yet trimmed) or an error text.
Result<std::string> transcribe_in_cloud(const std::vector<float>& samples,
                                        const config::Config& cfg, std::string_view lang,
                                        platform::Credentials* store,
                                        const CloudOptions& options = {});

}  // namespace vantle::voice
