#pragma once
// Stand-in for dictation, until the voice subsystem lands: the voice key
// does nothing yet.
namespace vantle::app {

struct AppState;

void voice_start_recording(AppState& st);
void voice_stop_recording(AppState& st);

}  // namespace vantle::app
