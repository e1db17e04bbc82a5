// vantle-voice-avx2 / vantle-voice-sse: the speech helper started by Vantle.
#include "ggml.h"
#include "helper.h"
#include "sys.h"
#include "whisper.h"

#if defined(__SANITIZE_ADDRESS__)
// A bench buffer too large to allocate must come back as an error answer.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {
void discard_log(ggml_log_level, const char*, void*) {}
}  // namespace

int main() {
  vantle::voice::sys::prepare_standard_streams();
  whisper_log_set(discard_log, nullptr);
  ggml_log_set(discard_log, nullptr);

  // Answers go to a private copy of standard output; anything a library might
  // print there goes to standard error instead.
  const int answers = vantle::voice::sys::take_standard_output();
  if (answers < 0) return 0;

  vantle::voice::run_command_loop(0, answers);
  vantle::voice::sys::close(answers);
  return 0;
}
