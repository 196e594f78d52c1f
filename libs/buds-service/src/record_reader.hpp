#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "buds_core/debug_quote.hpp"
#include "buds_core/enum_names.hpp"
#include "buds_service/json_read.hpp"
#include "json_text.hpp"

// Reading records field by field from an object (keys in any order, unknown keys ignored) or an
// array of the values in declaration order, with the reader's messages.
namespace buds_service::json_text {

// Reads one field's value into the record; its error if the value is not accepted.
template <typename Record>
using FieldReader = std::optional<ReadError> (*)(const Node& value, Record& record);

template <typename Record>
struct Field {
  std::string_view key;
  FieldReader<Record> read;
  // Exempt from Required::keys: a missing key keeps the record's default.
  bool optional = false;
};

// What a record needs present.
struct Required {
  // Every key not marked optional must be present in the object form ("missing field `{}`").
  bool keys = false;
  // Every value must be present in the array form ("struct {} with {} elements").
  bool values = false;
};

// Reads the record into `record`, which starts with the defaults of whatever may be left out.
template <typename Record, std::size_t N>
Read<Record> read_record(const Node& node, std::string_view name, const std::array<Field<Record>, N>& fields,
                         Record record, Required required) {
  if (node.json().is_object()) {
    std::array<bool, N> seen{};
    for (std::size_t i = 0; i < node.size(); ++i) {
      const auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const Field<Record>& field) { return field.key == node.key(i); });
      if (it == fields.end()) continue;
      if (auto error = it->read(node.member(i), record)) return std::unexpected(std::move(*error));
      seen[static_cast<std::size_t>(it - fields.begin())] = true;
    }
    if (required.keys) {
      for (std::size_t index = 0; index < N; ++index) {
        if (!seen[index] && !fields[index].optional)
          return fail(node, json_read::missing_field(fields[index].key));
      }
    }
    return record;
  }
  if (node.json().is_array()) {
    for (std::size_t index = 0; index < N; ++index) {
      if (index >= node.size()) {
        if (!required.values) break;
        return fail(node,
                    json_read::invalid_length(index, fmt::format("struct {} with {} elements", name, N)));
      }
      if (auto error = fields[index].read(node.element(index), record))
        return std::unexpected(std::move(*error));
    }
    if (node.size() > N) return fail(node, json_read::invalid_length(node.size(), "fewer elements in array"));
    return record;
  }
  return fail(node, json_read::invalid_type(node.json(), fmt::format("struct {}", name)));
}

// Stores a read value in the record's member, or hands back the error placed at the value.
template <typename T>
std::optional<ReadError> store(const Node& node, std::expected<T, std::string> value, T& member) {
  if (!value) return ReadError{std::move(value.error()), node.end()};
  member = std::move(*value);
  return std::nullopt;
}

// "one of `a`, `b`, `c`"
template <buds_core::NamedEnum E>
std::string one_of() {
  std::string out = "one of ";
  const auto names = buds_core::wire_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// A name as a string, or an object whose single key is the name and whose value is null.
// `type_expected` names the expectation when the value is neither.
template <buds_core::NamedEnum E>
std::expected<E, std::string> read_enumeration(const Json& value, std::string_view type_expected) {
  const auto by_name = [](std::string_view name) -> std::expected<E, std::string> {
    if (const auto found = buds_core::from_wire_name<E>(name)) return *found;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected {}", buds_core::excerpt(name), one_of<E>()));
  };
  if (value.is_string()) return by_name(value.get_ref<const Json::string_t&>());
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, type_expected));
  if (value.size() != 1) return std::unexpected(json_read::invalid_value(value, "map with a single key"));
  const auto& [name, unit] = *value.get_ref<const Json::object_t&>().begin();
  auto found = by_name(name);
  if (!found) return found;
  if (!unit.is_null()) return std::unexpected(json_read::invalid_type(unit, "unit"));
  return found;
}

}  // namespace buds_service::json_text
