#pragma once

#include <optional>

// Where the quick panel opens, in physical pixels of the chosen monitor (y grows downwards).
namespace corvane::placement {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The status-bar icon's position and size as the status-bar facility reports it.
struct Anchor {
  Rect rect;
  bool logical = false;  // in logical points: multiplied by the scale
};

// The anchor in physical pixels.
[[nodiscard]] Rect to_physical(const Anchor& anchor, double scale);

// The panel's top-left corner. Without an icon: the top-right corner of the work area, 2m in from
// both edges; with one: centred on the icon, m below it when the icon is in the upper half of the
// work area, else m above it. Clamped m inside the work area (the lower bound wins when the panel
// does not fit); rounded halves away from zero. m = 6 x scale.
[[nodiscard]] Point quick_panel_position(double scale, double width, double height, const Rect& work_area,
                                         const std::optional<Rect>& icon);

}  // namespace corvane::placement
