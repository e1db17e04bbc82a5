#pragma once
#include <cstddef>
#include <string>

namespace vantle {

// 2n lowercase hex characters from n bytes of the system random generator.
std::string random_hex(std::size_t n_bytes);

}  // namespace vantle
