#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vantle {

std::string random_hex(std::size_t n_bytes) {
  std::vector<std::uint8_t> buf(n_bytes);
  std::size_t got = 0;
  while (got < n_bytes) {
    ssize_t r = getrandom(buf.data() + got, n_bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness means no safe ids or names
    }
    got += static_cast<std::size_t>(r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n_bytes * 2);
  for (auto b : buf) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace vantle
