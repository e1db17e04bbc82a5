/*
 * Draws bytes from the system generator through util/os.h and spells them as hex text.
 */
#include "util/random.h"

#include <cstdint>
#include <vector>

#include "util/os.h"

namespace vantle {

void random_bytes(std::uint8_t* out, std::size_t len) {
  os::random_bytes(out, len);
}

std::string random_hex(std::size_t n_bytes) {
  std::vector<std::uint8_t> buf(n_bytes);
  random_bytes(buf.data(), n_bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n_bytes * 2);
  for (auto b : buf) {
    // High half first: 0x3C gives "3c", and no bytes give an empty string.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace vantle
