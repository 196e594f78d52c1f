/*
 * Converts an anchor rectangle to physical pixels and places a quick panel in physical pixels:
 * centred on a tray icon if there is one, otherwise in the work area's top-right corner, then kept
 * inside the work area.
 */
#include "corvane/placement.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::placement {

Rect to_physical(const Anchor& anchor, double scale) {
  if (!anchor.logical) return anchor.rect;
  return {anchor.rect.x * scale, anchor.rect.y * scale, anchor.rect.width * scale,
          anchor.rect.height * scale};
}

Point quick_panel_position(double scale, double width, double height, const Rect& a,
                           const std::optional<Rect>& icon) {
  const double m = 6.0 * scale;
  double x = 0;
  double y = 0;
  if (!icon) {
    x = a.x + a.width - width - 2 * m;
    y = a.y + 2 * m;
  } else {
    x = icon->x + icon->width / 2 - width / 2;
    // The panel opens below an icon in the upper half of the work area and above an icon in the
    // lower half, with a gap of m between them.
    y = icon->y < a.y + a.height / 2 ? icon->y + icon->height + m : icon->y - height - m;
  }
  // The lower bound wins when the panel is larger than the work area allows.
  x = std::max(std::min(x, std::max(a.x + a.width - width - m, a.x + m)), a.x + m);
  y = std::max(std::min(y, std::max(a.y + a.height - height - m, a.y + m)), a.y + m);
  return {static_cast<int>(std::round(x)), static_cast<int>(std::round(y))};
}

}  // namespace corvane::placement
