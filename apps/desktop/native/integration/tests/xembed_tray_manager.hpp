#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "corvane_integration/xcb_handles.hpp"
#include "test_environment.hpp"

namespace corvane::testing {

// A stand-in XEmbed system tray, as tint2 or stalonetray: on a connection and a thread of its own,
// it owns the first screen's tray selection, announces itself with MANAGER on the root window and
// docks each icon that asks: it reads the icon's _XEMBED_INFO, adds it to its save-set (so that
// the icon outlives it, as real trays do), reparents it into a window of its own at kIconRect,
// sizes it, and maps it when the icon asks to be mapped. Optionally offers a 32-bit visual.
// Stopped (and its windows gone) when this goes.
class XEmbedTrayManager {
 public:
  // Ready once it has announced itself; `argb`: it offers a 32-bit visual for the icons. `held`:
  // it handles nothing until release(), as a tray that is stopped or busy.
  static Started<std::unique_ptr<XEmbedTrayManager>> start(const std::string& display, bool argb = false,
                                                           bool held = false);
  void release() { held_ = false; }
  ~XEmbedTrayManager();
  XEmbedTrayManager(const XEmbedTrayManager&) = delete;
  XEmbedTrayManager& operator=(const XEmbedTrayManager&) = delete;

  // The panel's colour, behind the icons.
  static constexpr std::uint32_t kPanelColour = 0x2a5d8f;
  // Where a docked icon is on screen.
  static constexpr QRect kIconRect{108, 108, 24, 24};

  struct Docked {
    std::uint32_t window = 0;
    // _XEMBED_INFO as the icon set it: version and flags; none without it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> info;
  };
  // The icon docked last, while it is docked and mapped.
  [[nodiscard]] std::optional<Docked> icon() const;
  // Dock requests taken so far.
  [[nodiscard]] int docks() const;

 private:
  XEmbedTrayManager() = default;
  void run(const std::stop_token& stop);
  void dock(xcb_window_t icon);

  XcbConnection connection_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t panel_ = 0;
  xcb_atom_t opcode_ = 0;
  xcb_atom_t xembed_info_ = 0;
  mutable std::mutex mutex_;
  std::optional<Docked> icon_;
  bool mapped_ = false;
  xcb_window_t socket_ = 0;
  int docks_ = 0;
  std::atomic<bool> held_{false};
  std::jthread thread_;
};

// The image a window shows, read from the server on a connection of its own: ARGB for a 32-bit
// window, RGB otherwise; null when it cannot be read.
QImage window_image(const std::string& display, std::uint32_t window);

// Whether the window is viewable now; false once it is gone.
bool window_viewable(const std::string& display, std::uint32_t window);

}  // namespace corvane::testing
