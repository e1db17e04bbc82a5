#pragma once
// Dragging a file out of the bar on Windows: OLE's DoDragDrop with a data
// object that offers the file (CF_HDROP) and, when given, the picture as PNG
// and as a device-independent bitmap, with the preview under the pointer
// through the shell's drag helper. The drag runs on a thread of its own with
// OLE set up, and the caller waits for it to end.
#include <windows.h>
// After windows.h, which it needs.
#include <ole2.h>

#include "platform/platform.h"

namespace vantle::win {

// The data object of a drag (one reference, the caller's).
IDataObject* make_drag_data(const platform::DragRequest& req);

class OleDragOut final : public platform::DragOut {
 public:
  Result<bool> drag(const platform::DragRequest& req) override;
};

}  // namespace vantle::win
