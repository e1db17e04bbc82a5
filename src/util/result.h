#pragma once
// Failures are values: the error side holds the user-facing text.
#include <expected>
#include <string>
#include <utility>

namespace vantle {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace vantle

// Propagates the error of a Result-returning expression; evaluates to its value.
#define VANTLE_TRY(expr)                                                 \
  __extension__({                                                        \
    auto _vantle_r = (expr);                                             \
    if (!_vantle_r) return ::vantle::fail(std::move(_vantle_r.error())); \
    std::move(*_vantle_r);                                               \
  })

// For Status-returning expressions (no value).
#define VANTLE_TRY_STATUS(expr)                                          \
  do {                                                                   \
    auto _vantle_r = (expr);                                             \
    if (!_vantle_r) return ::vantle::fail(std::move(_vantle_r.error())); \
  } while (0)
