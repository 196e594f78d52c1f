// Both setting readers share one interpreter, run over two views of a JSON document:
//  - ValueNode walks an already parsed nlohmann value (the front end's argument);
//  - TextNode walks the document that json_text::parse reads from text. Unlike a parsed value it
//    keeps duplicate keys and every node's position, so duplicates are errors and errors can say
//    where reading stopped. A text node is read "directly" unless it is a value kept aside until
//    its kind was known; a kept value is read with the rules of a parsed value.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "buds_core/debug_quote.hpp"
#include "buds_core/json.hpp"

namespace buds_core {
namespace {

template <typename T>
using Result = std::expected<T, JsonReadError>;

// The kinds that both node views report. Integers are split into Signed and Unsigned as the parsed
// value stores them, and u8 checks each kind separately.
enum class NodeType : std::uint8_t { Null, Bool, Signed, Unsigned, Float, String, Object, Array, Binary };

// Named in errors for a setting that is neither an object nor an array, or that is an array of the
// wrong length.
constexpr std::string_view kSettingExpected = "adjacently tagged enum Setting";
// The only keys object_form looks at; any other key in a setting object is skipped.
constexpr std::array<std::string_view, 2> kSettingFields{"kind", "value"};

// --- Parsed values -------------------------------------------------------------------------

class ValueNode {
 public:
  // Holds a pointer, not a copy, so the Json must outlive this node and every node taken from it.
  explicit ValueNode(const Json& json) : json_(&json) {}

  [[nodiscard]] NodeType type() const {
    switch (json_->type()) {
      case Json::value_t::boolean:
        return NodeType::Bool;
      case Json::value_t::number_integer:
        return NodeType::Signed;
      case Json::value_t::number_unsigned:
        return NodeType::Unsigned;
      case Json::value_t::number_float:
        return NodeType::Float;
      case Json::value_t::string:
        return NodeType::String;
      case Json::value_t::object:
        return NodeType::Object;
      case Json::value_t::array:
        return NodeType::Array;
      case Json::value_t::binary:
        return NodeType::Binary;
      case Json::value_t::null:
      case Json::value_t::discarded:
        break;
    }
    return NodeType::Null;
  }
  [[nodiscard]] bool boolean() const { return json_->get<bool>(); }
  [[nodiscard]] std::int64_t signed_value() const { return json_->get<std::int64_t>(); }
  [[nodiscard]] std::uint64_t unsigned_value() const { return json_->get<std::uint64_t>(); }
  [[nodiscard]] double float_value() const { return json_->get<double>(); }
  // The view points into the Json's own string and is valid only while that value stays unchanged.
  [[nodiscard]] std::string_view string() const { return json_->get_ref<const Json::string_t&>(); }
  [[nodiscard]] std::size_t size() const { return json_->size(); }
  // key(i) and member(i) take the i-th entry in the object's iteration order; i must be below
  // size().
  [[nodiscard]] std::string_view key(std::size_t i) const { return object_at(i).first; }
  [[nodiscard]] ValueNode member(std::size_t i) const { return ValueNode(object_at(i).second); }
  // No bounds check is made: the node must be an array and i must be below size().
  [[nodiscard]] ValueNode element(std::size_t i) const { return ValueNode((*json_)[i]); }
  [[nodiscard]] const Json& json() const { return *json_; }

  // A parsed value is never read directly and carries no positions.
  [[nodiscard]] bool direct() const { return false; }
  // Returns itself, so a kept value reads the same as any other parsed value.
  [[nodiscard]] ValueNode kept(std::size_t /*at*/) const { return *this; }
  // All positions are zero, and error() below ignores them.
  [[nodiscard]] std::size_t end() const { return 0; }
  [[nodiscard]] std::size_t key_end(std::size_t /*i*/) const { return 0; }
  [[nodiscard]] std::size_t token_after(std::size_t /*offset*/) const { return 0; }
  [[nodiscard]] std::size_t open_end() const { return 0; }
  [[nodiscard]] JsonReadError error(std::string message, std::size_t /*position*/) const {
    return JsonReadError{std::move(message)};
  }

 private:
  [[nodiscard]] const Json::object_t::value_type& object_at(std::size_t i) const {
    // Advances the object's begin iterator by i, so the node must be an object.
    return *(json_->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
  }

  const Json* json_;
};

// --- Text ----------------------------------------------------------------------------------

// A value of the parsed text with its place in it. The text reader keeps a key given twice, so
// the interpreter reports a duplicate field where it meets it; an object is read by position.
// The text may hold a syntax fault: what lies before it is read as usual, and a problem the
// reader meets beyond it (in a container left open there) gives way to the fault, met first.
class TextNode : public ValueNode {
 public:
  // Marks a node that is read directly; any other kept_at_ value is the offset where its errors
  // are reported.
  static constexpr std::size_t kDirect = std::numeric_limits<std::size_t>::max();

