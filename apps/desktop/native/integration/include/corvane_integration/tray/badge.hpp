#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <cstdint>
#include <vector>

#include "buds_service/events.hpp"
#include "buds_service/snapshot.hpp"

namespace corvane {

// The connection indicator: red, green, and orange for everything in between.
inline constexpr std::uint32_t kIndicatorRed = 0;
inline constexpr std::uint32_t kIndicatorGreen = 1;
inline constexpr std::uint32_t kIndicatorOrange = 2;

// Only ever 0, 1 or 2: the adapter first, then the selection, a running hand-off, the link.
[[nodiscard]] std::uint32_t tray_indicator(const buds_service::Snapshot& snapshot);

// The events that can change the indicator: the badge is redrawn for them at once, for the others
// with the menu's next rebuild.
[[nodiscard]] bool redraws_badge(const buds_service::AppEvent& event);

// Green for 1, red for 0, orange for any other value.
[[nodiscard]] QColor badge_colour(std::uint32_t indicator);

// Where the badge sits in an icon of this size, in pixels: a square of 7/18 of the icon's width
// in its top right corner. The icon is drawn at 18 points, so the badge is 7 points across; it
// stays inside the image because the tray shows nothing outside it.
[[nodiscard]] QRectF badge_rect(QSizeF icon_size);

// A copy of `icon` with the badge: a dark ring (black at 55 %) under a coloured dot, so the dot
// has a thin outline on light and dark panels alike. The icon itself is left as it is.
[[nodiscard]] QImage draw_tray_badge(const QImage& icon, std::uint32_t indicator);

// The status-bar glyph, side x side pixels: six black bars in a symmetric sound-wave shape, haloed
// in white, on a transparent ground, so it reads on light and dark panels alike. Drawn on whole
// pixels for each side of tray_icon_images; a null image for any other side.
[[nodiscard]] QImage tray_icon_image(int side);

// The glyph at every size a host may pick, 16, 22, 24, 32 and 36 pixels, smallest first: a host
// scales the one it takes no better than to a blur.
[[nodiscard]] std::vector<QImage> tray_icon_images();

}  // namespace corvane
