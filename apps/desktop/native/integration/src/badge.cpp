/*
 * Picks a status colour for the tray from the service snapshot and paints it as a badge on the
 * icon. tray_indicator reduces the adapter, the selection, the operation and the link to one of
 * three indicator values. badge_colour turns that value into a colour, and draw_tray_badge paints
 * a dark ring and a coloured dot in the top-right corner, scaled from 18-point geometry to the
 * image width. tray_icon_image draws the base icon of six rounded bars.
 */
#include "corvane_integration/badge.hpp"

#include <QPainter>
#include <QPainterPath>
#include <array>

namespace corvane {

namespace {

using buds_bluetooth::AdapterStateKind;
using buds_service::LinkState;
using buds_service::Operation;

// The icon is shown 18 points high; the badge geometry is given in points.
constexpr double kIconPoints = 18.0;
// On a 36-pixel icon one point is 2 pixels, so the badge is a 14-pixel square placed at x 22, y 0.
constexpr double kBadgePoints = 7.0;
constexpr double kRingInsetPoints = 0.25;
constexpr double kDotInsetPoints = 1.0;
constexpr int kRingAlpha = 140;  // 0.55 of 255

}  // namespace

// The checks run in order and the first match wins. An adapter that is not powered gives orange,
// even with no device selected. No selection gives red. A connect or release in progress gives
// orange whatever the link says. A link still in transition also gives orange.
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

// Only events that can change an input of tray_indicator ask for a redraw.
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

// Any value other than green or red, orange included, is drawn orange.
QColor badge_colour(std::uint32_t indicator) {
  // The system palette's red, green and orange.
  if (indicator == kIndicatorGreen) return QColor(52, 199, 89);
  if (indicator == kIndicatorRed) return QColor(255, 59, 48);
  return QColor(255, 149, 0);
}

// Scaled by the width alone and placed flush with the top and right edges.
QRectF badge_rect(QSizeF icon_size) {
  const double unit = icon_size.width() / kIconPoints;
  const double side = kBadgePoints * unit;
  return {icon_size.width() - side, 0.0, side, side};
}

// On a 36-pixel icon the ring is inset 0.5 pixels, giving a 13-pixel disc of black at alpha 140.
// The dot is inset 2 pixels, giving a 10-pixel disc in the indicator colour on top of it.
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

QImage tray_icon_image() {
  constexpr int kSide = 36;
  constexpr double kBarWidth = 4.0;
  constexpr double kGap = 1.0;
  constexpr double kHalo = 1.5;
  constexpr std::array<double, 6> kHeights{10, 18, 28, 28, 18, 10};
  QPainterPath bars;
  // Six 4-pixel bars with five 1-pixel gaps are 29 pixels wide, so the first bar starts at x 3.5.
  // Each bar is centred vertically.
  const double total = kHeights.size() * kBarWidth + (kHeights.size() - 1) * kGap;
  double x = (kSide - total) / 2.0;
  for (const double height : kHeights) {
    bars.addRoundedRect(QRectF(x, (kSide - height) / 2.0, kBarWidth, height), kBarWidth / 2.0,
                        kBarWidth / 2.0);
    x += kBarWidth + kGap;
  }
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The panel host shows the pixels as they are, whatever its colour: a white halo under the
  // black bars keeps their outline on a dark panel, and vanishes on a light one.
  painter.setPen(QPen(Qt::white, 2 * kHalo, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The 3-pixel white stroke reaches 1.5 pixels beyond each bar. The black fill that follows,
  // drawn with no pen, covers the inside of the bars and leaves only that rim white.
  painter.setBrush(Qt::white);
  painter.drawPath(bars);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawPath(bars);
  painter.end();
  return image;
}

}  // namespace corvane
