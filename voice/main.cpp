// vantle-voice-avx2 / vantle-voice-sse: the speech helper started by Vantle.
#include <unistd.h>

#include <csignal>

#include "ggml.h"
#include "helper.h"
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
  // A closed answer pipe must end the loop, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  whisper_log_set(discard_log, nullptr);
  ggml_log_set(discard_log, nullptr);

  // Answers go to a private copy of standard output; anything a library might
  // print there goes to standard error instead.
  const int answers = ::dup(STDOUT_FILENO);
  if (answers < 0) return 0;
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  vantle::voice::run_command_loop(STDIN_FILENO, answers);
  ::close(answers);
  return 0;
}
