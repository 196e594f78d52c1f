#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane_integration/accelerator.hpp"

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;  // xcb_key_symbols_t

namespace corvane {

// System-wide key combinations of the application.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the combination cannot be had, for example because another program holds it.
  [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(
      const Accelerator& accelerator) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> unregister_all() = 0;
};

// Key grabs on the X server's root window. Each combination is grabbed four times, with and without
// Caps Lock and Num Lock, so it works whatever the lock keys say. A grab that another client
// already holds is refused by the server, which is how a combination taken by another program
// shows.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // `display` as DISPLAY names it; none: the DISPLAY variable.
  [[nodiscard]] static std::expected<std::unique_ptr<X11GlobalShortcuts>, std::string> connect(
      const char* display = nullptr);
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  [[nodiscard]] std::expected<void, std::string> register_shortcut(const Accelerator& accelerator) override;
  [[nodiscard]] std::expected<void, std::string> unregister_all() override;

  // The ids (Accelerator::id) of the registered combinations pressed since the last call, in order.
  // Releases are dropped. Does not wait.
  [[nodiscard]] std::vector<std::uint32_t> take_pressed();

  // Calls `on_pressed` on the calling (main) thread for each press, from the event loop.
  void listen(std::function<void(std::uint32_t)> on_pressed);

  // The connection's file descriptor: readable when events may be waiting.
  [[nodiscard]] int file_descriptor() const;

 private:
  struct Grab {
    std::uint8_t keycode;
    std::uint16_t modifiers;  // X modifier mask without the lock keys
    std::uint32_t id;
  };

  X11GlobalShortcuts(xcb_connection_t* connection, std::uint32_t root);
  void find_lock_masks();
  void ungrab(const Grab& grab);
  void deliver_pressed();

  xcb_connection_t* connection_;
  _XCBKeySymbols* symbols_;
  std::uint32_t root_;
  std::uint16_t num_lock_mask_ = 0;
  std::vector<Grab> grabs_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(std::uint32_t)> on_pressed_;
};

}  // namespace corvane
