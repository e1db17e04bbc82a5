/*
 * Accepts both recording calls and returns at once, touching no state.
 */
#include "app/stub_voice.h"

namespace vantle::app {

void voice_start_recording(AppState&) {}
void voice_stop_recording(AppState&) {}

}  // namespace vantle::app
