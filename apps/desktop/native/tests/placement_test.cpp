#include "corvane/placement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvane::placement {
namespace {

TEST(PlacementTest, QuickPanelPositions) {
  struct Case {
    const char* name;
    double scale, w, h;
    Rect area;
    std::optional<Rect> icon;
    Point expected;
  };
  const Rect screen{0, 44, 2880, 1756};  // physical pixels, a 44-pixel menu bar above
  const std::vector<Case> cases{
      // Top right of the work area, 2m in from both edges.
      {"no anchor", 2.0, 680, 712, screen, std::nullopt, {2880 - 680 - 24, 44 + 24}},
      // Icon in the menu bar: the top edge 12 px below the icon, centred on it.
      {"anchor at top", 2.0, 680, 712, screen, Rect{1500, 0, 44, 44}, {1500 + 22 - 340, 44 + 12}},
      // Near the right end: clamped m inside.
      {"anchor at right end", 2.0, 680, 712, screen, Rect{2850, 0, 44, 44}, {2880 - 680 - 12, 56}},
      // Icon in the lower half: above the icon.
      {"anchor low",
       1.0,
       340,
       356,
       Rect{0, 0, 1920, 1080},
       Rect{900, 1050, 30, 30},
       {900 + 15 - 170, 1050 - 356 - 6}},
      // Work area narrower than the panel: the lower bound wins.
      {"narrow area", 1.0, 340, 356, Rect{100, 0, 300, 300}, std::nullopt, {106, 6}},
      // Halves round away from zero.
      {"halves", 1.0, 341, 356, Rect{0, 0, 1920, 1080}, Rect{1000, 0, 20, 20}, {840, 26}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quick_panel_position(c.scale, c.w, c.h, c.area, c.icon), c.expected) << c.name;
}

TEST(PlacementTest, LogicalAnchorIsScaled) {
  EXPECT_EQ(to_physical({Rect{10, 0, 22, 22}, true}, 2.0), (Rect{20, 0, 44, 44}));
  EXPECT_EQ(to_physical({Rect{10, 0, 22, 22}, false}, 2.0), (Rect{10, 0, 22, 22}));
}

}  // namespace
}  // namespace corvane::placement
