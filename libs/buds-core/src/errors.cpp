/*
 * Turns a ProtocolError into text in two ways. message visits the active variant alternative
 * through a set of lambdas and formats any bytes, sizes or checksums it carries. debug_name
 * returns just the alternative's name. The stream operator writes message, so logging an error
 * shows the readable form.
 */
#include "buds_core/errors.hpp"

#include <array>
#include <ostream>

namespace buds_core {

namespace {

// Merges several lambdas into one callable, so std::visit picks the overload whose parameter
// matches the alternative it holds.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string ProtocolError::message() const {
  using namespace protocol_error;
  return std::visit(
      Overloaded{
          [](const Truncated&) -> std::string { return "frame truncated"; },
          [](const TrailingBytes&) -> std::string { return "unexpected bytes after end of frame"; },
          [](const BadStartByte& e) { return fmt::format("bad start byte 0x{:02X}", unsigned{e.byte}); },
          [](const BadEndByte& e) { return fmt::format("bad end byte 0x{:02X}", unsigned{e.byte}); },
          [](const InvalidSize& e) { return fmt::format("invalid size field {}", unsigned{e.size}); },
          [](const ChecksumMismatch& e) {
            // Both checksums print as four upper-case hex digits, for example "received 0x1A2B,
            // computed 0x00FF".
            return fmt::format("checksum mismatch (received 0x{:04X}, computed 0x{:04X})",
                               unsigned{e.received}, unsigned{e.computed});
          },
          [](const PayloadTooLarge& e) {
            return fmt::format("payload of {} bytes exceeds the maximum of {}", e.len, e.max);
          },
          [](const BufferOverflow&) -> std::string {
            return "receive buffer overflow; discarded buffered data";
          },
          [](const Resynchronized&) -> std::string {
            return "incomplete frame abandoned for a valid frame found later in the stream";
          },
      },
      value_);
}

std::string_view ProtocolError::debug_name() const {
  // The names are looked up by the variant's index, so they must stay in the same order as its
  // alternatives. Adding or reordering an alternative without updating this list gives wrong
  // names.
  static constexpr std::array<std::string_view, std::variant_size_v<Variant>> names{
      "Truncated",        "TrailingBytes",   "BadStartByte",   "BadEndByte",    "InvalidSize",
      "ChecksumMismatch", "PayloadTooLarge", "BufferOverflow", "Resynchronized"};
  return names[value_.index()];
}

std::ostream& operator<<(std::ostream& out, const ProtocolError& error) { return out << error.message(); }

}  // namespace buds_core
