#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "buds_core/types.hpp"
#include "buds_service/error.hpp"
#include "buds_service/settings.hpp"
#include "corvane_integration/global_shortcuts.hpp"
#include "corvane_integration/login_item.hpp"
#include "runtime/log.hpp"

namespace corvane {

// What a global shortcut stands for.
enum class ShortcutAction : std::uint8_t { Connect, Release, ToggleAnc };

// The window theme a settings theme asks for; none: follow the system.
enum class WindowTheme : std::uint8_t { Light, Dark };
[[nodiscard]] std::optional<WindowTheme> window_theme(buds_service::Theme theme);

// The id of each registered combination (Accelerator::id) and its action.
using ShortcutMapValue = std::map<std::uint32_t, ShortcutAction>;

// The shortcut map shared by the settings effects, which replace it whole, and the key handler.
class ShortcutMap {
 public:
  void replace(ShortcutMapValue map) {
    const std::lock_guard lock(mutex_);
    map_ = std::move(map);
  }
  [[nodiscard]] std::optional<ShortcutAction> find(std::uint32_t id) const {
    const std::lock_guard lock(mutex_);
    const auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  ShortcutMapValue map_;
};

// The registrations made for one settings record, and the problems to show the user (code
// invalidArgument), in the order met.
struct ShortcutRegistration {
  ShortcutMapValue map;
  std::vector<buds_service::ServiceError> errors;
};

// Unregisters every shortcut, then registers connect, release and toggleAnc in that order, skipping
// those without a text. A text that does not parse, a combination already taken by an earlier
// action, or one the system refuses gives its error and the next pair is still tried.
[[nodiscard]] ShortcutRegistration register_shortcuts(GlobalShortcuts& shortcuts,
                                                      const buds_service::ShortcutSettings& settings,
                                                      const runtime::Logger& log);

// Switches the login item to `launch_at_login` when it differs; a failed question counts as off.
// The error to show the user when the switch fails.
[[nodiscard]] std::optional<buds_service::ServiceError> apply_login_item(LoginItem& item,
                                                                         bool launch_at_login);

// The mode the noise-cancelling shortcut sets: the fallback from anc, anc from anything else.
[[nodiscard]] buds_core::ListeningMode toggle_anc_target(std::optional<buds_core::ListeningMode> current,
                                                         buds_core::ListeningMode fallback);

}  // namespace corvane
