/*
 * Helpers that shape the command line and debugging settings before Qt starts. They look up flags,
 * remove remote-debugging switches, add the software-rendering switch, and narrow a debugging
 * address to loopback.
 */
#include "corvane/launch.hpp"

#include <algorithm>
#include <charconv>

namespace corvane::launch {

bool has_flag(std::span<const std::string> args, std::string_view flag) {
  return std::ranges::any_of(args, [&](const std::string& a) { return a == flag; });
}

std::vector<std::string> strip_debugging_arguments(std::span<const std::string> args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything from --webEngineArgs on is dropped, the marker included.
    if (a == "--webEngineArgs") break;
    // Example: app --remote-debugging-port 9222 -v keeps app -v. A trailing switch with no value
    // simply ends the loop.
    if (a == "--remote-debugging-port" || a == "--remote-debugging-address") {
      ++i;  // its value follows apart
      continue;
    }
    if (a.starts_with("--remote-debugging-")) continue;
    kept.push_back(a);
  }
  return kept;
}

SoftwareRendering with_software_rendering(std::vector<std::string> args,
                                          std::optional<std::string_view> chromium_flags,
                                          std::optional<std::string_view> quick_backend) {
  constexpr std::string_view kSwitch = "--disable-gpu";
  // Qt takes an empty variable for an unset one.
  const bool software_scene_graph = quick_backend.value_or("").empty();
  if (!chromium_flags) {
    args.emplace_back("--webEngineArgs");
    args.emplace_back(kSwitch);
    return {std::move(args), std::nullopt, software_scene_graph};
  }
  std::string flags(*chromium_flags);
  // The space is added only when the flags hold something besides whitespace, so "--a" becomes
  // "--a --disable-gpu" and "  " becomes "  --disable-gpu".
  if (flags.find_first_not_of(" \t\n") != std::string::npos) flags += ' ';
  return {std::move(args), flags + std::string(kSwitch), software_scene_graph};
}

namespace {

std::optional<unsigned> parse_port(std::string_view text) {
  unsigned port = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a decimal from 1 to 65535. "80x", "0", "70000" and "" fail, while "080"
  // reads as 80.
  if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::optional<std::string> loopback_debugging(std::string_view value) {
  if (const auto port = parse_port(value)) return "127.0.0.1:" + std::to_string(*port);
  if (value.starts_with("[::1]:")) {
    if (const auto port = parse_port(value.substr(6))) return "[::1]:" + std::to_string(*port);
    // A bad port after [::1]: ends here rather than trying the host:port form.
    return std::nullopt;
  }
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = value.substr(0, colon);
  const auto port = parse_port(value.substr(colon + 1));
  if (!port) return std::nullopt;
  // Only 127.0.0.1 itself: other 127/8 names would still be loopback, but one form keeps it plain.
  if (host == "127.0.0.1" || host == "localhost") return "127.0.0.1:" + std::to_string(*port);
  return std::nullopt;
}

}  // namespace corvane::launch
