/*
 * Tests the tray's status indicator and the icons drawn for it. tray_indicator is checked against
 * a connected snapshot altered one field at a time, where the first rule that applies picks the
 * colour. redraws_badge is checked against each event kind. draw_tray_badge is checked by sampling
 * pixels inside the dot, in its ring and outside the badge, and tray_icon_images by measuring its
 * bars.
 */
#include "corvane_integration/tray/badge.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "snapshot_fixtures.hpp"

namespace corvane {
namespace {

using buds_service::LinkState;
using buds_service::Operation;
using testing::connected_snapshot;
using testing::with;

// One table row: a label printed on failure, the snapshot to judge, and the indicator expected for
// it.
struct IndicatorCase {
  const char* name;
  buds_service::Snapshot snapshot;
  std::uint32_t indicator;
};

TEST(TrayIndicator, FirstRuleThatAppliesWins) {
  // The adapter outranks the link: powered off or unknown gives orange even while connected. No
  // selected device gives red. Only connect and release operations turn a connected link orange,
  // and a failed control leaves it green.
  const IndicatorCase cases[] = {
      {"connected", connected_snapshot(), kIndicatorGreen},
      {"powered off beats a connected link",
       with(connected_snapshot(), [](auto& s) { s.adapter = buds_bluetooth::AdapterState::powered_off(); }),
       kIndicatorOrange},
      {"adapter unknown",
       with(connected_snapshot(), [](auto& s) { s.adapter = buds_bluetooth::AdapterState::unknown(); }),
       kIndicatorOrange},
      {"nothing selected, link connected", with(connected_snapshot(), [](auto& s) { s.selected.reset(); }),
       kIndicatorRed},
      {"release running while still connected",
       with(connected_snapshot(), [](auto& s) { s.operation = Operation::ReleasingToPhone; }),
       kIndicatorOrange},
      {"connect running",
       with(connected_snapshot(), [](auto& s) { s.operation = Operation::ConnectingToComputer; }),
       kIndicatorOrange},
      {"refreshing does not count",
       with(connected_snapshot(), [](auto& s) { s.operation = Operation::Refreshing; }), kIndicatorGreen},
      {"opening the controls does not count",
       with(connected_snapshot(), [](auto& s) { s.operation = Operation::OpeningControl; }), kIndicatorGreen},
      {"controls failed, link connected",
       with(connected_snapshot(),
            [](auto& s) {
              s.control = buds_service::ControlStatus::Failed{buds_service::ServiceError::busy()};
            }),
       kIndicatorGreen},
      {"disconnected", with(connected_snapshot(), [](auto& s) { s.link = LinkState::Disconnected; }),
       kIndicatorRed},
      {"unknown", with(connected_snapshot(), [](auto& s) { s.link = LinkState::Unknown; }), kIndicatorOrange},
      {"connecting", with(connected_snapshot(), [](auto& s) { s.link = LinkState::Connecting; }),
       kIndicatorOrange},
      {"disconnecting", with(connected_snapshot(), [](auto& s) { s.link = LinkState::Disconnecting; }),
       kIndicatorOrange},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_indicator(c.snapshot), c.indicator) << c.name;
}

TEST(TrayIndicator, EventsThatRedrawTheBadgeAtOnce) {
  using namespace buds_service;
  // The events expected to redraw at once touch the adapter, devices, link or operation. A control
  // change does not, which matches the failed-controls case above keeping green.
  EXPECT_TRUE(redraws_badge(app_event::AdapterChanged{buds_bluetooth::AdapterState::powered_off()}));
  EXPECT_TRUE(redraws_badge(app_event::DevicesChanged{}));
  EXPECT_TRUE(redraws_badge(app_event::LinkChanged{LinkState::Connected}));
  EXPECT_TRUE(redraws_badge(app_event::OperationChanged{}));
  EXPECT_FALSE(redraws_badge(app_event::ControlChanged{}));
  EXPECT_FALSE(redraws_badge(app_event::DeviceStateChanged{}));
  EXPECT_FALSE(redraws_badge(app_event::ReleaseChanged{}));
  EXPECT_FALSE(redraws_badge(app_event::Notice{Notice::Released{true}}));
}

// Reads a pixel back as a QColor so that colour and alpha can be compared separately.
QColor pixel(const QImage& image, int x, int y) { return QColor::fromRgba(image.pixel(x, y)); }

TEST(TrayBadge, DotColourPerIndicatorAndRingAroundIt) {
  const QImage icon = tray_icon_image(36);
  ASSERT_EQ(icon.size(), QSize(36, 36));
  // 36 pixels for 18 points: the badge is 14 pixels across in the top right corner, its centre at
  // (29, 7); the dot is 10 pixels across, the ring 13.
  EXPECT_EQ(badge_rect(icon.size()), QRectF(22, 0, 14, 14));
  // Indicators 0, 1 and 2 draw red, green and orange, and an indicator of 7 draws orange as well.
  const std::pair<std::uint32_t, QColor> cases[] = {
      {0, QColor(255, 59, 48)}, {1, QColor(52, 199, 89)}, {2, QColor(255, 149, 0)}, {7, QColor(255, 149, 0)}};
  for (const auto& [indicator, colour] : cases) {
    const QImage badged = draw_tray_badge(icon, indicator);
    ASSERT_EQ(badged.size(), icon.size());
    // (29, 7) is the badge centre. (26, 4) and (31, 9) lie about 4.2 and 2.8 pixels from it, both
    // inside the dot of radius 5.
    for (const auto& [x, y] : {std::pair{29, 7}, std::pair{26, 4}, std::pair{31, 9}}) {
      EXPECT_EQ(pixel(badged, x, y), colour) << indicator << " at " << x << "," << y;
    }
    // Between the dot (radius 5) and the ring's edge (radius 6.5): black at 55 % on a clear ground.
    const QColor ring = pixel(badged, 34, 7);
    EXPECT_EQ(ring.rgb() & 0xffffff, 0u);
    // 55 % of 255 is about 140, and the tolerance of 3 allows for anti-aliasing at that radius.
    EXPECT_NEAR(ring.alpha(), 140, 3);
    // Outside the badge the icon is untouched.
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{18, 18}, std::pair{8, 30}, std::pair{21, 7}}) {
      // The source icon is converted so that both sides are read from the same pixel format.
      EXPECT_EQ(badged.pixel(x, y), icon.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y));
    }
  }
}

