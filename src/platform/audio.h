#pragma once
// Microphone capture: the default input device, its format, and a stream
// that hands blocks of interleaved samples to a callback on its own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace vantle::platform {

enum class SampleFormat { F32, I16, U16, Other };

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  SampleFormat format = SampleFormat::F32;
  std::string format_name;  // as the library prints it, for an unsupported format
};

// One running input stream; destroying it stops the stream and no callback
// runs afterwards.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

class AudioCapture {
 public:
  using DataCallback = std::function<void(const void* data, std::size_t frames)>;
  using ErrorCallback = std::function<void(const std::string& text)>;
  virtual ~AudioCapture() = default;
  // false when there is no default input device.
  virtual bool has_default_input() = 0;
  virtual Result<InputConfig> default_input_config() = 0;
  // Builds and starts the stream. The error of building it and the error of
  // starting it are told apart, as the texts differ.
  struct StartError {
    bool building = true;
    std::string text;
  };
  virtual std::expected<std::unique_ptr<InputStream>, StartError> start(const InputConfig& cfg,
                                                                        DataCallback data,
                                                                        ErrorCallback error) = 0;
};

}  // namespace vantle::platform
