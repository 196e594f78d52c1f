/*
 * Reads a world file's JSON into a World, strictly: duplicate keys, unknown keys, wrong types and
 * out-of-range values are all errors that name the path of the offending key. ObjectReader wraps
 * one object and shares one error slot with every nested reader. Once that slot is set, all later
 * reads do nothing, so the first error wins and is checked once at the end. parse_world reads the
 * adapter, then paired devices, then audio devices, then defaults, because the defaults are
 * checked against the rest. load_world adds the file read and a size limit.
 */
#include <fmt/format.h>

#include <algorithm>
#include <buds_bluetooth/platform/sdp.hpp>
#include <buds_core/debug_quote.hpp>
#include <buds_core/enum_names.hpp>
#include <buds_core/json.hpp>
#include <buds_core/json_text.hpp>
#include <buds_core/setting.hpp>
#include <buds_core/types.hpp>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <runtime/read_file.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "simulator/earbuds_protocol.hpp"
#include "simulator/reports.hpp"
#include "simulator/world.hpp"

namespace simulator {

namespace {

using buds_core::excerpt;
using buds_core::Json;

// A world file is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxWorldFileSize = 1 << 20;

template <typename E>
struct EnumTable {
  // The enum's value is the index of its name in this list (see enumeration), so the list order
  // must match the enum.
  static constexpr std::span<const std::string_view> names() { return buds_core::wire_names<E>(); }
};

template <>
struct EnumTable<AudioTransportKind> {
  // Audio transports use their own name list instead of the shared one.
  static constexpr std::span<const std::string_view> names() { return audio_transport_wire_names; }
};

// Backticks each name and joins them with ", ": {"x","y"} gives "`x`, `y`".
std::string join_names(std::span<const std::string_view> names) {
  std::string out;
  for (const auto name : names) out += fmt::format("{}`{}`", out.empty() ? "" : ", ", name);
  return out;
}

// Reads the keys of one JSON object. The first error met is kept in the shared slot and makes
// every later read a no-op, so a run of reads is checked once at the end.
class ObjectReader {
 public:
  // A value that is not an object fails at once, unless an earlier error is already set.
  ObjectReader(const Json& object, std::string path, std::optional<std::string>& error)
      : object_(object), path_(std::move(path)), error_(error) {
    if (!error_ && !object_.is_object())
      fail_here(fmt::format("expected an object, found {}", object_.type_name()));
  }

