#include "corvane_integration/tray/native_geometry.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace corvane {

namespace {

// A screen's area in the X server's pixels: its origin stays, its size grows by its ratio.
QRect native_area(const QScreen& screen) {
  const QRect geometry = screen.geometry();
  return {geometry.topLeft(), geometry.size() * screen.devicePixelRatio()};
}

}  // namespace

QRect from_native(const QRect& rect) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    if (!native_area(*screen).contains(rect.topLeft())) continue;
    return {origin + (rect.topLeft() - origin) / ratio, rect.size() / ratio};
  }
  return rect;
}

QPoint from_native_on_screen(QPoint point) {
  const QScreen* nearest = nullptr;
  QPoint on_nearest;
  std::int64_t least = std::numeric_limits<std::int64_t>::max();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = native_area(*screen);
    if (area.isEmpty()) continue;
    const QPoint on(std::clamp(point.x(), area.left(), area.right()),
                    std::clamp(point.y(), area.top(), area.bottom()));
    // In 64 bits: the point may lie at either end of int's range.
    const std::int64_t dx = std::int64_t{point.x()} - on.x();
    const std::int64_t dy = std::int64_t{point.y()} - on.y();
    const std::int64_t distance = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    if (distance >= least) continue;
    least = distance;
    nearest = screen;
    on_nearest = on;
  }
  if (nearest == nullptr) return {};
  const QRect geometry = nearest->geometry();
  // Rounding may carry the last pixel just past the screen's last point.
  const QPoint converted =
      geometry.topLeft() + (on_nearest - geometry.topLeft()) / nearest->devicePixelRatio();
  return {std::clamp(converted.x(), geometry.left(), geometry.right()),
          std::clamp(converted.y(), geometry.top(), geometry.bottom())};
}

}  // namespace corvane
