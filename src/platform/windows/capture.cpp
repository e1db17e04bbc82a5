/*
 * Hands the snipping address to shell_open and returns its status unchanged.
 */
#include "platform/windows/capture.h"

#include "platform/windows/desktop.h"

namespace vantle::win {

Status WinScreenCapture::start() {
  return shell_open("ms-screenclip:");
}

}  // namespace vantle::win
