#include "simulator/simulated_earbuds.hpp"

#include <algorithm>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/models.hpp>
#include <utility>

#include "simulator/reports.hpp"

namespace simulator {

namespace bt = buds_bluetooth::platform;
using buds_core::Frame;

namespace {

// Where an A2DP sink publishes itself; earbuds list it beside their own services.
constexpr std::uint16_t kAudioSinkUuid = 0x110B;

}  // namespace

// Made shared, so the stack's peer slot and the installed world can hold the same instance.
std::shared_ptr<SimulatedEarbuds> SimulatedEarbuds::create(EarbudsConfig config) {
  return std::make_shared<SimulatedEarbuds>(std::move(config));
}

// legacy_ is fixed from the model here and chooses the framing for every decoder and every encoded
// frame. The device code and applies-instead list are handed to the protocol so its frames match
// the config.
SimulatedEarbuds::SimulatedEarbuds(EarbudsConfig config)
    : config_(std::move(config)),
      legacy_(buds_core::uses_legacy_framing(config_.model)),
      protocol_(config_.model, config_.state, config_.announces_status) {
  protocol_.set_device_code(config_.device_code);
  protocol_.set_applies_instead(config_.applies_instead);
}

bool SimulatedEarbuds::answers() const {
  const std::lock_guard lock(mutex_);
  return config_.answers;
}

bool SimulatedEarbuds::silent() const {
  const std::lock_guard lock(mutex_);
  return config_.silent;
}

bool SimulatedEarbuds::control_uuid_only() const {
  const std::lock_guard lock(mutex_);
  return config_.control_uuid_only;
}

std::optional<std::uint16_t> SimulatedEarbuds::device_code() const {
  const std::lock_guard lock(mutex_);
  return config_.device_code;
}

std::vector<buds_core::Setting> SimulatedEarbuds::applies_instead() const {
  const std::lock_guard lock(mutex_);
  return config_.applies_instead;
}

// With control_uuid_only set, only the control service is listed. Otherwise the vendor uuid
// follows, built from the configured device code, or from the model's code when none is set.
std::vector<std::string> SimulatedEarbuds::service_uuids() const {
  const std::lock_guard lock(mutex_);
  if (config_.control_uuid_only) return {std::string(kControlServiceUuid)};
  return {std::string(kControlServiceUuid),
          vendor_uuid_for_code(config_.device_code.value_or(simulator::device_code(config_.model)))};
}

// The code is read under the lock and the records are built afterwards. The control service comes
// first, as RFCOMM on the configured channel. Unless control_uuid_only is set, a vendor record and
// an audio sink record follow. A uuid text that does not parse just leaves its record out.
std::vector<bt::ServiceRecord> SimulatedEarbuds::service_records() const {
  std::optional<std::uint16_t> code;
  {
    const std::lock_guard lock(mutex_);
    if (!config_.control_uuid_only)
      code = config_.device_code.value_or(simulator::device_code(config_.model));
  }
  std::vector<bt::ServiceRecord> records;
  if (const auto control = bt::SdpUuid::parse(kControlServiceUuid)) {
    records.push_back(bt::ServiceRecord::rfcomm({*control}, config_.channel));
  }
  if (!code) return records;
  if (const auto vendor = bt::SdpUuid::parse(vendor_uuid_for_code(*code))) {
    bt::ServiceRecord record;
    record.attributes.emplace(bt::ServiceRecord::service_class_id_list,
                              bt::DataElement::make_sequence({bt::DataElement::make_uuid(*vendor)}));
    records.push_back(std::move(record));
  }
  bt::ServiceRecord sink;
  sink.attributes.emplace(
      bt::ServiceRecord::service_class_id_list,
      bt::DataElement::make_sequence({bt::DataElement::make_uuid(bt::SdpUuid::short_form(kAudioSinkUuid))}));
  records.push_back(std::move(sink));
  return records;
}

// The page answer comes from answers(), so a spec made after set_answers reflects the new setting.
bt::DeviceSpec SimulatedEarbuds::device_spec(bool connected) const {
  bt::DeviceSpec spec;
  spec.address = config_.address;
  spec.name = config_.name;
  spec.connected = connected;
  spec.services = service_records();
  spec.behaviour.page = answers() ? bt::PageResponse::answers : bt::PageResponse::no_answer;
  return spec;
}

void SimulatedEarbuds::set_answers(bool answers) {
  {
    const std::lock_guard lock(mutex_);
    config_.answers = answers;
  }
  auto& stack = bt::stack();
  // The stack's behaviour is updated only when the stack already has one for the address.
  if (auto behaviour = stack.behaviour(config_.address)) {
    behaviour->page = answers ? bt::PageResponse::answers : bt::PageResponse::no_answer;
    stack.set_behaviour(config_.address, *behaviour);
  }
}

void SimulatedEarbuds::set_silent(bool silent) {
  const std::lock_guard lock(mutex_);
  config_.silent = silent;
}

void SimulatedEarbuds::set_control_uuid_only(bool only) {
  {
    const std::lock_guard lock(mutex_);
    config_.control_uuid_only = only;
  }
  // Runs after the lock is released, since service_records takes mutex_ itself.
  publish_services();
}

void SimulatedEarbuds::set_device_code(std::optional<std::uint16_t> code) {
  {
    const std::lock_guard lock(mutex_);
    config_.device_code = code;
    protocol_.set_device_code(code);
  }
  publish_services();
}

// The list is copied into the config and moved into the protocol, so both hold the same settings.
void SimulatedEarbuds::set_applies_instead(std::vector<buds_core::Setting> settings) {
  const std::lock_guard lock(mutex_);
  config_.applies_instead = settings;
  protocol_.set_applies_instead(std::move(settings));
}

void SimulatedEarbuds::publish_services() const {
  // Nothing when no device of their address is paired.
  bt::stack().set_services(config_.address, service_records(), true);
}

EarbudsState SimulatedEarbuds::state() const {
  const std::lock_guard lock(mutex_);
  return protocol_.state();
}

template <typename Change>
void SimulatedEarbuds::change(Change&& change) {
  Outgoing out;
  {
    const std::lock_guard lock(mutex_);
    auto state = protocol_.state();
    change(state);
    prune_locked();
    const auto frames = protocol_.set_state(state);
    if (!config_.silent) {
      for (const auto& link : links_) queue_locked(frames, link.channel, out);
    }
  }
  send(out);
}

void SimulatedEarbuds::set_state(const EarbudsState& state) {
  change([&](EarbudsState& s) { s = state; });
}

void SimulatedEarbuds::set_battery(const Battery& battery) {
  change([&](EarbudsState& s) { s.battery = battery; });
}

void SimulatedEarbuds::set_placement(const Placements& placement) {
  change([&](EarbudsState& s) { s.placement = placement; });
}

void SimulatedEarbuds::set_charging(const buds_core::Charging& charging) {
  change([&](EarbudsState& s) { s.charging = charging; });
}

void SimulatedEarbuds::update_state(const std::function<void(EarbudsState&)>& edit) { change(edit); }

std::size_t SimulatedEarbuds::open_channels() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(links_.begin(), links_.end(), [](const Link& link) { return link.channel->is_open(); }));
}

