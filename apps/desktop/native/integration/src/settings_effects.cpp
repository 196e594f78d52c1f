/*
 * Applies settings to desktop effects: the window theme, global shortcut registration, the
 * launch-at-login entry and the ANC toggle target. Failures come back as InvalidArgument service
 * errors, each with a user-facing message and a technical detail, and one failing shortcut does
 * not stop the others.
 */
#include "corvane_integration/settings_effects.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

namespace corvane {

namespace {

using buds_service::ServiceError;
using buds_service::ServiceErrorKind;

ServiceError invalid_argument(std::string message, std::string detail) {
  return {ServiceErrorKind::InvalidArgument, std::move(message), std::move(detail)};
}

}  // namespace

// System gives nullopt, meaning no explicit theme is forced.
std::optional<WindowTheme> window_theme(buds_service::Theme theme) {
  switch (theme) {
    case buds_service::Theme::Light:
      return WindowTheme::Light;
    case buds_service::Theme::Dark:
      return WindowTheme::Dark;
    case buds_service::Theme::System:
      break;
  }
  return std::nullopt;
}

ShortcutRegistration register_shortcuts(GlobalShortcuts& shortcuts,
                                        const buds_service::ShortcutSettings& settings,
                                        const runtime::Logger& log) {
  // All earlier shortcuts are dropped first; a failure here is only logged, and registration goes
  // on.
  if (auto cleared = shortcuts.unregister_all(); !cleared) {
    log.debug("corvane_lib::settings_effects", runtime::msg("unregister shortcuts: {}", cleared.error()));
  }
  ShortcutRegistration result;
  // Shortcuts are processed in this fixed order, so if connect and release share a key, connect
  // gets it and release is reported as assigned twice.
  const std::array<std::pair<const std::optional<std::string>*, ShortcutAction>, 3> pairs{{
      {&settings.connect, ShortcutAction::Connect},
      {&settings.release, ShortcutAction::Release},
      {&settings.toggle_anc, ShortcutAction::ToggleAnc},
  }};
  for (const auto& [text, action] : pairs) {
    if (!text->has_value()) continue;
    const std::string& accelerator_text = **text;
    const auto accelerator = parse_accelerator(accelerator_text);
    if (!accelerator) {
      result.errors.push_back(invalid_argument(fmt::format("The shortcut {} isn't valid.", accelerator_text),
                                               accelerator.error()));
      continue;
    }
    if (result.map.contains(accelerator->id())) {
      result.errors.push_back(
          invalid_argument(fmt::format("{} is assigned to two actions.", accelerator_text), std::string()));
      continue;
    }
    if (auto registered = shortcuts.register_shortcut(*accelerator); !registered) {
      result.errors.push_back(invalid_argument(
          fmt::format("{} couldn't be registered. Another app may be using it.", accelerator_text),
          registered.error()));
      continue;
    }
    result.map.emplace(accelerator->id(), action);
  }
  return result;
}

std::optional<ServiceError> apply_login_item(LoginItem& item, bool launch_at_login) {
  // A failed state read counts as disabled: enabling is then attempted, and disabling does
  // nothing.
  const bool enabled = item.is_enabled().value_or(false);
  if (enabled == launch_at_login) return std::nullopt;
  const auto switched = launch_at_login ? item.enable() : item.disable();
  if (switched) return std::nullopt;
  return invalid_argument("Couldn't change the launch-at-login setting.", switched.error());
}

buds_core::ListeningMode toggle_anc_target(std::optional<buds_core::ListeningMode> current,
                                           buds_core::ListeningMode fallback) {
  // Anc switches to the fallback; any other mode, or none, switches to Anc.
  return current == buds_core::ListeningMode::Anc ? fallback : buds_core::ListeningMode::Anc;
}

}  // namespace corvane
