#include "simulator/install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <optional>
#include <string>
#include <utility>

#include "coupling.hpp"
#include "stand_in_specs.hpp"

namespace simulator {

namespace bt = buds_bluetooth::platform;
namespace audio = buds_audio::coreaudio;

namespace {

// Maps the world's transport kind to the audio platform's transport constant; Other, and any value
// outside the listed cases, falls through to 0.
audio::UInt32 transport_code(AudioTransportKind transport) {
  switch (transport) {
    case AudioTransportKind::Bluetooth:
      return audio::kAudioDeviceTransportTypeBluetooth;
    case AudioTransportKind::BuiltIn:
      return audio::kAudioDeviceTransportTypeBuiltIn;
    case AudioTransportKind::Usb:
      return audio::kAudioDeviceTransportTypeUSB;
    case AudioTransportKind::Display:
      return audio::kAudioDeviceTransportTypeDisplayPort;
    case AudioTransportKind::AirPlay:
      return audio::kAudioDeviceTransportTypeAirPlay;
    case AudioTransportKind::Virtual:
      return audio::kAudioDeviceTransportTypeVirtual;
    case AudioTransportKind::Other:
      break;
  }
  return 0;
}

}  // namespace

namespace detail {

// Copies the world's description field by field; object_id is always left empty, as the world has
// no field for it.
audio::control::DeviceSpec audio_device_spec(const AudioDeviceSpec& device) {
  return audio::control::DeviceSpec{.uid = device.uid,
                                    .name = device.name,
                                    .transport = transport_code(device.transport),
                                    .output_streams = device.outputs,
                                    .input_streams = device.inputs,
                                    .running = device.running,
                                    .object_id = std::nullopt};
}

// Takes the first BuiltIn device in world order with a nonzero stream count in the asked
// direction. With the built-in list of speaker (1 output, 0 inputs) then microphone (0 outputs, 1
// input), input=true skips the speaker and returns the microphone's uid. Returns nullopt when no
// device qualifies, and the coupling then moves no default in that direction.
std::optional<std::string> built_in(const World& world, bool input) {
  const auto it = std::find_if(world.audio_devices.begin(), world.audio_devices.end(), [&](const auto& d) {
    return d.transport == AudioTransportKind::BuiltIn && (input ? d.inputs : d.outputs) > 0;
  });
  if (it == world.audio_devices.end()) return std::nullopt;
  return it->uid;
}

// A link counts as up only if the device is marked connected and the adapter is both authorised
// and powered, so an unauthorised or unpowered adapter pairs every device as disconnected.
bool link_up(const World& world, const PairedDeviceSpec& device) {
  return device.connected && world.adapter.authorised && world.adapter.powered;
}

bt::DeviceSpec device_spec(const PairedDeviceSpec& device, bool connected, const SimulatedEarbuds* earbuds) {
  // With simulated earbuds behind the device, their own spec (services and page answer) is used
  // and the world's uuids list is ignored; only the under-report flag comes from the paired-device
  // entry.
  if (earbuds) {
    auto spec = earbuds->device_spec(connected);
    spec.behaviour.under_reports_link = device.link_under_reported;
    return spec;
  }
  bt::DeviceSpec spec;
  spec.address = device.address;
  spec.name = device.name;
  spec.connected = connected;
  spec.behaviour.under_reports_link = device.link_under_reported;
  // Each uuid text that parses becomes one service record whose class id list holds just that
  // uuid; texts that fail to parse are skipped without an error.
  for (const auto& text : device.uuids) {
    const auto uuid = bt::SdpUuid::parse(text);
    if (!uuid) continue;
    bt::ServiceRecord record;
    record.attributes.emplace(bt::ServiceRecord::service_class_id_list,
                              bt::DataElement::make_sequence({bt::DataElement::make_uuid(*uuid)}));
    spec.services.push_back(std::move(record));
  }
  return spec;
}

// Returns null when the device has no earbuds config. The config is copied and its name and
// address are overwritten with the paired device's, so the Bluetooth peer and the pairing agree.
std::shared_ptr<SimulatedEarbuds> make_earbuds(const PairedDeviceSpec& device) {
  if (!device.earbuds) return nullptr;
  auto config = *device.earbuds;
  config.name = device.name;
  config.address = device.address;
  return SimulatedEarbuds::create(std::move(config));
}

}  // namespace detail

Coupling::Coupling(std::vector<Earbuds> earbuds, std::optional<std::string> output,
                   std::optional<std::string> input)
    : earbuds_(std::move(earbuds)), built_in_output_(std::move(output)), built_in_input_(std::move(input)) {}

void Coupling::link_changed(const std::string& address, bool up) const {
  if (!active_.load()) return;
  std::optional<Earbuds> earbuds;
  {
    const std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(earbuds_.begin(), earbuds_.end(), [&](const auto& e) { return e.address == address; });
    if (it != earbuds_.end()) earbuds = *it;
  }
  if (!earbuds) return;
  if (up) {
    add(*earbuds);
  } else {
    remove(*earbuds);
  }
}

// Static, so install_world can add audio devices for links already up before any Coupling exists.
void Coupling::add(const Earbuds& earbuds) {
  // A second report of the same link finds the device there already.
  (void)audio::control::add_device(audio::control::bluetooth_audio_device(earbuds.address, earbuds.name));
}

// The fallbacks are copied under the lock. Then, for output and then input, a default that points
// at these earbuds is moved to the built-in fallback before the device is removed, so no default
// is left naming a device that is gone. A direction with no fallback keeps its default as it was.
void Coupling::remove(const Earbuds& earbuds) const {
  std::optional<std::string> output;
  std::optional<std::string> input;
  {
    const std::lock_guard lock(mutex_);
    output = built_in_output_;
    input = built_in_input_;
  }
  for (const bool is_input : {false, true}) {
    const auto& fallback = is_input ? input : output;
    if (fallback && audio::control::default_device_uid(is_input) == earbuds.uid) {
      audio::control::set_default_device(is_input, *fallback);
    }
  }
  audio::control::remove_device(earbuds.uid);
}

// Replaces any entry with the same address, so following twice keeps one entry, which holds the
// newer name and uid.
void Coupling::follow(Earbuds earbuds) {
  const std::lock_guard lock(mutex_);
  std::erase_if(earbuds_, [&](const auto& e) { return e.address == earbuds.address; });
  earbuds_.push_back(std::move(earbuds));
}

// Forgetting an address that is not followed does nothing.
void Coupling::forget(const std::string& address) {
  const std::lock_guard lock(mutex_);
  std::erase_if(earbuds_, [&](const auto& e) { return e.address == address; });
}

// Only later removals see the new values; a removal already under way uses the copies it took
// under the lock.
void Coupling::set_fallbacks(std::optional<std::string> output, std::optional<std::string> input) {
  const std::lock_guard lock(mutex_);
  built_in_output_ = std::move(output);
  built_in_input_ = std::move(input);
}

InstalledWorld::InstalledWorld(World world, std::vector<std::shared_ptr<SimulatedEarbuds>> earbuds,
                               std::shared_ptr<Coupling> coupling, std::uint64_t observer)
    : world_(std::move(world)),
      earbuds_(std::move(earbuds)),
      coupling_(std::move(coupling)),
      observer_(observer) {}

InstalledWorld::~InstalledWorld() {
  // A link change already under way may still call the observer; the flag makes it do nothing.
  coupling_->stop();
  // Each earbuds' peer registration is cleared by its own address.
  auto& stack = bt::stack();
  stack.remove_link_observer(observer_);
  for (const auto& earbuds : earbuds_) stack.set_peer(earbuds->address(), nullptr);
}

// Both sides are normalised, so any spelling that normalise maps to the same address finds the
// earbuds; returns null when none match.
std::shared_ptr<SimulatedEarbuds> InstalledWorld::earbuds(std::string_view address) const {
  const auto wanted = bt::Stack::normalise(address);
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(earbuds_.begin(), earbuds_.end(),
                               [&](const auto& e) { return bt::Stack::normalise(e->address()) == wanted; });
  return it == earbuds_.end() ? nullptr : *it;
}

// Changes only the live stack behaviour and does nothing when the stack has no behaviour for the
// address; the world_ copy keeps its original flag.
void InstalledWorld::set_link_under_reported(std::string_view address, bool under_reported) {
  auto& stack = bt::stack();
  if (auto behaviour = stack.behaviour(address)) {
    behaviour->under_reports_link = under_reported;
    stack.set_behaviour(address, *behaviour);
  }
}

std::expected<std::unique_ptr<InstalledWorld>, WorldError> install_world(const World& world) {
  auto& stack = bt::stack();
  stack.reset();
  audio::control::reset();

  stack.set_authorization(world.adapter.authorised ? bt::Authorization::allowed_always
                                                   : bt::Authorization::denied);
  // Unauthorised takes precedence: power is switched off only for an authorised adapter.
  if (!world.adapter.authorised) {
    stack.set_manager_state(bt::ManagerState::unauthorized);
  } else if (!world.adapter.powered) {
    stack.set_powered(false);
  }
  stack.set_paired_queries_answered(world.adapter.paired_queries_answered);

  std::vector<std::shared_ptr<SimulatedEarbuds>> earbuds;
  std::vector<Coupling::Earbuds> coupled;
  for (const auto& device : world.paired_devices) {
    auto buds = detail::make_earbuds(device);
    // The earbuds are there before their link can come up.
    if (buds) stack.set_peer(buds->address(), buds);
    // The pairing's connected flag comes from link_up, so a device marked connected in an
    // unpowered world is paired as disconnected.
    stack.pair(detail::device_spec(device, detail::link_up(world, device), buds.get()));
    if (!buds) continue;
    // The address is normalised before being followed, and the audio uid is derived from the
    // normalised address, so the coupling and the initial adds below use the same uid.
    const auto address = bt::Stack::normalise(device.address);
    coupled.push_back({address, device.name, earbuds_audio_uid(address)});
    earbuds.push_back(std::move(buds));
  }

  for (const auto& device : world.audio_devices) {
    auto added = audio::control::add_device(detail::audio_device_spec(device));
    if (!added)
      return std::unexpected(WorldError{fmt::format("audio device `{}`: {}", device.uid, added.error())});
  }
  // Earbuds whose link is up from the start have their audio device from the start.
  for (const auto& device : world.paired_devices) {
    if (device.earbuds && detail::link_up(world, device)) {
      const auto address = bt::Stack::normalise(device.address);
      Coupling::add({address, device.name, earbuds_audio_uid(address)});
    }
  }
  // Defaults are applied after every device exists, earbud audio devices included, so a default
  // may name the earbuds' uid.
  if (world.default_output) audio::control::set_default_device(false, *world.default_output);
  if (world.default_input) audio::control::set_default_device(true, *world.default_input);

  // The coupling starts with the earbuds collected above, and with the first built-in output and
  // input as fallbacks.
  auto coupling = std::make_shared<Coupling>(std::move(coupled), detail::built_in(world, false),
                                             detail::built_in(world, true));
  // The observer holds its own share of the coupling, so the coupling stays alive as long as the
  // stack keeps the observer; the destructor's stop then makes it do nothing.
  const auto observer = stack.add_link_observer(
      [coupling](const std::string& address, bool up) { coupling->link_changed(address, up); });
  return std::make_unique<InstalledWorld>(world, std::move(earbuds), std::move(coupling), observer);
}

}  // namespace simulator