  // The text as read, up to its fault if any.
  struct Source {
    std::string_view text;
    // Null when the whole text parsed; otherwise fault_at is the byte offset where the fault was
    // met.
    const JsonReadError* fault = nullptr;
    std::size_t fault_at = 0;
  };

  // Keeps pointers to span and source, which must outlive the node. kept_at defaults to kDirect,
  // so a root node is read directly.
  TextNode(const Json& json, const json_text::Span& span, const Source& source, std::size_t kept_at = kDirect)
      : ValueNode(json), span_(&span), source_(&source), kept_at_(kept_at) {}

  // Each child pairs the parsed child with the span child of the same index and inherits kept_at_,
  // so anything inside a kept value is also kept.
  [[nodiscard]] TextNode member(std::size_t i) const {
    return {ValueNode::member(i).json(), span_->children[i], *source_, kept_at_};
  }
  [[nodiscard]] TextNode element(std::size_t i) const {
    return {ValueNode::element(i).json(), span_->children[i], *source_, kept_at_};
  }

  [[nodiscard]] bool direct() const { return kept_at_ == kDirect; }
  // The same node read as a parsed value; its errors are reported at `at`, where reading stopped.
  [[nodiscard]] TextNode kept(std::size_t at) const { return {json(), *span_, *source_, at}; }
  // end() and key_end(i) are byte offsets into the text; end() can be json_text::kUnclosed for a
  // container the text leaves open.
  [[nodiscard]] std::size_t end() const { return span_->end; }
  [[nodiscard]] std::size_t key_end(std::size_t i) const { return span_->children[i].key_end; }
  [[nodiscard]] std::size_t open_end() const { return span_->open_end; }
  // Just after the first byte other than white space at or after `offset`.
  [[nodiscard]] std::size_t token_after(std::size_t offset) const {
    const auto text = source_->text;
    while (offset < text.size() &&
           (text[offset] == ' ' || text[offset] == '\t' || text[offset] == '\n' || text[offset] == '\r')) {
      ++offset;
    }
    // The result is capped at the text's size. E.g. in "{ }" with offset 1, the space is skipped,
    // '}' is found at 2, and 3 is returned.
    return std::min(offset + 1, text.size());
  }
  [[nodiscard]] JsonReadError error(std::string_view message, std::size_t position) const {
    // A kept node reports every error where its kind ended, not inside the value.
    const auto at = direct() ? position : kept_at_;
    // An error past the fault yields the fault itself, because the fault comes first in the text.
    // An error at fault_at or before keeps its own message.
    if (source_->fault && at > source_->fault_at) return *source_->fault;
    return JsonReadError{json_text::located(source_->text, message, at)};
  }

