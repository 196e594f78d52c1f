/*
 * Describes the failures of the frame and stream layers as one value type. Each kind of fault is a
 * small struct holding its details, and ProtocolError wraps them in a variant whose index is its
 * Kind. Errors are built implicitly from any alternative and compared by value. The stream
 * operator and the fmt formatter both print the same display text.
 */
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace buds_core {

// The alternatives of ProtocolError, in their fixed order.
namespace protocol_error {

struct Truncated {
  friend constexpr bool operator==(const Truncated&, const Truncated&) = default;
};
struct TrailingBytes {
  friend constexpr bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};
// The byte that was found, shown in hex in the display text.
struct BadStartByte {
  std::uint8_t byte = 0;
  friend constexpr bool operator==(const BadStartByte&, const BadStartByte&) = default;
};
struct BadEndByte {
  std::uint8_t byte = 0;
  friend constexpr bool operator==(const BadEndByte&, const BadEndByte&) = default;
};
struct InvalidSize {
  std::uint16_t size = 0;
  friend constexpr bool operator==(const InvalidSize&, const InvalidSize&) = default;
};
// Both values are kept so the message can show the received checksum against the computed one.
struct ChecksumMismatch {
  std::uint16_t received = 0;
  std::uint16_t computed = 0;
  friend constexpr bool operator==(const ChecksumMismatch&, const ChecksumMismatch&) = default;
};
// The payload length that was asked for and the largest one allowed.
struct PayloadTooLarge {
  std::size_t len = 0;
  std::size_t max = 0;
  friend constexpr bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
};
struct BufferOverflow {
  friend constexpr bool operator==(const BufferOverflow&, const BufferOverflow&) = default;
};
struct Resynchronized {
  friend constexpr bool operator==(const Resynchronized&, const Resynchronized&) = default;
};

}  // namespace protocol_error

// An error of the frame and stream layers.
class ProtocolError {
 public:
  using Variant =
      std::variant<protocol_error::Truncated, protocol_error::TrailingBytes, protocol_error::BadStartByte,
                   protocol_error::BadEndByte, protocol_error::InvalidSize, protocol_error::ChecksumMismatch,
                   protocol_error::PayloadTooLarge, protocol_error::BufferOverflow,
                   protocol_error::Resynchronized>;

  // Same order as Variant.
  enum class Kind : std::uint8_t {
    // Must stay in Variant's order: kind() casts the variant index straight to Kind, so index 2
    // (BadStartByte) gives Kind::BadStartByte, and reordering either list alone makes kind()
    // wrong.
    Truncated,
    TrailingBytes,
    BadStartByte,
    BadEndByte,
    InvalidSize,
    ChecksumMismatch,
    PayloadTooLarge,
    BufferOverflow,
    Resynchronized,
  };

  // Implicit so that code returning ProtocolError can return protocol_error::Truncated{} directly;
  // the requires clause turns away types the variant cannot hold.
  template <typename T>
  requires std::is_constructible_v<Variant, T>
  constexpr ProtocolError(T alternative) : value_(std::move(alternative)) {}  // NOLINT: implicit by design

  [[nodiscard]] constexpr Kind kind() const { return static_cast<Kind>(value_.index()); }
  [[nodiscard]] constexpr const Variant& value() const { return value_; }

  // Null when another alternative is held; the pointer is valid only while this error lives.
  template <typename T>
  [[nodiscard]] constexpr const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  // The fixed English display text, such as "bad start byte 0x00".
  [[nodiscard]] std::string message() const;
  // The variant's name, such as "BadStartByte".
  [[nodiscard]] std::string_view debug_name() const;

  // Equal only when both hold the same alternative with equal fields.
  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;

 private:
  Variant value_;
};

// Writes the display text.
std::ostream& operator<<(std::ostream& out, const ProtocolError& error);

}  // namespace buds_core

// Formats with the display text.
template <>
struct fmt::formatter<buds_core::ProtocolError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const buds_core::ProtocolError& error, FormatContext& ctx) const {
    // The temporary string from message() lives to the end of this full expression, so formatting
    // its view is done before it goes away.
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
