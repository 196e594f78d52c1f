/*
 * Reports how long the X user has been idle, through the screen-saver extension. open connects to
 * a display, checks for the extension and allocates one info record, which each idle_seconds call
 * refills for the default root window. State owns both the display and the record and frees them
 * in its destructor, so an early failure in open releases whatever was already acquired.
 */
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "corvane_integration/system_sources.hpp"

namespace corvane {

struct XssIdleSource::State {
  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;
  ~State() {
    if (info != nullptr) XFree(info);
    if (display != nullptr) XCloseDisplay(display);
  }
};

std::expected<std::unique_ptr<XssIdleSource>, std::string> XssIdleSource::open(const char* display) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(display);
  if (state->display == nullptr) return std::unexpected(std::string("cannot open the X display"));
  int event_base = 0;
  int error_base = 0;
  if (XScreenSaverQueryExtension(state->display, &event_base, &error_base) == 0) {
    return std::unexpected(std::string("the X server has no screen-saver extension"));
  }
  state->info = XScreenSaverAllocInfo();
  if (state->info == nullptr) return std::unexpected(std::string("out of memory"));
  return std::unique_ptr<XssIdleSource>(new XssIdleSource(std::move(state)));
}

XssIdleSource::XssIdleSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
XssIdleSource::~XssIdleSource() = default;

std::optional<double> XssIdleSource::idle_seconds() {
  if (XScreenSaverQueryInfo(state_->display, DefaultRootWindow(state_->display), state_->info) == 0) {
    return std::nullopt;
  }
  // The server gives idle time in milliseconds, so 90000 becomes 90.0 seconds.
  return static_cast<double>(state_->info->idle) / 1000.0;
}

}  // namespace corvane
