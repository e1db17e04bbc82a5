/*
 * Keeps the language flag in an atomic, so threads may set and read it without a lock.
 */
#include "util/tr.h"

namespace vantle {
namespace {
std::atomic<bool> g_english{false};
}

void set_english(bool english) {
  g_english.store(english, std::memory_order_relaxed);
}
bool is_english() {
  return g_english.load(std::memory_order_relaxed);
}

}  // namespace vantle
