/*
 * Holds a fixed allow-list of command names and checks each incoming call against it. A call
 * passes only when it comes from the page's own origin, its name is listed, and the calling
 * window's label is among that entry's windows. Every listed entry names both windows. A refused
 * call gets a readable message instead. cut_name shortens an over-long name at a character
 * boundary and quotes it before it is shown.
 */
#include "corvane/access.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "corvane/app_context.hpp"
#include "runtime/log.hpp"

namespace corvane::access {

namespace {

constexpr std::array<std::string_view, 2> both{context::kMainLabel, context::kQuickLabel};
constexpr std::array<Entry, 17> list{{
    {"close_control", both},
    {"connect_to_computer", both},
    {"export_diagnostics", both},
    {"get_snapshot", both},
    {"hide_quick_panel", both},
    {"open_control", both},
    {"open_system_settings", both},
    {kListen, both},
    {kUnlisten, both},
    {"quit_app", both},
    {"refresh_devices", both},
    {"release_to_phone", both},
    {"save_diagnostics", both},
    {"select_device", both},
    {"set_setting", both},
    {"show_main_window", both},
    {"update_settings", both},
}};

// Checked at compile time: no allowed name is longer than the bound cut_name cuts at.
static_assert(std::ranges::all_of(list, [](const Entry& e) { return e.key.size() <= kLongestName; }));

}  // namespace

const std::array<Entry, 17>& allowed() { return list; }

std::string cut_name(std::string_view name) {
  std::size_t end = std::min(name.size(), kLongestName);
  // Back to the start of the character the bound falls in (continuation bytes are 10xxxxxx).
  if (end < name.size()) {
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) --end;
  }
  // The ellipsis is appended whether or not the name was shortened.
  return runtime::debug_quote(name.substr(0, end)) + "\u2026";
}

std::string refuse_long_name(std::string_view name) {
  return fmt::format("Command {} is not allowed from this page.", cut_name(name));
}

std::expected<void, std::string> check(std::string_view key, std::string_view window_label, bool own_origin) {
  const auto* entry = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == key; });
  const bool admitted =
      own_origin && entry != list.end() &&
      std::find(entry->windows.begin(), entry->windows.end(), window_label) != entry->windows.end();
  // A false own_origin refuses every key, listed or not.
  if (admitted) return {};
  return std::unexpected(fmt::format("Command {} is not allowed from this page.", key));
}

}  // namespace corvane::access
