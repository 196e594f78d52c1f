#pragma once

#include <QPoint>
#include <QRect>

namespace corvane {

// The X server's pixels in the points Qt places windows by, on the screen that holds the
// rectangle's corner; unchanged when no screen holds it.
[[nodiscard]] QRect from_native(const QRect& rect);

// A point a peer gives in the X server's pixels, which may be any int, as a point in Qt's points
// on a screen: taken to the nearest screen first, then converted by that screen's ratio.
[[nodiscard]] QPoint from_native_on_screen(QPoint point);

}  // namespace corvane
