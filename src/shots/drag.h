#pragma once
// Dragging a screenshot out of the bar: the file, the picture as PNG and
// BMP, and a small rounded preview under the cursor.
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "shots/image.h"

namespace vantle::shots {

struct Preview {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // premultiplied, rows top down
};

// At most 220 wide (never enlarged) and 400 high; 92 % opacity, corners rounded to 12 px.
Preview drag_preview(const Image& img);

}  // namespace vantle::shots
