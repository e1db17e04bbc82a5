#pragma once
// The factories libvantle-engines.so exports (C names, found with dlsym).
#include "platform/audio.h"
#include "platform/platform.h"

namespace vantle::shell {
inline constexpr const char* kMakeOcrSymbol = "vantle_engines_make_ocr";
inline constexpr const char* kMakeAudioSymbol = "vantle_engines_make_audio";
}  // namespace vantle::shell

extern "C" {
vantle::platform::Ocr* vantle_engines_make_ocr();
vantle::platform::AudioCapture* vantle_engines_make_audio();
}