  [[nodiscard]] bool ok() const { return !error_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // At the root the key stands alone; otherwise it is joined with a dot, as in "adapter.powered".
  [[nodiscard]] std::string key_path(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
  }

  // Keeps only the first error; later failures are dropped.
  void fail(std::string_view key, std::string message) {
    if (!error_) error_ = fmt::format("{}: {}", key_path(key), message);
  }

  // The value under the key, or null when the key is absent or an error was met already.
  const Json* find(std::string_view key) {
    // The key is recorded as seen even when it is absent, so finish never reports a key that was
    // looked for.
    if (error_ || !object_.is_object()) return nullptr;
    seen_.emplace(key);
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  const Json* require(std::string_view key) {
    const auto* value = find(key);
    if (!value && !error_) fail_here(fmt::format("required key `{}` is missing", key));
    return value;
  }

  void boolean(std::string_view key, bool& out) {
    const auto* value = find(key);
    if (!value) return;
    if (!value->is_boolean())
      return fail(key, fmt::format("expected true or false, found {}", value->type_name()));
    out = value->get<bool>();
  }

  template <std::integral T>
  void integer(std::string_view key, T& out, std::int64_t min, std::int64_t max) {
    const auto* value = find(key);
    if (!value) return;
    const auto expected = fmt::format("expected an integer from {} to {}", min, max);
    if (!value->is_number_integer())
      return fail(key, fmt::format("{}, found {}", expected, value->type_name()));
    if (value->is_number_unsigned()) {
      const auto v = value->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(v) < min) {
        return fail(key, fmt::format("{}, found {}", expected, v));
      }
      out = static_cast<T>(v);
      return;
    }
    const auto v = value->get<std::int64_t>();
    if (v < min || v > max) return fail(key, fmt::format("{}, found {}", expected, v));
    out = static_cast<T>(v);
  }

  // A required key that is missing fails through require; an absent optional key leaves `out` as
  // it was.
  void text(std::string_view key, std::string& out, bool required = false) {
    const auto* value = required ? require(key) : find(key);
    if (!value) return;
    if (!value->is_string()) return fail(key, fmt::format("expected a string, found {}", value->type_name()));
    out = value->get<std::string>();
  }

  // A string, or null for none.
  void optional_text(std::string_view key, std::optional<std::string>& out) {
    const auto* value = find(key);
    if (!value) return;
    // An explicit null clears any value set earlier, unlike an absent key.
    if (value->is_null()) {
      out.reset();
      return;
    }
    if (!value->is_string())
      return fail(key, fmt::format("expected a string or null, found {}", value->type_name()));
    out = value->get<std::string>();
  }

  template <typename E>
  void enumeration(std::string_view key, E& out, bool required = false) {
    const auto* value = required ? require(key) : find(key);
    if (!value) return;
    const auto names = EnumTable<E>::names();
    if (!value->is_string()) {
      return fail(key, fmt::format("expected one of {}, found {}", join_names(names), value->type_name()));
    }
    const auto& name = value->get_ref<const std::string&>();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
      return fail(key,
                  fmt::format("unknown value `{}`, expected one of {}", excerpt(name), join_names(names)));
    out = static_cast<E>(it - names.begin());
  }

  // Reads a nested object with `read(ObjectReader&)`; unknown keys in it are errors.
  template <typename Read>
  void object(std::string_view key, Read&& read) {
    // An absent key leaves every default in place. The nested reader extends the path, shares the
    // error slot, and checks for unknown keys inside once read returns.
    const auto* value = find(key);
    if (!value) return;
    ObjectReader nested(*value, key_path(key), error_);
    read(nested);
    nested.finish();
  }

  // Calls `read(element, path)` for each element of an array.
  template <typename Read>
  void array(std::string_view key, Read&& read) {
    // Elements are read in order, with paths such as "pairedDevices[2]", and reading stops at the
    // first error. Element types are left to `read`.
    const auto* value = find(key);
    if (!value) return;
    if (!value->is_array()) return fail(key, fmt::format("expected an array, found {}", value->type_name()));
    for (std::size_t i = 0; i < value->size() && !error_; ++i)
      read((*value)[i], fmt::format("{}[{}]", key_path(key), i));
  }

  // Refuses the keys no read asked for: a misspelt key would otherwise be silently ignored.
  void finish() {
    // Runs only when nothing has failed yet, and reports the first unseen key in the object's own
    // iteration order.
    if (error_ || !object_.is_object()) return;
    for (const auto& [key, value] : object_.items()) {
      if (!seen_.contains(key)) return fail_here(fmt::format("unknown key `{}`", excerpt(key)));
    }
  }

 private:
  // For errors about the object itself: prefixed with its path, or bare at the root.
  void fail_here(std::string message) {
    if (!error_) error_ = path_.empty() ? std::move(message) : fmt::format("{}: {}", path_, message);
  }

  const Json& object_;
  const std::string path_;
  std::optional<std::string>& error_;
  // The transparent comparator lets string_view keys be stored and looked up without building a
  // string first.
  std::set<std::string, std::less<>> seen_;
};

// "AA:BB:CC:DD:EE:FF" from six hex pairs joined by ":" or "-", in either case.
std::optional<std::string> normalised_address(std::string_view text) {
  // 17 is six pairs plus five separators. Positions 2, 5, 8, 11 and 14 (i % 3 == 2) must hold ':'
  // or '-', and all become ':'. Lowercase hex is raised, so "aa-bb-cc-dd-ee-ff" gives
  // "AA:BB:CC:DD:EE:FF".
  if (text.size() != 17) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& c = out[i];
    if (i % 3 == 2) {
      if (c != ':' && c != '-') return std::nullopt;
      c = ':';
      continue;
    }
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return out;
}

// The version check runs only when a string was read; null or absent leaves no version.
void read_firmware_text(ObjectReader& in, std::string_view key, std::optional<std::string>& out) {
  in.optional_text(key, out);
  if (in.ok() && out && !is_firmware_version(*out)) {
    in.fail(key, fmt::format("`{}` is not a firmware version such as R630XXU0AYE1", excerpt(*out)));
  }
}

// An absent key keeps the value already in `s`, so a partial settings object edits only what it
// names.
void read_settings(ObjectReader& in, EarbudsSettings& s) {
  // kByte is 255, the largest value of one byte.
  constexpr std::int64_t kByte = std::numeric_limits<std::uint8_t>::max();
  in.enumeration("listeningMode", s.listeningMode);
  in.integer("ancLevel", s.ancLevel, 0, kByte);
  in.integer("ambientVolume", s.ambientVolume, 0, kByte);
  in.enumeration("equalizer", s.equalizer);
  in.boolean("touchLocked", s.touchLocked);
  in.object("touchGestures", [&](ObjectReader& g) {
    g.boolean("tap", s.touchGestures.tap);
    g.boolean("doubleTap", s.touchGestures.doubleTap);
    g.boolean("tripleTap", s.touchGestures.tripleTap);
    g.boolean("touchAndHold", s.touchGestures.touchAndHold);
    g.boolean("doubleTapCall", s.touchGestures.doubleTapCall);
    g.boolean("touchAndHoldCall", s.touchGestures.touchAndHoldCall);
  });
  in.object("touchHold", [&](ObjectReader& h) {
    h.enumeration("left", s.touchHold.left);
    h.enumeration("right", s.touchHold.right);
  });
  in.boolean("detectConversations", s.detectConversations);
  // Only 0, 1 and 2 are accepted.
  in.integer("detectConversationsDuration", s.detectConversationsDuration, 0, 2);
  in.boolean("noiseControlOneEarbud", s.noiseControlOneEarbud);
  in.object("ambientCustom", [&](ObjectReader& a) {
    a.boolean("enabled", s.ambientCustom.enabled);
    // The two levels share one byte of the report.
    a.integer("left", s.ambientCustom.left, 0, 15);
    a.integer("right", s.ambientCustom.right, 0, 15);
    a.integer("tone", s.ambientCustom.tone, 0, kByte);
  });
  in.boolean("sidetone", s.sidetone);
  in.boolean("ambientDuringCalls", s.ambientDuringCalls);
  in.boolean("seamlessConnection", s.seamlessConnection);
}

// {"<setting kind>": value, ...}, each a value the model takes.
void read_applies_instead(ObjectReader& in, EarbudsConfig& e) {
  // Built only to ask whether the configured model accepts a value, which is why read_earbuds
  // reads the model before this.
  const EarbudsProtocol earbuds(e.model, {}, false);
  const auto kinds = buds_core::wire_names<buds_core::SettingKey>();
  // Keys are looked up by each kind's wire name, and the index is cast to SettingKey, so that name
  // list must follow the enum order. Settings are stored in that order, not in file order. A key
  // matching no kind is never looked up, so finish rejects it.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto* value = in.find(kinds[i]);
    if (!value) continue;
    const auto setting = buds_core::setting_value_for_key(static_cast<buds_core::SettingKey>(i), *value);
    if (!setting) return in.fail(kinds[i], setting.error().message);
    if (!earbuds.accepts(*setting))
      return in.fail(kinds[i], fmt::format("{} earbuds do not take this value", wire_name(e.model)));
    e.applies_instead.push_back(*setting);
  }
}

void read_earbuds(ObjectReader& in, EarbudsConfig& e) {
  // Required, and read first, because appliesInstead is checked against it.
  in.enumeration("model", e.model, true);
  // RFCOMM channel numbers run from 1 to 30.
  in.integer("channel", e.channel, 1, 30);
  in.boolean("answers", e.answers);
  in.boolean("announcesStatus", e.announces_status);
  auto& st = e.state;
  in.object("battery", [&](ObjectReader& b) {
    b.integer("left", st.battery.left, 0, 100);
    b.integer("right", st.battery.right, 0, 100);
    b.integer("case", st.battery.case_, 0, 100);
  });
  in.object("placement", [&](ObjectReader& p) {
    p.enumeration("left", st.placement.left);
    p.enumeration("right", st.placement.right);
  });
  in.object("charging", [&](ObjectReader& c) {
    c.boolean("left", st.charging.left);
    c.boolean("right", st.charging.right);
    c.boolean("case", st.charging.case_);
  });
  in.object("firmware", [&](ObjectReader& f) {
    read_firmware_text(f, "left", st.firmware.left);
    read_firmware_text(f, "right", st.firmware.right);
  });
  in.object("settings", [&](ObjectReader& s) { read_settings(s, st.settings); });
  in.boolean("silent", e.silent);
  in.boolean("controlUuidOnly", e.control_uuid_only);
  // Only a present, valid code sets device_code; absent leaves the model's own. find also marks
  // the key as seen.
  if (in.find("deviceCode")) {
    std::uint16_t code = 0;
    in.integer("deviceCode", code, 0, std::numeric_limits<std::uint16_t>::max());
    if (in.ok()) e.device_code = code;
  }
  in.object("appliesInstead", [&](ObjectReader& a) { read_applies_instead(a, e); });
}

// Duplicates are judged on the normalised form, so the same address written once with ':' and once
// with '-' in lower case is refused. The device joins the world only if nothing failed.
void read_paired_device(const Json& value, const std::string& path, std::optional<std::string>& error,
                        std::set<std::string>& addresses, World& world) {
  ObjectReader in(value, path, error);
  PairedDeviceSpec device;
  in.text("address", device.address, true);
  if (in.ok()) {
    const auto address = normalised_address(device.address);
    if (!address) {
      in.fail("address", fmt::format("`{}` is not a Bluetooth address such as AC:80:0A:5E:3F:9B",
                                     excerpt(device.address)));
    } else if (!addresses.insert(*address).second) {
      in.fail("address", fmt::format("`{}` is paired twice", device.address));
    } else {
      device.address = *address;
    }
  }
  in.text("name", device.name, true);
  in.boolean("connected", device.connected);
  in.boolean("linkUnderReported", device.link_under_reported);
  in.integer("channelCloses", device.channel_closes, 0, std::numeric_limits<std::uint32_t>::max());
  in.array("uuids", [&](const Json& uuid, const std::string& uuid_path) {
    // Elements are strings, not objects, so the error goes straight into the shared slot, and only
    // when it is still empty.
    if (!uuid.is_string() || !buds_bluetooth::platform::SdpUuid::parse(uuid.get<std::string>())) {
      if (!error) error = fmt::format("{}: expected a UUID such as {}", uuid_path, kControlServiceUuid);
      return;
    }
    device.uuids.push_back(uuid.get<std::string>());
  });
  // UUIDs are read earlier, so this check sees them. Name and address, the latter normalised, are
  // copied into the earbuds config after it is read.
  if (in.find("earbuds")) {
    if (!device.uuids.empty()) in.fail("uuids", "earbuds publish their own service UUIDs");
    EarbudsConfig earbuds;
    in.object("earbuds", [&](ObjectReader& e) { read_earbuds(e, earbuds); });
    earbuds.name = device.name;
    earbuds.address = device.address;
    device.earbuds = std::move(earbuds);
  }
  in.finish();
  if (in.ok()) world.paired_devices.push_back(std::move(device));
}

void read_audio_device(const Json& value, const std::string& path, std::optional<std::string>& error,
                       std::vector<AudioDeviceSpec>& devices) {
  // The uid must be non-empty and unique among the devices read so far in this array.
  ObjectReader in(value, path, error);
  AudioDeviceSpec device;
  in.text("uid", device.uid, true);
  if (in.ok() && device.uid.empty()) in.fail("uid", "must not be empty");
  if (in.ok() &&
      std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == device.uid; })) {
    in.fail("uid", fmt::format("`{}` is used twice", excerpt(device.uid)));
  }
  in.text("name", device.name, true);
  in.enumeration("transport", device.transport, true);
  // Stream counts run from 0 to 64 inclusive.
  constexpr std::int64_t kMaxStreams = 64;
  in.integer("outputs", device.outputs, 0, kMaxStreams);
  in.integer("inputs", device.inputs, 0, kMaxStreams);
  in.boolean("running", device.running);
  in.finish();
  if (in.ok()) devices.push_back(std::move(device));
}

