/*
 * Turns the shim's JSON device list into AudioDevice values in two steps. parse_raw_devices checks
 * the text and each element field by field into RawDevice, and to_audio_device then derives the
 * capability flags, the transport and, for Bluetooth, an address. Each element may be an object
 * with named fields or a six-element array in field order. Any problem stops the whole parse with
 * one message in the "invalid type", "invalid value" or "missing field" style, where describe
 * renders the offending JSON value.
 */
#include "buds_audio/device_list.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace buds_audio::platform::macos {
namespace {

using Json = nlohmann::json;
using Result = std::expected<std::vector<RawDevice>, std::string>;

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // dump gives the string with its quotes and escapes, as in string "abc".
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::expected<std::string, std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  // The parser stores non-negative integers as unsigned, so a negative one lands in the next
  // branch: -1 gives "invalid value: integer `-1`, expected u32", and 4294967296 fails here with
  // the same form. A float such as 1.0 is a type error, not a value error.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    return static_cast<std::uint32_t>(number);
  }
  if (value.is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
  }
  return std::unexpected(invalid_type(value, "u32"));
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

constexpr std::array<std::string_view, 6> field_names{"uid",     "name",   "transport",
                                                      "outputs", "inputs", "running"};

// The six fields in order, each looked up by `field(i)`; null for a missing one.
template <class Lookup>
std::expected<RawDevice, std::string> read_fields(Lookup field) {
  RawDevice device;
  const Json* values[6];
  // Every field is looked up before any is type-checked, so a missing field is reported ahead of a
  // wrong type; types are then checked in field order and the first failure wins.
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    values[i] = field(i);
    if (values[i] == nullptr) return std::unexpected(fmt::format("missing field `{}`", field_names[i]));
  }
  auto uid = read_text(*values[0]);
  if (!uid) return std::unexpected(uid.error());
  auto name = read_text(*values[1]);
  if (!name) return std::unexpected(name.error());
  auto transport = read_text(*values[2]);
  if (!transport) return std::unexpected(transport.error());
  auto outputs = read_u32(*values[3]);
  if (!outputs) return std::unexpected(outputs.error());
  auto inputs = read_u32(*values[4]);
  if (!inputs) return std::unexpected(inputs.error());
  auto running = read_bool(*values[5]);
  if (!running) return std::unexpected(running.error());
  // The device is filled only after all six reads succeed.
  device.uid = std::move(*uid);
  device.name = std::move(*name);
  device.transport = std::move(*transport);
  device.outputs = *outputs;
  device.inputs = *inputs;
  device.running = *running;
  return device;
}

std::expected<RawDevice, std::string> read_device(const Json& value) {
  if (value.is_object()) {
    return read_fields([&](std::size_t i) -> const Json* {
      // Keys beyond the six are ignored.
      auto it = value.find(field_names[i]);
      return it == value.end() ? nullptr : &*it;
    });
  }
  if (value.is_array()) {
    // A five-element array, for example, gives "invalid length 5, expected struct RawDevice with 6
    // elements".
    if (value.size() != field_names.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct RawDevice with 6 elements", value.size()));
    }
    return read_fields([&](std::size_t i) -> const Json* { return &value[i]; });
  }
  return std::unexpected(invalid_type(value, "struct RawDevice"));
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: what" becomes
// "parse error: what at line 1 column 2".
std::string describe_parse_error(std::string_view what) {
  if (const auto bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != what.npos) {
    what.remove_prefix(bracket + 2);
  }
  const auto at = what.find(" at line ");
  const auto column = what.find(", column ", at);
  const auto colon = what.find(": ", column);
  if (at == what.npos || column == what.npos || colon == what.npos) return std::string(what);
  const std::string_view line_text = what.substr(at + 9, column - at - 9);
  const std::string_view column_text = what.substr(column + 9, colon - column - 9);
  return fmt::format("{}{} at line {} column {}", what.substr(0, at), what.substr(colon), line_text,
                     column_text);
}

}  // namespace

Result parse_raw_devices(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& error) {
    // Not only syntax: a number too large for a double is an out-of-range error.
    return std::unexpected(describe_parse_error(error.what()));
  }
  // The top level must be an array, and one bad element rejects the whole list.
  if (!document.is_array()) return std::unexpected(invalid_type(document, "a sequence"));
  std::vector<RawDevice> devices;
  devices.reserve(document.size());
  for (const Json& element : document) {
    auto device = read_device(element);
    if (!device) return std::unexpected(std::move(device.error()));
    devices.push_back(std::move(*device));
  }
  return devices;
}

AudioDevice to_audio_device(RawDevice raw) {
  AudioDevice device;
  // The address is read from the UID before the UID is moved out below; only devices whose
  // transport is "bluetooth" get one.
  if (raw.transport == "bluetooth") device.address = audio_device::address_from_text(raw.uid);
  device.uid = std::move(raw.uid);
  device.name = std::move(raw.name);
  // Any nonzero channel count means the device serves that direction.
  device.has_output = raw.outputs != 0;
  device.has_input = raw.inputs != 0;
  device.running = raw.running;
  device.transport = transport_from_wire_name(raw.transport);
  return device;
}

std::expected<std::vector<AudioDevice>, std::string> parse_device_list(std::string_view text) {
  auto raw = parse_raw_devices(text);
  if (!raw) return std::unexpected(std::move(raw.error()));
  std::vector<AudioDevice> devices;
  devices.reserve(raw->size());
  for (RawDevice& device : *raw) devices.push_back(to_audio_device(std::move(device)));
  return devices;
}

}  // namespace buds_audio::platform::macos
