#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace buds_core {

using Json = nlohmann::ordered_json;

// A reading failure with the JSON reader's message, such as "missing field `value`" or
// "unknown variant `x`, expected one of `off`, `anc`, `ambient`, `adaptive`". Errors of the
// text reader end with " at line {} column {}".
struct JsonReadError {
  std::string message;

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

// Nesting deeper than this makes the text reader fail ("nesting deeper than 128 levels").
inline constexpr std::size_t kMaxJsonDepth = 128;

}  // namespace buds_core

// The strict reader of JSON text that both the setting reader and the settings files use: it
// remembers where every value lies, so a reader walking the result can say where it stopped.
namespace buds_core::json_text {

// Byte offsets of one value in the text, shaped like the value: an object's members and an
// array's elements in order.
struct Span {
  std::size_t end = 0;       // just past the value
  std::size_t open_end = 0;  // containers: just past the opening bracket
  std::size_t key_end = 0;   // object members: just past the member's key
  std::vector<Span> children;
};

struct Document {
  Json value;
  Span span;
};

enum class DuplicateKeys : std::uint8_t {
  // A key given twice in one object fails the parse ("duplicate field `{}`").
  Reject,
  // Both members stay, in text order; the object's own look-ups see only the first, so such a
  // value is read member by member.
  Keep,
  // The last value wins, in the place of the key's first member: what a plain parse into a
  // value gives.
  Replace,
};

// Parses the text; only white space may follow the value, and nesting deeper than
// kMaxJsonDepth fails. Errors read "{what} at line {l} column {c}".
[[nodiscard]] std::expected<Document, JsonReadError> parse(std::string_view text, DuplicateKeys duplicates);

// The end of a container the text never closed.
inline constexpr std::size_t kUnclosed = std::numeric_limits<std::size_t>::max();

// A text read up to its first fault, for a reader that reports the first problem in reading
// order: a problem in a value read whole comes before the fault that follows it.
struct Prefix {
  // None when the text fails before a value begins. After a fault, the containers still open
  // end at kUnclosed, and a key whose value never came is a member with null ending there too.
  std::optional<Document> document;
  // The fault ("{what} at line {l} column {c}") and the offset it was met at.
  std::optional<JsonReadError> error;
  std::size_t error_offset = 0;
};

// Parses as `parse` does, keeping what was read before a fault.
[[nodiscard]] Prefix parse_prefix(std::string_view text, DuplicateKeys duplicates);

// "{message} at line {l} column {c}", for the last byte before `offset` (columns count from 1).
[[nodiscard]] std::string located(std::string_view text, std::string_view message, std::size_t offset);

}  // namespace buds_core::json_text