// Whether `uid` is the audio device of earbuds whose link is up in the world.
bool is_linked_earbuds_audio(const World& world, std::string_view uid) {
  // Needs the adapter both powered and authorised, and earbuds marked connected. Addresses are
  // compared as already normalised by read_paired_device.
  if (!world.adapter.powered || !world.adapter.authorised) return false;
  return std::any_of(world.paired_devices.begin(), world.paired_devices.end(), [&](const auto& device) {
    return device.earbuds && device.connected && earbuds_audio_uid(device.address) == uid;
  });
}

// The default in one direction: absent picks the first device with streams that way, null none.
void read_default(ObjectReader& in, std::string_view key, bool input, const World& world,
                  std::optional<std::string>& out) {
  // Example: defaultInput names a listed device with 0 inputs, so it fails. With the key absent
  // and no device having inputs, the default stays none.
  const auto& devices = world.audio_devices;
  const auto has_streams = [input](const AudioDeviceSpec& d) { return (input ? d.inputs : d.outputs) > 0; };
  if (!in.find(key)) {
    const auto it = std::find_if(devices.begin(), devices.end(), has_streams);
    if (in.ok() && it != devices.end()) out = it->uid;
    return;
  }
  in.optional_text(key, out);
  if (!in.ok() || !out) return;
  const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == *out; });
  // The audio device of linked earbuds is not listed, yet is accepted as a default.
  if (it == devices.end() && is_linked_earbuds_audio(world, *out)) return;
  if (it == devices.end() || !has_streams(*it)) {
    in.fail(key, fmt::format("no audio device `{}` with {}", excerpt(*out), input ? "inputs" : "outputs"));
  }
}

