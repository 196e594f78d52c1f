#include "corvane_integration/tray/xembed_icon_image.hpp"

#include <QPainter>
#include <algorithm>

namespace corvane {

QImage compose_tray_icon(QImage ground, const std::vector<QImage>& icons) {
  const int side = std::min(ground.width(), ground.height());
  if (side <= 0 || icons.empty()) return ground;
  const QImage* best = &icons.front();
  for (const QImage& icon : icons) {
    const bool fills = icon.width() >= side;
    const bool best_fills = best->width() >= side;
    if (fills ? !best_fills || icon.width() < best->width() : !best_fills && icon.width() > best->width())
      best = &icon;
  }
  const QImage& source = *best;
  const QImage icon = source.width() == side && source.height() == side
                          ? source
                          : source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&ground);
  painter.drawImage(QPoint((ground.width() - icon.width()) / 2, (ground.height() - icon.height()) / 2), icon);
  painter.end();
  return ground;
}

}  // namespace corvane
