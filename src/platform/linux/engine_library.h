#pragma once
// Text recognition and microphone capture come from libvantle-engines.so
// beside the program, loaded on first use: tesseract, leptonica and PulseAudio
// bring dozens of libraries (image codecs, archives, sound files) that a start
// never needs, and mapping and relocating them costs start-up time and memory.
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio.h"
#include "platform/platform.h"
#include "util/result.h"

namespace vantle::shell {

// The file name of the engines library; the build puts it beside the program.
inline constexpr const char* kEngineLibraryName = "libvantle-engines.so";

class EngineLibrary {
 public:
  // `path` empty: the engines library beside the running program.
  explicit EngineLibrary(std::string path = {});
  // A symbol of the library, which is loaded on the first call and kept; the
  // reason when it cannot be loaded (asked again, the same reason).
  Result<void*> symbol(const char* name);

 private:
  std::mutex mu_;
  std::string path_;
  void* handle_ = nullptr;
  std::string error_;
};

// Engines that load the library when first used and then pass every call on.
std::unique_ptr<platform::Ocr> make_lazy_ocr(std::shared_ptr<EngineLibrary> lib);
std::unique_ptr<platform::AudioCapture> make_lazy_audio(std::shared_ptr<EngineLibrary> lib);

}  // namespace vantle::shell