 private:
  const json_text::Span* span_;
  const Source* source_;
  std::size_t kept_at_;
};

// --- Messages ------------------------------------------------------------------------------

template <typename Node>
[[nodiscard]] std::string unexpected(const Node& node) {
  switch (node.type()) {
    case NodeType::Null:
      return "null";
    case NodeType::Bool:
      return fmt::format("boolean `{}`", node.boolean());
    case NodeType::Signed:
      return fmt::format("integer `{}`", node.signed_value());
    case NodeType::Unsigned:
      return fmt::format("integer `{}`", node.unsigned_value());
    case NodeType::Float:
      return fmt::format("floating point `{}`", debug_float(node.float_value()));
    case NodeType::String:
      return "string " + debug_quote_excerpt(node.string());
    case NodeType::Object:
      return "map";
    case NodeType::Array:
      return "sequence";
    case NodeType::Binary:
      break;
  }
  return "byte array";
}

// E.g. {"a", "b"} gives "one of `a`, `b`".
[[nodiscard]] std::string one_of(std::span<const std::string_view> names) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

[[nodiscard]] std::string invalid_type(const std::string& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
[[nodiscard]] std::string invalid_value(const std::string& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
[[nodiscard]] std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}
[[nodiscard]] std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

// --- The interpreter -----------------------------------------------------------------------

template <typename Node>
class Reader {
 public:
  // The entry point for both views: an object or an array is read as a setting form, and anything
  // else is reported at the node's end.
  static Result<Setting> setting(const Node& node) {
    switch (node.type()) {
      case NodeType::Object:
        return object_form(node);
      case NodeType::Array:
        return array_form(node);
      default:
        return fail(node, invalid_type(unexpected(node), kSettingExpected), node.end());
    }
  }

  // A name as a string, or an object whose single key is the name and whose value is null.
  template <NamedEnum E>
  static Result<E> enumeration(const Node& node) {
    if (node.type() == NodeType::String) return by_name<E>(node, node.string(), node.end());
    if (node.type() != NodeType::Object) {
      return fail(node, invalid_type(unexpected(node), "string or map"), node.end());
    }
    // A parsed value must hold exactly one key. A directly read object may hold more, and its
    // extra entries are reported below as a syntax error at the comma after the first entry.
    if (!node.direct() && node.size() != 1) {
      return fail(node, invalid_value("map", "map with a single key"), node.end());
    }
    // Read directly, the text itself must close after one entry.
    if (node.size() == 0) {
      return fail(node, "syntax error while parsing object key - unexpected '}'; expected string literal",
                  node.end() == json_text::kUnclosed ? node.end() : node.token_after(node.open_end()));
    }
    // The key is checked before its value, and an unknown name is reported at the key's end.
    auto value = by_name<E>(node, node.key(0), node.key_end(0));
    if (!value) return value;
    const auto unit = node.member(0);
    // The value under the name must be null.
    if (unit.type() != NodeType::Null) return fail(unit, invalid_type(unexpected(unit), "unit"), unit.end());
    // Reached only when the node is read directly, because a parsed value with more keys already
    // failed above.
    if (node.size() > 1) {
      return fail(node, "syntax error while parsing object - unexpected ','; expected '}'",
                  node.token_after(unit.end()));
    }
    return value;
  }

  static Result<Setting> value_for(SettingKey key, const Node& node) {
    // Each case builds the alternative that value_index_for gives its key, so the result of
    // Setting::make is dereferenced without a check. A read error passes through unchanged.
    const auto make = [&](auto value) -> Result<Setting> {
      if (!value) return std::unexpected(value.error());
      return *Setting::make(key, *value);
    };
    switch (key) {
      case SettingKey::ListeningMode:
        return make(enumeration<ListeningMode>(node));
      case SettingKey::Equalizer:
        return make(enumeration<EqualizerPreset>(node));
      case SettingKey::AncLevel:
      case SettingKey::AmbientVolume:
      case SettingKey::DetectConversationsDuration:
        return make(u8(node));
      case SettingKey::TouchHold:
        return make(touch_hold(node));
      case SettingKey::AmbientCustom:
        return make(ambient_custom(node));
      case SettingKey::TouchLock:
      case SettingKey::DetectConversations:
      case SettingKey::NoiseControlOneEarbud:
      case SettingKey::Sidetone:
      case SettingKey::AmbientDuringCalls:
      case SettingKey::SeamlessConnection:
        break;
    }
    // The on/off keys fall through to a bool read.
    return make(boolean(node));
  }

 private:
  // Goes through node.error, so a text node chooses the reported position and may substitute the
  // fault.
  static std::unexpected<JsonReadError> fail(const Node& node, std::string message, std::size_t position) {
    return std::unexpected(node.error(std::move(message), position));
  }

  template <NamedEnum E>
  static Result<E> by_name(const Node& node, std::string_view name, std::size_t position) {
    // On a miss, the message lists every wire name of E in order, after an excerpt of the name
    // that was given.
    if (const auto value = from_wire_name<E>(name)) return *value;
    return fail(node,
                fmt::format("unknown variant `{}`, expected {}", excerpt(name), one_of(wire_names<E>())),
                position);
  }

  // A number may arrive as Unsigned or Signed, and either is accepted from 0 to 255. E.g. 300 and
  // -1 are invalid values, while 2.5 or a string is an invalid type; all are reported at the
  // node's end.
  static Result<std::uint8_t> u8(const Node& node) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint8_t>::max();
    switch (node.type()) {
      case NodeType::Unsigned:
        if (node.unsigned_value() <= kMax) return static_cast<std::uint8_t>(node.unsigned_value());
        return fail(node, invalid_value(unexpected(node), "u8"), node.end());
      case NodeType::Signed:
        if (node.signed_value() >= 0 && static_cast<std::uint64_t>(node.signed_value()) <= kMax) {
          return static_cast<std::uint8_t>(node.signed_value());
        }
        return fail(node, invalid_value(unexpected(node), "u8"), node.end());
      default:
        return fail(node, invalid_type(unexpected(node), "u8"), node.end());
    }
  }

  static Result<bool> boolean(const Node& node) {
    if (node.type() == NodeType::Bool) return node.boolean();
    return fail(node, invalid_type(unexpected(node), "a boolean"), node.end());
  }

  // Reads a record given as an object (fields by name) or an array (fields in order).
  // `read_field(index, node, record)` reads one field and returns its error, if any.
  template <typename Record, std::size_t N, typename ReadField>
  static Result<Record> record(const Node& node, std::string_view name,
                               const std::array<std::string_view, N>& fields, ReadField read_field) {
    // Default-initialised; success needs all N fields read, so every field is overwritten first.
    Record record{};
    if (node.type() == NodeType::Object) {
      std::array<bool, N> seen{};
      for (std::size_t i = 0; i < node.size(); ++i) {
        // Keys that are not among fields are skipped, and a field given twice is reported at the
        // end of its second key.
        const auto it = std::find(fields.begin(), fields.end(), node.key(i));
        if (it == fields.end()) continue;
        const auto index = static_cast<std::size_t>(it - fields.begin());
        if (seen[index]) return fail(node, duplicate_field(fields[index]), node.key_end(i));
        // Fields are read as they are met, so a bad value is reported before a later duplicate or
        // missing field.
        if (auto error = read_field(index, node.member(i), record)) return std::unexpected(std::move(*error));
        seen[index] = true;
      }
      // Missing fields are reported at the object's end, the first one in fields order.
      for (std::size_t index = 0; index < N; ++index) {
        if (!seen[index]) return fail(node, missing_field(fields[index]), node.end());
      }
      return record;
    }
    if (node.type() == NodeType::Array) {
      for (std::size_t index = 0; index < N; ++index) {
        // Too few elements: index is the count found. E.g. TouchHoldPair given as [x] reads x,
        // then gives "invalid length 1, expected struct TouchHoldPair with 2 elements".
        if (index >= node.size()) {
          return fail(node, invalid_length(index, fmt::format("struct {} with {} elements", name, N)),
                      node.end());
        }
        if (auto error = read_field(index, node.element(index), record))
          return std::unexpected(std::move(*error));
      }
      // Extra elements are checked only after all N fields have been read.
      if (node.size() > N) return too_many_elements(node, N);
      return record;
    }
    return fail(node, invalid_type(unexpected(node), fmt::format("struct {}", name)), node.end());
  }

  static std::unexpected<JsonReadError> too_many_elements(const Node& node, std::size_t used) {
    // Read directly, the excess is reported as a syntax error just past the comma after the last
    // used element; used must be at least 1.
    if (node.direct()) {
      return fail(node, "syntax error while parsing array - unexpected ','; expected ']'",
                  node.token_after(node.element(used - 1).end()));
    }
    // A parsed or kept array reports its full length instead.
    return fail(node, invalid_length(node.size(), "fewer elements in array"), node.end());
  }

  template <typename T>
  static std::optional<JsonReadError> into(T& field, Result<T> value) {
    if (!value) return std::move(value.error());
    field = *value;
    return std::nullopt;
  }

  static Result<TouchHoldPair> touch_hold(const Node& node) {
    static constexpr std::array<std::string_view, 2> kFields{"left", "right"};
    return record<TouchHoldPair>(node, "TouchHoldPair", kFields,
                                 [](std::size_t index, const Node& field, TouchHoldPair& pair) {
                                   // Index 0 is left and index 1 is right, matching kFields.
                                   auto& target = index == 0 ? pair.left : pair.right;
                                   return into(target, enumeration<TouchAction>(field));
                                 });
  }

  static Result<AmbientCustom> ambient_custom(const Node& node) {
    static constexpr std::array<std::string_view, 4> kFields{"enabled", "left", "right", "tone"};
    return record<AmbientCustom>(node, "AmbientCustom", kFields,
                                 [](std::size_t index, const Node& field, AmbientCustom& custom) {
                                   switch (index) {
                                     case 0:
                                       return into(custom.enabled, boolean(field));
                                     case 1:
                                       return into(custom.left, u8(field));
                                     case 2:
                                       return into(custom.right, u8(field));
                                     // Index 3 is tone; record never passes an index above 3.
                                     default:
                                       return into(custom.tone, u8(field));
                                   }
                                 });
  }

  [[nodiscard]] static bool is_setting_field(std::string_view key) {
    return key == kSettingFields[0] || key == kSettingFields[1];
  }

  // {"kind": ..., "value": ...} in either order; other keys are skipped. A value that comes
  // before its kind is kept aside and read once the kind is known.
  static Result<Setting> object_form(const Node& node) {
    const std::size_t n = node.size();
    std::size_t i = 0;
    // Returns the index of the next kind or value key at or after from, or n if there is none.
    const auto next_field = [&](std::size_t from) {
      while (from < n && !is_setting_field(node.key(from))) ++from;
      return from;
    };
    i = next_field(0);
    // An object with neither key reports a missing kind.
    if (i == n) return fail(node, missing_field("kind"), node.end());

    std::optional<Result<Setting>> setting;
    if (node.key(i) == "kind") {
      const auto key = enumeration<SettingKey>(node.member(i));
      if (!key) return std::unexpected(key.error());
      i = next_field(i + 1);
      if (i == n) return fail(node, missing_field("value"), node.end());
      // A second kind before any value is a duplicate, reported at the end of its key.
      if (node.key(i) == "kind") return fail(node, duplicate_field("kind"), node.key_end(i));
      setting = value_for(*key, node.member(i));
    } else {
      // Here the value came first, so its index is remembered and it is read only once the kind is
      // known.
      const std::size_t value_at = i;
      i = next_field(i + 1);
      if (i == n) return fail(node, missing_field("kind"), node.end());
      // Two values before any kind are a duplicate value.
      if (node.key(i) == "value") return fail(node, duplicate_field("value"), node.key_end(i));
      const auto kind = node.member(i);
      const auto key = enumeration<SettingKey>(kind);
      if (!key) return std::unexpected(key.error());
      // kept(kind.end()) makes any error in the value report at the kind's end, where reading had
      // reached. E.g. for {"value": 300, "kind": K} with K a u8 key, the invalid value is placed
      // after K.
      setting = value_for(*key, node.member(value_at).kept(kind.end()));
    }
    // A value error returns before the remaining keys are scanned, so it wins over a later
    // duplicate key.
    if (!*setting) return *setting;
    // Any further kind or value key after the pair is a duplicate.
    for (++i; i < n; ++i) {
      if (is_setting_field(node.key(i))) return fail(node, duplicate_field(node.key(i)), node.key_end(i));
    }
    return *setting;
  }

  // ["kind", value]; here the kind must be a plain string.
  static Result<Setting> array_form(const Node& node) {
    // An empty array reports length 0.
    if (node.size() == 0) return fail(node, invalid_length(0, kSettingExpected), node.end());
    const auto kind = node.element(0);
    // Unlike enumeration, this does not accept the single-key object form of a name.
    if (kind.type() != NodeType::String) {
      return fail(kind, invalid_type(unexpected(kind), "variant identifier"), kind.end());
    }
    const auto key = by_name<SettingKey>(kind, kind.string(), kind.end());
    if (!key) return std::unexpected(key.error());
    // A lone kind reports length 1.
    if (node.size() == 1) return fail(node, invalid_length(1, kSettingExpected), node.end());
    auto setting = value_for(*key, node.element(1));
    if (!setting) return setting;
    // Elements past the second are checked only after the value has been read.
    if (node.size() > 2) return too_many_elements(node, 2);
    return setting;
  }
};

}  // namespace

// Parsed values carry no positions, so their errors hold only the message.
Result<Setting> setting_from_value(const Json& value) { return Reader<ValueNode>::setting(ValueNode(value)); }

// Reads as the text goes: a problem in the setting comes before a syntax fault after it.
Result<Setting> setting_from_json(std::string_view text) {
  // Parses as much of the text as it can, keeps duplicate keys, and returns the fault it met, if
  // any.
  const auto prefix = json_text::parse_prefix(text, json_text::DuplicateKeys::Keep);
  // With no document at all, the fault is the result.
  if (!prefix.document) return std::unexpected(*prefix.error);
  const TextNode::Source source{text, prefix.error ? &*prefix.error : nullptr, prefix.error_offset};
  // Reading stops at the first problem, and TextNode::error turns any problem beyond the fault
  // into the fault.
  auto setting = Reader<TextNode>::setting(TextNode(prefix.document->value, prefix.document->span, source));
  // A setting read in full is still refused when the text has a fault; the fault is returned
  // instead.
  if (setting && prefix.error) return std::unexpected(*prefix.error);
  return setting;
}

Result<SettingKey> setting_key_from_value(const Json& value) {
  // Accepts a name string, or a single-key object whose value is null.
  return Reader<ValueNode>::enumeration<SettingKey>(ValueNode(value));
}

Result<Setting> setting_value_for_key(SettingKey key, const Json& value) {
  // Reads only the value, for a key already known.
  return Reader<ValueNode>::value_for(key, ValueNode(value));
}

Result<ListeningMode> listening_mode_from_value(const Json& value) {
  return Reader<ValueNode>::enumeration<ListeningMode>(ValueNode(value));
}

}  // namespace buds_core
