#pragma once
// Microphone capture through PulseAudio's simple API (also served by
// PipeWire): the server converts the default source to what we ask for.
#include "platform/audio.h"

namespace vantle::shell {

class PulseAudioCapture final : public platform::AudioCapture {
 public:
  bool has_default_input() override;
  Result<platform::InputConfig> default_input_config() override;
  std::expected<std::unique_ptr<platform::InputStream>, StartError> start(
      const platform::InputConfig& cfg, DataCallback data, ErrorCallback error) override;
};

}  // namespace vantle::shell
