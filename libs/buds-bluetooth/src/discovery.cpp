/*
 * Normalizes and masks Bluetooth device addresses. DeviceId::parse turns loosely written addresses
 * into one canonical spelling, so equal devices compare equal. redact_address hides the middle of
 * an address for logs.
 */
#include "buds_bluetooth/discovery.hpp"

#include <array>

namespace buds_bluetooth::discovery {
namespace {

constexpr std::size_t kAddressDigits = 12;

[[nodiscard]] constexpr bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

[[nodiscard]] constexpr char to_upper_ascii(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// Separators '-', ':' and '_' are skipped wherever they appear, so "a1b2c3d4e5f6" gives
// "A1:B2:C3:D4:E5:F6". Anything other than exactly twelve hex digits fails.
std::optional<DeviceId> DeviceId::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::array<char, kAddressDigits> digits{};
  std::size_t count = 0;
  for (const char c : text) {
    if (c == '-' || c == ':' || c == '_') continue;
    if (count == kAddressDigits || !is_hex_digit(c)) return std::nullopt;
    digits[count++] = to_upper_ascii(c);
  }
  if (count != kAddressDigits) return std::nullopt;
  std::string normal;
  normal.reserve(17);
  for (std::size_t i = 0; i < kAddressDigits; i += 2) {
    if (i != 0) normal.push_back(':');
    normal.push_back(digits[i]);
    normal.push_back(digits[i + 1]);
  }
  return DeviceId(std::move(normal));
}

// Needs exactly six parts split on ':' or '-', which are not checked to be hex. It keeps the first
// and last part, so "A1:B2:C3:D4:E5:F6" gives "A1:**:**:**:**:F6"; any other part count masks
// everything.
std::string redact_address(std::string_view text) {
  constexpr std::size_t kParts = 6;
  std::array<std::string_view, kParts> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':' || text[i] == '-') {
      if (count == kParts) return "**:**:**:**:**:**";
      parts[count++] = text.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != kParts) return "**:**:**:**:**:**";
  std::string out;
  out.reserve(parts[0].size() + 13 + parts[5].size());
  out.append(parts[0]).append(":**:**:**:**:").append(parts[5]);
  return out;
}

}  // namespace buds_bluetooth::discovery