// A copy of at most kFramesKept frames, oldest first.
std::vector<Frame> SimulatedEarbuds::received_frames() const {
  const std::lock_guard lock(mutex_);
  return {received_.begin(), received_.end()};
}

void SimulatedEarbuds::channel_opened(const std::shared_ptr<bt::RemoteChannel>& channel) {
  // A null channel, or one on another channel id, is ignored. A new link gets a fresh decoder in
  // the model's framing and, unless the earbuds are silent, receives whatever the protocol sends
  // on open.
  if (!channel || channel->channel_id() != config_.channel) return;
  Outgoing out;
  {
    const std::lock_guard lock(mutex_);
    prune_locked();
    links_.push_back(Link{channel, buds_core::StreamDecoder(legacy_)});
    if (!config_.silent) queue_locked(protocol_.on_open(), channel, out);
  }
  send(out);
}

void SimulatedEarbuds::received(const std::shared_ptr<bt::RemoteChannel>& channel,
                                std::span<const std::uint8_t> bytes) {
  Outgoing out;
  {
    const std::lock_guard lock(mutex_);
    const auto link =
        std::find_if(links_.begin(), links_.end(), [&](const Link& l) { return l.channel == channel; });
    // Bytes from a channel with no link, never opened or already closed or pruned, are dropped.
    if (link == links_.end()) return;
    // Damaged bytes are dropped as the earbuds' own decoder drops them.
    auto pushed = link->decoder.push(bytes);
    for (auto& frame : pushed.frames) {
      // Silent earbuds take nothing in, so their state stays as the world set it.
      if (!config_.silent) queue_locked(protocol_.handle(frame), channel, out);
      // Recorded even while silent, so the frames sent to silent earbuds can still be inspected.
      received_.push_back(std::move(frame));
      // The simulated world may run as long as the program does.
      if (received_.size() > kFramesKept) received_.pop_front();
    }
  }
  send(out);
}

// Drops the link along with its decoder, including any partial frame that decoder held.
void SimulatedEarbuds::channel_closed(const std::shared_ptr<bt::RemoteChannel>& channel) {
  const std::lock_guard lock(mutex_);
  std::erase_if(links_, [&](const Link& link) { return link.channel == channel; });
}

void SimulatedEarbuds::prune_locked() {
  // A channel the earbuds closed themselves is not reported back to them.
  std::erase_if(links_, [](const Link& link) { return !link.channel->is_open(); });
}

// Frames are encoded in the earbuds' framing and queued for the given channel only, so each caller
// chooses which links receive them.
void SimulatedEarbuds::queue_locked(const std::vector<Frame>& frames,
                                    const std::shared_ptr<bt::RemoteChannel>& channel, Outgoing& out) const {
  for (const auto& frame : frames) {
    auto bytes = frame.encode(legacy_);
    // Our reports are far below the framing's limit; a frame that cannot be framed is not sent.
    if (bytes) out.emplace_back(channel, std::move(*bytes));
  }
}

// Sends in queue order, so on each channel the frames arrive in the order the protocol returned
// them.
void SimulatedEarbuds::send(const Outgoing& out) {
  for (const auto& [channel, bytes] : out) channel->send(bytes);
}

}  // namespace simulator
