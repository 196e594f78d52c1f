#include "corvane_integration/tray/badge.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>

namespace corvane {

namespace {

using buds_bluetooth::AdapterStateKind;
using buds_service::LinkState;
using buds_service::Operation;

// The icon is shown 18 points high; the badge geometry is given in points.
constexpr double kIconPoints = 18.0;
constexpr double kBadgePoints = 7.0;
constexpr double kRingInsetPoints = 0.25;
constexpr double kDotInsetPoints = 1.0;
constexpr int kRingAlpha = 140;  // 0.55 of 255

}  // namespace

std::uint32_t tray_indicator(const buds_service::Snapshot& snapshot) {
  if (snapshot.adapter.kind() != AdapterStateKind::PoweredOn) return kIndicatorOrange;
  if (!snapshot.selected) return kIndicatorRed;
  if (snapshot.operation == Operation::ConnectingToComputer ||
      snapshot.operation == Operation::ReleasingToPhone) {
    return kIndicatorOrange;
  }
  switch (snapshot.link) {
    case LinkState::Connected:
      return kIndicatorGreen;
    case LinkState::Disconnected:
      return kIndicatorRed;
    case LinkState::Unknown:
    case LinkState::Connecting:
    case LinkState::Disconnecting:
      break;
  }
  return kIndicatorOrange;
}

bool redraws_badge(const buds_service::AppEvent& event) {
  using buds_service::AppEventKind;
  switch (event.kind()) {
    case AppEventKind::AdapterChanged:
    case AppEventKind::DevicesChanged:
    case AppEventKind::LinkChanged:
    case AppEventKind::OperationChanged:
      return true;
    default:
      return false;
  }
}

QColor badge_colour(std::uint32_t indicator) {
  // The system palette's red, green and orange.
  if (indicator == kIndicatorGreen) return QColor(52, 199, 89);
  if (indicator == kIndicatorRed) return QColor(255, 59, 48);
  return QColor(255, 149, 0);
}

QRectF badge_rect(QSizeF icon_size) {
  const double unit = icon_size.width() / kIconPoints;
  const double side = kBadgePoints * unit;
  return {icon_size.width() - side, 0.0, side, side};
}

QImage draw_tray_badge(const QImage& icon, std::uint32_t indicator) {
  QImage image = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const double unit = image.width() / kIconPoints;
  const QRectF bounds = badge_rect(image.size());
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double ring = kRingInsetPoints * unit;
  painter.setBrush(QColor(0, 0, 0, kRingAlpha));
  painter.drawEllipse(bounds.adjusted(ring, ring, -ring, -ring));
  const double dot = kDotInsetPoints * unit;
  painter.setBrush(badge_colour(indicator));
  painter.drawEllipse(bounds.adjusted(dot, dot, -dot, -dot));
  painter.end();
  return image;
}

namespace {

// The glyph at one size, in whole pixels so that no edge falls between two: hosts show the image
// they pick as it is, and a half-pixel edge comes out as a grey smear. Six bars one pixel apart,
// two in the middle (which centres the even width), the middle pair tallest; the white halo is
// what outlines the black bars on a dark panel, so it stays at least two pixels even at 16.
struct GlyphSize {
  int side;
  int bar;
  int halo;
  std::array<int, 3> heights;  // outer, middle, inner
};
constexpr std::array<GlyphSize, 5> kGlyphSizes{{
    {16, 1, 2, {4, 8, 12}},
    {22, 2, 2, {6, 12, 18}},
    {24, 2, 3, {6, 12, 18}},
    {32, 3, 3, {10, 16, 26}},
    {36, 4, 3, {10, 20, 30}},
}};

constexpr int glyph_width(const GlyphSize& g) { return 6 * g.bar + 6 + 2 * g.halo; }

constexpr bool whole_pixels(const GlyphSize& g) {
  bool fits = (g.side - glyph_width(g)) % 2 == 0 && glyph_width(g) <= g.side;
  for (const int height : g.heights)
    fits = fits && (g.side - height) % 2 == 0 && height + 2 * g.halo <= g.side;
  return fits;
}
static_assert(std::ranges::all_of(kGlyphSizes, whole_pixels));

QImage draw_glyph(const GlyphSize& g) {
  // Bars narrower than three pixels keep square ends: a rounded one would be all grey.
  const double radius = g.bar >= 3 ? g.bar / 2.0 : 0.0;
  QPainterPath bars;
  QPainterPath halo;
  halo.setFillRule(Qt::WindingFill);  // the halos overlap between the bars
  int x = (g.side - glyph_width(g)) / 2 + g.halo;
  for (int i = 0; i < 6; ++i) {
    const int height = g.heights[static_cast<std::size_t>(i < 3 ? i : 5 - i)];
    const QRectF bar(x, (g.side - height) / 2, g.bar, height);
    bars.addRoundedRect(bar, radius, radius);
    halo.addRoundedRect(bar.adjusted(-g.halo, -g.halo, g.halo, g.halo), radius + g.halo, radius + g.halo);
    x += g.bar + (i == 2 ? 2 : 1);
  }
  QImage image(g.side, g.side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The panel host shows the pixels as they are, whatever its colour: a white halo under the
  // black bars keeps their outline on a dark panel, and vanishes on a light one.
  painter.setBrush(Qt::white);
  painter.drawPath(halo);
  painter.setBrush(Qt::black);
  painter.drawPath(bars);
  painter.end();
  return image;
}

}  // namespace

QImage tray_icon_image(int side) {
  for (const GlyphSize& g : kGlyphSizes) {
    if (g.side == side) return draw_glyph(g);
  }
  return {};
}

std::vector<QImage> tray_icon_images() {
  std::vector<QImage> images;
  for (const GlyphSize& g : kGlyphSizes) images.push_back(draw_glyph(g));
  return images;
}

}  // namespace corvane
