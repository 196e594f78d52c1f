#pragma once

#include <QImage>
#include <vector>

namespace corvane {

// `ground` with the icon drawn over it, centred, in a square as large as the ground's shorter side:
// the smallest of `icons` that fills it, else the largest, scaled to fit. A transparent ground
// gives the icon alone, an opaque one the icon composited over what the tray shows.
[[nodiscard]] QImage compose_tray_icon(QImage ground, const std::vector<QImage>& icons);

}  // namespace corvane
