#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantle {

// `len` bytes of the system random generator: every random value of the
// program comes from here. Without randomness the process aborts (no safe
// ids, names or keys can be made).
void random_bytes(std::uint8_t* out, std::size_t len);

// 2n lowercase hex characters from n random bytes.
std::string random_hex(std::size_t n_bytes);

}  // namespace vantle
