/*
 * A thin layer over buds_core's JSON text reader. Parsing rejects duplicate keys, and Node walks a
 * value together with its span tree so that read errors can point into the text.
 */
#include "json_text.hpp"

#include <utility>

namespace buds_service::json_text {

std::string located(std::string_view text, std::string message, std::size_t offset) {
  return buds_core::json_text::located(text, message, offset);
}

std::expected<Document, std::string> parse(std::string_view text) {
  auto document = buds_core::json_text::parse(text, buds_core::json_text::DuplicateKeys::Reject);
  // Only the parser's message is kept from its error.
  if (!document) return std::unexpected(std::move(document.error().message));
  return std::move(*document);
}

std::string_view Node::key(std::size_t i) const {
  // Reaches member i by stepping i places from the object's first member, the same order the
  // span's children follow.
  return (json_->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->first;
}

Node Node::member(std::size_t i) const {
  const auto& pair = *(json_->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
  return Node(pair.second, child_span(i));
}

Node Node::element(std::size_t i) const { return Node((*json_)[i], child_span(i)); }

std::optional<std::size_t> Node::end() const {
  if (span_ == nullptr) return std::nullopt;
  return span_->end;
}

const Span* Node::child_span(std::size_t i) const {
  // Without a span, or with an index past its children, the child has no place in the text, so
  // errors read from it carry no offset.
  if (span_ == nullptr || i >= span_->children.size()) return nullptr;
  return &span_->children[i];
}

std::string describe(const ReadError& error, std::string_view text) {
  if (!error.at) return error.message;
  return located(text, error.message, *error.at);
}

}  // namespace buds_service::json_text
