#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/assets.hpp"

// The fixed description of the application that the shell needs before it opens a window.
namespace corvane::context {

struct Identity {
  std::string_view product_name = "Corvane";
  std::string_view version = "0.1.0";
  std::string_view identifier = "app.corvane.desktop";
};

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string_view name = "Corvane";
  SemanticVersion version{0, 1, 0};
  std::string_view authors = "";
  std::string_view description = "Corvane: a Galaxy Buds manager for macOS, Windows and Linux";
  std::string_view crate_name = "corvane";
};

// The entries of the executable's information property list (kept as the identity they state).
struct InfoEntry {
  std::string_view key;
  std::string_view value;
};
inline constexpr std::array<InfoEntry, 4> info_plist{{
    {"CFBundleIdentifier", "app.corvane.desktop"},
    {"CFBundleName", "Corvane"},
    {"NSBluetoothAlwaysUsageDescription",
     "Corvane connects to your paired Galaxy Buds to show battery levels and change their settings."},
    {"LSUIElement", "true"},
}};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// One window of the configuration; sizes in logical points.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view page;
  Size inner;
  std::optional<Size> min_inner;
  bool centred = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kQuickLabel = "quick";

// The corner radius of the quick panel, in points.
inline constexpr int kPanelCornerRadius = 18;

// The page policy's directives, in order. The command bridge is an object in the page's own
// process (no address), so connect-src opens no network address at all.
inline constexpr std::array<std::string_view, 8> csp_directives{{
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "connect-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
}};

// The development server a development build loads its pages from (build option only).
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";

// The 32 x 32 default window icon, raw RGBA, rows from the top.
inline constexpr int kIconSide = 32;
[[nodiscard]] std::span<const std::uint8_t, kIconSide * kIconSide * 4> default_window_icon();

class AppContext {
 public:
  AppContext(assets::AssetTable assets, std::array<WindowConfig, 2> windows);

  [[nodiscard]] const Identity& identity() const { return identity_; }
  [[nodiscard]] const PackageInfo& package_info() const { return package_; }
  // "main", then "quick".
  [[nodiscard]] std::span<const WindowConfig> windows() const { return windows_; }
  [[nodiscard]] const WindowConfig* window(std::string_view label) const;
  [[nodiscard]] const assets::AssetTable& assets() const { return assets_; }

 private:
  Identity identity_{};
  PackageInfo package_{};
  assets::AssetTable assets_;
  std::array<WindowConfig, 2> windows_;
};

// The two windows of the application.
[[nodiscard]] std::array<WindowConfig, 2> window_configs();

// The context with the embedded front end. Checks what the program relies on (the page
// document is there and expands to its size, the version parses); throws std::runtime_error
// when a build produced something unusable.
[[nodiscard]] AppContext build_context();
// The same over any asset table (tests).
[[nodiscard]] AppContext build_context(assets::AssetTable assets);

// The content security policy joined with "; ", with `script_hashes` added to script-src.
[[nodiscard]] std::string content_security_policy(std::span<const std::string_view> script_hashes);

// The page document with the policy as a <meta http-equiv="Content-Security-Policy"> element,
// the first element of <head>. Directives that a <meta> element cannot carry (frame-ancestors)
// are left out of it.
[[nodiscard]] std::string with_policy_meta(std::string_view document, std::string_view policy);

[[nodiscard]] std::optional<SemanticVersion> parse_version(std::string_view text);

}  // namespace corvane::context
