#pragma once
// Microphone capture on Windows: the default capture endpoint through WASAPI
// in shared mode, read on a thread of its own. The stream is opened in the
// format asked for; the system converts from the device's own format.
#include "platform/audio.h"

namespace vantle::win {

class WasapiCapture final : public platform::AudioCapture {
 public:
  bool has_default_input() override;
  Result<platform::InputConfig> default_input_config() override;
  std::expected<std::unique_ptr<platform::InputStream>, StartError> start(
      const platform::InputConfig& cfg, DataCallback data, ErrorCallback error) override;
};

}  // namespace vantle::win
