#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "corvane_integration/xcb_handles.hpp"
#include "test_environment.hpp"

namespace corvane::testing {

// A stand-in XEmbed system tray, as tint2 or stalonetray: on a connection and a thread of its own,
// it owns the first screen's tray selection, announces itself with MANAGER on the root window and
// docks each icon that asks: it reads the icon's _XEMBED_INFO, adds it to its save-set (so that
// the icon outlives it, as real trays do), reparents it into a window of its own at kIconRect,
// sizes it, and maps it when the icon asks to be mapped. Optionally offers a 32-bit visual, or
// treats the icon as a faulty or hostile tray would. Stopped (and its windows gone) when this goes.
class XEmbedTrayManager {
 public:
  enum class Mode {
    Embeds,
    // Keeps the selection and takes no icon.
    NeverEmbeds,
    // Docks the icon, then unmaps it and gives it another size, kHiddenSize.
    Hides,
    // Docks the icon and at once gives it back to the root window, keeping its selection.
    LetsGoToRoot,
    // Docks the icon and at once destroys the window it embedded it in, the icon with it.
    DestroysEmbedder,
  };
  struct Options {
    // It offers a 32-bit visual for the icons.
    bool argb = false;
    // It handles nothing until release(), as a tray that is stopped or busy.
    bool held = false;
    Mode mode = Mode::Embeds;
  };
  // Ready once it has announced itself.
  static Started<std::unique_ptr<XEmbedTrayManager>> start(const std::string& display, Options options);
  static Started<std::unique_ptr<XEmbedTrayManager>> start(const std::string& display) {
    return start(display, Options{});
  }
  void release() { held_ = false; }
  ~XEmbedTrayManager();
  XEmbedTrayManager(const XEmbedTrayManager&) = delete;
  XEmbedTrayManager& operator=(const XEmbedTrayManager&) = delete;

  // The panel's colour, behind the icons.
  static constexpr std::uint32_t kPanelColour = 0x2a5d8f;
  // Where a docked icon is on screen.
  static constexpr QRect kIconRect{108, 108, 24, 24};
  // What Mode::Hides gives the icon.
  static constexpr QSize kHiddenSize{40, 12};

  struct Docked {
    std::uint32_t window = 0;
    // _XEMBED_INFO as the icon set it: version and flags; none without it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> info;
  };
  // The icon docked last, while it is docked and mapped.
  [[nodiscard]] std::optional<Docked> icon() const;
  // Dock requests taken so far.
  [[nodiscard]] int docks() const;
  // When each was taken.
  [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> dock_times() const;
  // Dock requests received, taken or not.
  [[nodiscard]] int requests() const;

 private:
  XEmbedTrayManager() = default;
  void run(const std::stop_token& stop);
  void dock(xcb_window_t icon);

  Mode mode_ = Mode::Embeds;
  XcbConnection connection_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t panel_ = 0;
  // The panel's colour in the pixels of the screen's visual.
  std::uint32_t panel_pixel_ = 0;
  xcb_atom_t opcode_ = 0;
  xcb_atom_t xembed_info_ = 0;
  mutable std::mutex mutex_;
  std::optional<Docked> icon_;
  bool mapped_ = false;
  xcb_window_t socket_ = 0;
  std::vector<std::chrono::steady_clock::time_point> dock_times_;
  int requests_ = 0;
  std::atomic<bool> held_{false};
  std::jthread thread_;
};

// The mode's name, for a test's parameter.
void PrintTo(XEmbedTrayManager::Mode mode, std::ostream* out);

// The image a window shows, read from the server on a connection of its own and decoded by the
// masks of the window's TrueColor visual: ARGB for a 32-bit window, RGB otherwise; null when it
// cannot be read.
QImage window_image(const std::string& display, std::uint32_t window);

// Whether the X server takes new clients: with `admit` false it refuses every one, as a server
// that is gone would, while those connected stay. Asked on `connection`, which stays.
void admit_new_clients(xcb_connection_t* connection, bool admit);

// An X server (Xvfb) of its own at this depth, for as long as this lives.
class XServerAtDepth {
 public:
  static Started<XServerAtDepth> start(int depth);
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  Child child_;
  std::string display_;
};

// Whether the window is viewable now; false once it is gone.
bool window_viewable(const std::string& display, std::uint32_t window);

}  // namespace corvane::testing
