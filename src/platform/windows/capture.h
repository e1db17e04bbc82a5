#pragma once
// Region capture on Windows: the system's snipping overlay through the
// "ms-screenclip:" address; it leaves the picture on the clipboard.
#include "platform/platform.h"

namespace vantle::win {

class WinScreenCapture final : public platform::ScreenCapture {
 public:
  Status start() override;
};

}  // namespace vantle::win