// A listed audio device may not take the uid that earbuds' audio uses. The first clash found is
// reported.
std::optional<std::string> check_audio_uids(const World& world) {
  for (const auto& device : world.paired_devices) {
    if (!device.earbuds) continue;
    const auto uid = earbuds_audio_uid(device.address);
    for (std::size_t i = 0; i < world.audio_devices.size(); ++i) {
      if (world.audio_devices[i].uid == uid) {
        return fmt::format("audioDevices[{}].uid: `{}` is the audio device of the earbuds {}", i, uid,
                           device.address);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<World, WorldError> parse_world(std::string_view text) {
  // Strict: a key given twice would otherwise be read silently as its last value.
  const auto document = buds_core::json_text::parse(text, buds_core::json_text::DuplicateKeys::Reject);
  if (!document)
    return std::unexpected(WorldError{fmt::format("not valid JSON: {}", document.error().message)});

  std::optional<std::string> error;
  World world;
  ObjectReader in(document->value, "", error);
  // The adapter comes first: read_default's check for linked earbuds looks at its power and
  // authorisation.
  in.object("adapter", [&](ObjectReader& a) {
    a.boolean("powered", world.adapter.powered);
    a.boolean("authorised", world.adapter.authorised);
    // Absent means no limit; a present value is stored even when it failed, since the error
    // already fails the whole parse.
    if (a.find("pairedQueriesAnswered")) {
      std::uint32_t answered = 0;
      a.integer("pairedQueriesAnswered", answered, 0, std::numeric_limits<std::uint32_t>::max());
      world.adapter.paired_queries_answered = answered;
    }
  });
  std::set<std::string> addresses;
  in.array("pairedDevices", [&](const Json& value, const std::string& path) {
    read_paired_device(value, path, error, addresses, world);
  });
  // Absent gives the built-in devices; an explicit empty array gives none. find marks the key as
  // seen for finish.
  if (in.find("audioDevices")) {
    in.array("audioDevices", [&](const Json& value, const std::string& path) {
      read_audio_device(value, path, error, world.audio_devices);
    });
  } else {
    world.audio_devices = built_in_audio_devices();
  }
  // Defaults are read last, since they are checked against the audio devices and paired earbuds
  // read above.
  read_default(in, "defaultOutput", false, world, world.default_output);
  read_default(in, "defaultInput", true, world, world.default_input);
  in.finish();
  // The cross-check runs only when everything else succeeded, so it never replaces an earlier
  // error.
  if (!error) error = check_audio_uids(world);
  if (error) return std::unexpected(WorldError{std::move(*error)});
  return world;
}

std::expected<World, WorldError> load_world(const std::filesystem::path& path) {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(WorldError{fmt::format("world file {}: {}", path.string(), what)});
  };
  // Files larger than kMaxWorldFileSize fail before any parsing.
  const auto text = runtime::read_regular_file(path, kMaxWorldFileSize);
  if (!text) {
    const auto& error = text.error();
    if (error.kind == runtime::ReadFileError::Kind::TooLarge)
      return fail(fmt::format("more than {} bytes is more than a world file can hold", kMaxWorldFileSize));
    // A system error code's message is preferred over the reader's own text.
    return fail(fmt::format("cannot read it: {}", error.code ? error.code.message() : error.message));
  }
  auto world = parse_world(*text);
  // Every failure, including a parse error, is prefixed with the file's path.
  if (!world) return fail(world.error().message);
  return world;
}

}  // namespace simulator
