/*
 * Builds the real engines behind C-named factories; each returns a new object that the caller owns
 * and must delete.
 */
#include "platform/linux/engines_entry.h"

#include "platform/linux/audio_pulse.h"
#include "platform/linux/engines.h"

extern "C" {

__attribute__((visibility("default"))) vantle::platform::Ocr* vantle_engines_make_ocr() {
  return new vantle::shell::TesseractOcr();
}

__attribute__((visibility("default"))) vantle::platform::AudioCapture* vantle_engines_make_audio() {
  return new vantle::shell::PulseAudioCapture();
}
}
