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
      // A host that tells no geometry: the pointer, one pixel, where the item was clicked. The
      // panel opens beside it whatever edge the host's panel is on, and stays on the screen.
      {"pointer near the bottom-left corner",
       1.0,
       340,
       356,
       Rect{0, 0, 1280, 800},
       Rect{200, 790, 1, 1},
       {31, 790 - 356 - 6}},
      {"pointer in the bottom-left corner",
       1.0,
       340,
       356,
       Rect{0, 0, 1280, 800},
       Rect{3, 797, 1, 1},
       {6, 797 - 356 - 6}},
      {"pointer in the top-right corner",
       2.0,
       680,
       712,
       Rect{0, 0, 2560, 1600},
       Rect{2550, 10, 1, 1},
       {2560 - 680 - 12, 10 + 1 + 12}},
      {"pointer on a left-edge panel",
       1.0,
       340,
       356,
       Rect{48, 0, 1232, 800},
       Rect{20, 300, 1, 1},
       {54, 300 + 1 + 6}},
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
