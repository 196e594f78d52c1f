#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "buds_core/json_text.hpp"
#include "buds_service/json.hpp"

// Reading the settings files' JSON text: a strict parse that remembers where every value lies,
// and the value view the record readers walk, so one reader serves both parsed values (from the
// windows) and file text (whose errors name a line and column).
namespace buds_service::json_text {

// Where each value of a parsed text lies (`end`: the byte offset just past it), shaped like the
// value: an object's members and an array's elements in order.
using Span = buds_core::json_text::Span;
using Document = buds_core::json_text::Document;

// Parses JSON text with buds_core's strict reader. Refuses what a parsed value could no longer
// show: a key given twice in one object; and nesting deeper than buds_core::kMaxJsonDepth. Only
// white space may follow the value. Errors read "{what} at line {l} column {c}".
[[nodiscard]] std::expected<Document, std::string> parse(std::string_view text);

// "{message} at line {l} column {c}", for the last byte before `offset` (columns count from 1).
[[nodiscard]] std::string located(std::string_view text, std::string message, std::size_t offset);

// A value being read, with its place in the text when it came from one.
class Node {
 public:
  explicit Node(const Json& json, const Span* span = nullptr) : json_(&json), span_(span) {}

  [[nodiscard]] const Json& json() const { return *json_; }
  [[nodiscard]] std::size_t size() const { return json_->size(); }
  // Object members, in order.
  [[nodiscard]] std::string_view key(std::size_t i) const;
  [[nodiscard]] Node member(std::size_t i) const;
  // Array elements.
  [[nodiscard]] Node element(std::size_t i) const;
  // Just past the value in the text; none for a parsed value.
  [[nodiscard]] std::optional<std::size_t> end() const;

 private:
  [[nodiscard]] const Span* child_span(std::size_t i) const;

  const Json* json_;
  const Span* span_;
};

// A reader's failure: the message and, when reading text, where reading stopped.
struct ReadError {
  std::string message;
  std::optional<std::size_t> at;
};

template <typename T>
using Read = std::expected<T, ReadError>;

// The failure of reading `node`, placed at its end.
[[nodiscard]] inline std::unexpected<ReadError> fail(const Node& node, std::string message) {
  return std::unexpected(ReadError{std::move(message), node.end()});
}

// The message, with the line and column when the reader ran over `text`.
[[nodiscard]] std::string describe(const ReadError& error, std::string_view text);

}  // namespace buds_service::json_text
