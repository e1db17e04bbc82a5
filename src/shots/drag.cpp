/*
 * Builds the drag preview: shrinks the picture, then computes a rounded-corner coverage for each
 * pixel and writes premultiplied BGRA.
 */
#include "shots/drag.h"

#include <algorithm>
#include <cmath>

namespace vantle::shots {

Preview drag_preview(const Image& img) {
  const std::uint32_t w = std::max<std::uint32_t>(img.width, 1);
  const int dw = int(std::min<std::uint32_t>(w, 220));
  const float scale = float(dw) / float(w);
  // A 1920x1080 picture becomes 220x123. One of 100x5000 keeps its width and is limited to 400
  // rows, so its proportions change.
  const int dh = std::clamp(int(std::trunc(float(img.height) * scale)), 1, 400);
  Image small = (std::uint32_t(dw) == img.width && std::uint32_t(dh) == img.height)
                    ? img
                    : resize_area(img, dw, dh);
  Preview p;
  p.width = dw;
  p.height = dh;
  p.bgra.resize(std::size_t(dw) * std::size_t(dh) * 4);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      // Distance from the pixel centre to the rectangle inset by 12. The corner pixel has 11.5
      // both ways, d is about 16.3 and coverage 0; mid-edge d is 11.5 and coverage 1.
      const float dx = std::max({12.0f - px, px - float(dw - 12), 0.0f});
      const float dy = std::max({12.0f - py, py - float(dh - 12), 0.0f});
      const float d = std::sqrt(dx * dx + dy * dy);
      const float coverage = std::clamp(1.0f - (d - 12.0f + 0.5f), 0.0f, 1.0f);
      const float a = coverage * 0.92f;
      const std::uint8_t* s = small.rgba.data() + (std::size_t(y) * dw + x) * 4;
      std::uint8_t* o = p.bgra.data() + (std::size_t(y) * dw + x) * 4;
      // White at full coverage gives 234 in the colour bytes and in alpha alike.
      o[0] = std::uint8_t(std::clamp(float(s[2]) * a, 0.0f, 255.0f));
      o[1] = std::uint8_t(std::clamp(float(s[1]) * a, 0.0f, 255.0f));
      o[2] = std::uint8_t(std::clamp(float(s[0]) * a, 0.0f, 255.0f));
      o[3] = std::uint8_t(std::clamp(a * 255.0f, 0.0f, 255.0f));
    }
  }
  return p;
}

}  // namespace vantle::shots
