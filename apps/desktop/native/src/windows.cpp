/*
 * Shows, hides and places the program's main window and quick panel. Every widget change goes
 * through on_main_thread, so these functions may be called from any thread. Revealing the main
 * window starts a paired-device refresh first, and so does showing the panel. The panel is
 * positioned in physical pixels, masked to rounded corners and shown. Only after it is shown are
 * its X11 properties set, because mapping the window clears them; it is then raised and activated.
 */
#include "corvane/windows.hpp"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cmath>

#include "corvane/app.hpp"
#include "corvane/web_window.hpp"
#include "corvane/x11_window.hpp"

namespace corvane {
namespace {

// The service is taken by value so the coroutine owns its copy; a failed refresh is only logged at
// debug level.
asio::awaitable<void> refresh_devices_task(buds_service::Service service, runtime::Logger logger) {
  auto result = co_await service.refresh_devices();
  if (!result) {
    logger.debug("corvane_lib::tray", runtime::msg("refresh paired devices: {}", result.error().message));
  }
}

// Runs `work` now on the main thread, or later there when called from elsewhere.
void on_main_thread(App& app, std::function<void()> work) {
  if (QThread::currentThread() == app.thread()) {
    work();
  } else {
    app.post(std::move(work));
  }
}

// Scales a logical rectangle into physical pixels, e.g. QRect(100, 0, 800, 600) at 1.5 gives 150,
// 0, 1200, 900.
placement::Rect physical(const QRect& r, double scale) {
  return {r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale};
}

// Each screen uses its own pixel ratio. Edges are half-open, so a point on a shared border belongs
// to the screen that starts there; nullptr if none holds it.
QScreen* screen_at_physical(double x, double y) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const double s = screen->devicePixelRatio();
    const placement::Rect g = physical(screen->geometry(), s);
    if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return screen;
  }
  return nullptr;
}

void place_quick_panel(WebWindow& panel, const std::optional<placement::Anchor>& anchor) {
  const QWindow* handle = panel.windowHandle();
  // The native window's ratio is preferred once it exists; before that, the widget's.
  const double scale = handle != nullptr ? handle->devicePixelRatio() : panel.devicePixelRatioF();
  const QSize outer = panel.frameGeometry().size();
  // An invalid frame size leaves the panel where it is.
  if (!outer.isValid()) return;
  std::optional<placement::Rect> icon;
  if (anchor) icon = placement::to_physical(*anchor, scale);
  // Without an anchor, or with one on no screen, the panel's own screen is tried, then the primary
  // one.
  QScreen* screen = icon ? screen_at_physical(icon->x, icon->y) : nullptr;
  if (screen == nullptr) screen = panel.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const placement::Point at =
      placement::quick_panel_position(scale, outer.width() * scale, outer.height() * scale,
                                      physical(screen->availableGeometry(), scale), icon);
  // Back to logical units, rounding: a physical x of 1501 at scale 1.5 becomes 1001.
  panel.move(static_cast<int>(std::lround(at.x / scale)), static_cast<int>(std::lround(at.y / scale)));
}

}  // namespace

void spawn_device_refresh(App& app) {
  if (!app.state().service) return;
  runtime::spawn(app.rt(), refresh_devices_task(*app.state().service, app.logger()), "refresh_devices");
}

void reveal_main_window(App& app) {
  spawn_device_refresh(app);
  // app is captured by reference, so it must outlive any work posted here.
  on_main_thread(app, [&app] {
    WebWindow* window = app.window(context::kMainLabel);
    if (window == nullptr) return;
    // Only the minimized flag is cleared, so a maximized window comes back maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
  });
}

void hide_quick_window(App& app) {
  on_main_thread(app, [&app] {
    if (WebWindow* window = app.window(context::kQuickLabel)) window->hide();
  });
}

void show_quick_panel(App& app, std::optional<placement::Anchor> anchor) {
  on_main_thread(app, [&app, anchor] {
    WebWindow* window = app.window(context::kQuickLabel);
    if (window == nullptr) return;
    spawn_device_refresh(app);
    place_quick_panel(*window, anchor);
    // The mask is set before showing, so the panel never appears with square corners.
    round_quick_panel(window);
    window->show();
    keep_panel_apart(*window);
    window->raise();
    window->activateWindow();
  });
}

void round_quick_panel(WebWindow* window) {
  if (window == nullptr) return;
  // Without a compositor nothing is translucent, so the shape itself is cut to the rounded
  // rectangle; with one the mask keeps the corners clear as well.
  QPainterPath path;
  // The mask follows the widget's current rect, so it only matches the size the panel has at this
  // call.
  path.addRoundedRect(QRectF(window->rect()), context::kPanelCornerRadius, context::kPanelCornerRadius);
  window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace corvane
