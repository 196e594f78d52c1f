#include "buds_core/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>

#include "buds_core/debug_quote.hpp"

namespace buds_core::json_text {
namespace {

// Reports how far the parser has read; the SAX interface gives no positions of its own.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** sink) : at_(at), sink_(sink) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *sink_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char** sink_;
};

// Builds the value and its spans from SAX events; stops at the first error. Object members are
// appended without the ordered map's linear search; with Reject and Replace a table per open
// object finds keys given twice instead.
class Builder {
 public:
  Builder(std::string_view text, const char** cursor, DuplicateKeys duplicates)
      : text_(text), cursor_(cursor), duplicates_(duplicates) {}

  bool null() { return add(Json(nullptr), offset()); }
  bool boolean(bool value) { return add(Json(value), offset()); }
  bool number_integer(std::int64_t value) { return add(Json(value), number_end()); }
  bool number_unsigned(std::uint64_t value) { return add(Json(value), number_end()); }
  bool number_float(double value, const std::string& /*text*/) { return add(Json(value), number_end()); }
  bool string(std::string& value) { return add(Json(std::move(value)), offset()); }
  bool binary(std::vector<std::uint8_t>& /*value*/) { return fail("binary values are not JSON", offset()); }
  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool key(std::string& key) {
    auto& frame = stack_.back();
    if (duplicates_ != DuplicateKeys::Keep) {
      const auto [first, added] = frame.keys.try_emplace(key, frame.value->size());
      if (!added && duplicates_ == DuplicateKeys::Reject) {
        return fail(fmt::format("duplicate field `{}`", excerpt(key)), offset());
      }
      if (!added) frame.replaces = first->second;
    }
    frame.key = std::move(key);
    frame.key_end = offset();
    frame.has_key = true;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& e) {
    return fail(syntax_message(e.what()), position);
  }

  [[nodiscard]] const std::optional<JsonReadError>& error() const { return error_; }
  [[nodiscard]] std::size_t error_offset() const { return error_offset_; }

  // What was read; after a failure the containers still open end at kUnclosed, and a key read
  // without its value stands with null, so a reader still meets the key.
  [[nodiscard]] std::optional<Document> take() {
    if (!stack_.empty() && stack_.back().value->is_object() && stack_.back().has_key) {
      place(Json(nullptr)).second->end = kUnclosed;
    }
    for (auto& frame : stack_) frame.span->end = kUnclosed;
    stack_.clear();
    if (!root_placed_) return std::nullopt;
    return Document{std::move(root_), std::move(root_span_)};
  }

 private:
  struct Frame {
    Json* value;
    Span* span;
    // Each key's member position.
    std::unordered_map<std::string, std::size_t> keys;
    std::string key;
    std::size_t key_end = 0;
    bool has_key = false;
    // The member the pending key's value replaces.
    std::optional<std::size_t> replaces;
  };

  [[nodiscard]] std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

  // A number ends with a digit; the parser has already read the byte after it, unless the text
  // ended there.
  [[nodiscard]] std::size_t number_end() const {
    const auto at = offset();
    return at > 0 && (text_[at - 1] < '0' || text_[at - 1] > '9') ? at - 1 : at;
  }

  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...; last
  // read: '...'" keeps what follows the position, which is added back in the common form. The
  // token last read is quoted as any text from a file.
  [[nodiscard]] static std::string syntax_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
      const auto bracket = what.find("] ");
      if (bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
    }
    if (what.starts_with("number overflow")) return "number out of range";
    if (what.starts_with("parse error")) {
      const auto colon = what.find(": ");
      if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    // "...; last read: '<token>'" and perhaps "; expected <names>", whose names hold no "'; ".
    constexpr std::string_view kLastRead = "; last read: '";
    const auto last_read = what.find(kLastRead);
    if (last_read == std::string_view::npos) return std::string(what);
    const auto token_start = last_read + kLastRead.size();
    auto token_end = what.rfind("'; expected ");
    if (token_end == std::string_view::npos || token_end < token_start) token_end = what.rfind('\'');
    if (token_end < token_start) return std::string(what);
    return fmt::format("{}{}{}", what.substr(0, token_start),
                       excerpt(what.substr(token_start, token_end - token_start)), what.substr(token_end));
  }

  bool fail(std::string_view message, std::size_t at) {
    if (!error_) {
      error_ = JsonReadError{located(text_, message, at)};
      error_offset_ = at;
    }
    return false;
  }

  // Places a new value in the innermost open container (or as the root) and returns it with its
  // span. Earlier siblings may move; the open containers above it never do.
  std::pair<Json*, Span*> place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      root_placed_ = true;
      return {&root_, &root_span_};
    }
    auto& frame = stack_.back();
    if (const auto at = std::exchange(frame.replaces, std::nullopt)) {
      frame.has_key = false;
      auto& member =
          (frame.value->get_ref<Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(*at))->second;
      member = std::move(value);
      Span& span = frame.span->children[*at];
      span = Span{};
      span.key_end = frame.key_end;
      return {&member, &span};
    }
    Span& span = frame.span->children.emplace_back();
    if (frame.value->is_object()) {
      span.key_end = frame.key_end;
      frame.has_key = false;
      auto& members = static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
      members.emplace_back(std::move(frame.key), std::move(value));
      return {&members.back().second, &span};
    }
    auto& elements = frame.value->get_ref<Json::array_t&>();
    elements.push_back(std::move(value));
    return {&elements.back(), &span};
  }

  bool add(Json value, std::size_t end) {
    place(std::move(value)).second->end = end;
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      return fail(fmt::format("nesting deeper than {} levels", kMaxJsonDepth), offset());
    }
    const auto [value, span] = place(std::move(container));
    span->open_end = offset();
    stack_.push_back(Frame{value, span, {}, {}, 0, false, std::nullopt});
    return true;
  }

  bool close() {
    stack_.back().span->end = offset();
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char** cursor_;
  DuplicateKeys duplicates_;
  Json root_;
  Span root_span_;
  bool root_placed_ = false;
  std::vector<Frame> stack_;
  std::optional<JsonReadError> error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

std::string located(std::string_view text, std::string_view message, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, offset - line_start);
}

Prefix parse_prefix(std::string_view text, DuplicateKeys duplicates) {
  const char* cursor = text.data();
  Builder builder(text, &cursor, duplicates);
  const TrackingIterator first(text.data(), &cursor);
  const TrackingIterator last(text.data() + text.size(), &cursor);
  const bool parsed = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  Prefix prefix{builder.take(), builder.error(), builder.error_offset()};
  if (!parsed && !prefix.error) {
    prefix.error = JsonReadError{located(text, "syntax error", text.size())};
    prefix.error_offset = text.size();
  }
  return prefix;
}

std::expected<Document, JsonReadError> parse(std::string_view text, DuplicateKeys duplicates) {
  auto prefix = parse_prefix(text, duplicates);
  if (prefix.error) return std::unexpected(std::move(*prefix.error));
  return std::move(*prefix.document);
}

}  // namespace buds_core::json_text