TEST(TrayBadge, DrawsOnACopy) {
  const QImage icon = tray_icon_image(36);
  const QImage before = icon.copy();
  (void)draw_tray_badge(icon, kIndicatorGreen);
  EXPECT_EQ(icon, before);
  // The same update twice leaves one badge, not a darker stack of two.
  EXPECT_EQ(draw_tray_badge(draw_tray_badge(icon, kIndicatorRed), kIndicatorGreen).pixel(29, 7),
            draw_tray_badge(icon, kIndicatorGreen).pixel(29, 7));
}

TEST(TrayIcon, SixBarsSymmetricOnAClearGround) {
  const std::vector<QImage> icons = tray_icon_images();
  std::vector<int> sides;
  for (const QImage& icon : icons) sides.push_back(icon.width());
  // Five sizes are drawn, and each must equal what tray_icon_image gives for that side.
  EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 36}));
  for (const QImage& icon : icons) {
    const int side = icon.width();
    ASSERT_EQ(icon.height(), side);
    EXPECT_EQ(tray_icon_image(side), icon);
    EXPECT_EQ(pixel(icon, 0, 0).alpha(), 0) << side;
    EXPECT_EQ(pixel(icon, side - 1, side - 1).alpha(), 0) << side;
    // Six bars across the middle row, the middle pair tallest and the outer pair shortest, down
    // the middle column of each.
    const int middle = side / 2;
    // A pixel counts as bar only when it is fully opaque and its grey level is below 128.
    const auto dark = [&](int x, int y) {
      return pixel(icon, x, y).alpha() == 255 && qGray(icon.pixel(x, y)) < 128;
    };
    std::vector<int> heights;
    for (int x = 0; x < side; ++x) {
      // A bar is counted only at its left edge, where the pixel is dark and its left neighbour is
      // not.
      if (!dark(x, middle) || (x > 0 && dark(x - 1, middle))) continue;
      int end = x;
      while (end < side && dark(end, middle)) ++end;
      int height = 0;
      // The height is measured down the bar's middle column. For example, a bar from x 10 to 12
      // (end 13) is measured at column (10 + 13 - 1) / 2 = 11.
      for (int y = 0; y < side; ++y) height += dark((x + end - 1) / 2, y) ? 1 : 0;
      heights.push_back(height);
    }
    ASSERT_EQ(heights.size(), 6u) << side;
    EXPECT_TRUE(heights[0] < heights[1] && heights[1] < heights[2]) << side;
    EXPECT_EQ(heights,
              (std::vector<int>{heights[0], heights[1], heights[2], heights[2], heights[1], heights[0]}))
        << side;
    // Left and right halves must mirror each other in alpha to within 2, allowing for anti-aliased
    // edges.
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side / 2; ++x)
        EXPECT_NEAR(pixel(icon, x, y).alpha(), pixel(icon, side - 1 - x, y).alpha(), 2) << side;
    }
  }
  // 20 is not one of the drawn sizes, and asking for it yields a null image.
  EXPECT_TRUE(tray_icon_image(20).isNull());
}

}  // namespace
}  // namespace corvane
