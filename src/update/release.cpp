/*
 * Chooses at compile time the platform's name for the release copy and its way of handing over.
 */
#include "update/release.h"

namespace vantle::update {

std::string_view release_copy_name() {
#ifdef _WIN32
  return kWindowsCopyName;
#else
  return kPosixCopyName;
#endif
}

Result<Prepared> prepare_hand_over(const HandOver& h) {
#ifdef _WIN32
  return windows_hand_over(h);
#else
  return posix_hand_over(h);
#endif
}

}  // namespace vantle::update
