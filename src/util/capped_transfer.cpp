/*
 * Collects a body up to its cap and detects a stalled transfer, leaving a flag that tells which
 * limit was hit.
 */
#include "util/capped_transfer.h"

namespace vantle {

bool CappedTransfer::take(std::string_view piece) {
  // Comparing with the room left avoids an overflowing sum; an exact fit is accepted.
  if (piece.size() > max_body - body.size()) {
    body_too_large = true;
    std::string().swap(body);
    return false;
  }
  body.append(piece);
  return true;
}

bool CappedTransfer::alive(std::int64_t down, std::int64_t up, Clock::time_point now) {
  if (down != last_down || up != last_up) {
    last_down = down;
    last_up = up;
    last_activity = now;
    return true;
  }
  if (now - last_activity >= silence_limit) {
    silent_too_long = true;
    return false;
  }
  return true;
}

}  // namespace vantle
