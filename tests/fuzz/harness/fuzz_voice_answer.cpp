// Answers to the program: the speech helper's answer lines and the cloud
// recognition service's bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/utf8.h"
#include "voice/cloud.h"
#include "voice/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle::voice;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (auto v = read_answer_line(text)) {
    if (auto ok = answer_result(std::move(*v))) (void)ok->dump();
  }
  long status = 100 + static_cast<long>(data[0]) * 2;
  auto t = read_cloud_answer(status, text);
  if (!vantle::valid_utf8(t ? *t : t.error())) __builtin_trap();
  return 0;
}
