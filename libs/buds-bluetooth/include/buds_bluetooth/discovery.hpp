#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace buds_bluetooth::discovery {

// A Bluetooth address in normal form: six upper-case hex pairs joined by ":" (17 characters).
// Only `parse` makes one, so the text is always normalised and ids compare as texts.
class DeviceId {
 public:
  // Drops every "-", ":" and "_"; exactly twelve hex digits must remain.
  [[nodiscard]] static std::optional<DeviceId> parse(std::string_view text);

  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  friend bool operator==(const DeviceId&, const DeviceId&) = default;
  friend auto operator<=>(const DeviceId&, const DeviceId&) = default;

 private:
  explicit DeviceId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The log form of an address: the first and last of six parts around ":**:**:**:**:".
// Parts are split at ":" and "-"; any other shape gives "**:**:**:**:**:**".
[[nodiscard]] std::string redact_address(std::string_view text);

// Display wrapper that logs an id through `redact_address`; width and fill are ignored.
struct Redacted {
  const DeviceId& id;
};

[[nodiscard]] inline Redacted redacted(const DeviceId& id) noexcept { return Redacted{id}; }

}  // namespace buds_bluetooth::discovery

template <>
struct std::hash<buds_bluetooth::discovery::DeviceId> {
  std::size_t operator()(const buds_bluetooth::discovery::DeviceId& id) const noexcept {
    return std::hash<std::string>{}(id.text());
  }
};

template <>
struct fmt::formatter<buds_bluetooth::discovery::Redacted> {
  // Accept and ignore any format spec: the redacted text is always written as it is.
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <typename FormatContext>
  auto format(const buds_bluetooth::discovery::Redacted& r, FormatContext& ctx) const -> decltype(ctx.out()) {
    const std::string text = buds_bluetooth::discovery::redact_address(r.id.text());
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
