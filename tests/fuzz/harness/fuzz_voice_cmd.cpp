// The speech helper's command lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command.h"

// The result is dropped: a line may be refused, but reading it must not crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)vantle::voice::read_cmd(line);
  return 0;
}
