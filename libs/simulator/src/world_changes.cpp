#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <buds_audio_platform/control.hpp>
#include <buds_bluetooth/platform/stack.hpp>
#include <buds_core/debug_quote.hpp>
#include <buds_core/enum_names.hpp>
#include <buds_core/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coupling.hpp"
#include "simulator/install.hpp"
#include "stand_in_specs.hpp"

namespace simulator {

namespace bt = buds_bluetooth::platform;
namespace audio = buds_audio::coreaudio;

namespace {

// One change: what it is (nothing for a step of the simulation's own), and how the stand-ins are
// told.
struct Step {
  // apply runs every step but lists only those whose text is non-empty, in the order they were
  // added.
  std::string what;
  // Each action captures by value what it needs, because it runs only after the function that
  // built it has returned.
  std::function<void()> run;
};

// Compares the normalised form of each listed address with `address`, so callers must pass an
// address already normalised. Returns the first match, or null when none matches.
const PairedDeviceSpec* find_device(const World& world, const std::string& address) {
  const auto it = std::find_if(world.paired_devices.begin(), world.paired_devices.end(),
                               [&](const auto& d) { return bt::Stack::normalise(d.address) == address; });
  return it == world.paired_devices.end() ? nullptr : &*it;
}

// Exact uid match against the world's own list; null when absent.
const AudioDeviceSpec* find_audio(const World& world, const std::string& uid) {
  const auto it = std::find_if(world.audio_devices.begin(), world.audio_devices.end(),
                               [&](const auto& d) { return d.uid == uid; });
  return it == world.audio_devices.end() ? nullptr : &*it;
}

bool audio_present(const std::string& uid) {
  const auto devices = audio::control::devices();
  return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
}

// What the stand-in stack cannot change on a paired device: it is paired again instead.
bool same_pairing(const PairedDeviceSpec& a, const PairedDeviceSpec& b) {
  // Name, UUIDs and whether there are earbuds at all must match. When neither side has earbuds,
  // that is enough. Other earbuds fields, such as answers, silent or state, are changed in place
  // by device_steps.
  if (a.name != b.name || a.uuids != b.uuids || a.earbuds.has_value() != b.earbuds.has_value()) return false;
  if (!a.earbuds) return true;
  return a.earbuds->model == b.earbuds->model && a.earbuds->channel == b.earbuds->channel &&
         a.earbuds->announces_status == b.earbuds->announces_status;
}

// Authorisation outranks power: authorised=false with powered=true still gives unauthorized.
bt::ManagerState manager_state(const AdapterSpec& adapter) {
  if (!adapter.authorised) return bt::ManagerState::unauthorized;
  return adapter.powered ? bt::ManagerState::powered_on : bt::ManagerState::powered_off;
}

// Any state not listed here falls through to "unavailable".
std::string_view manager_state_text(bt::ManagerState state) {
  switch (state) {
    case bt::ManagerState::powered_on:
      return "powered on";
    case bt::ManagerState::powered_off:
      return "powered off";
    case bt::ManagerState::unauthorized:
      return "not authorised";
    default:
      break;
  }
  return "unavailable";
}

// Left, right, case order; battery 80, 75 and 100 gives "80/75/100".
std::string battery_text(const Battery& b) { return fmt::format("{}/{}/{}", b.left, b.right, b.case_); }

std::string placement_text(const Placements& p) {
  return fmt::format("{}/{}", buds_core::wire_name(p.left), buds_core::wire_name(p.right));
}

std::string charging_text(const buds_core::Charging& c) {
  return fmt::format("{}/{}/{}", c.left, c.right, c.case_);
}

std::string firmware_text(const Firmware& f) {
  // An absent side prints as "none", so "none/none" when neither earbud has a version.
  return fmt::format("{}/{}", f.left.value_or("none"), f.right.value_or("none"));
}

// A text from the world file, quoted, escaped and cut short.
std::string file_text(std::string_view text) { return buds_core::debug_quote_excerpt(text); }

std::string optional_text(const std::optional<std::string>& text) { return text ? file_text(*text) : "none"; }

// Each setting is serialised to JSON and joined with ", "; an empty list gives "none".
std::string settings_text(const std::vector<buds_core::Setting>& settings) {
  std::string out;
  for (const auto& setting : settings) {
    out += fmt::format("{}{}", out.empty() ? "" : ", ", buds_core::serialize_setting(setting).dump());
  }
  return out.empty() ? "none" : out;
}

// Copies into `into` each setting that differs between `from` and `to`, and names them.
std::vector<std::string_view> merge_settings(const EarbudsSettings& from, const EarbudsSettings& to,
                                             EarbudsSettings* into) {
  // Names come out in the fixed order of the calls below. With a null `into`, only the names are
  // collected, which is how describe_state uses it.
  std::vector<std::string_view> names;
  // `member` is a pointer to a data member, so this one lambda handles fields of different types;
  // each field is compared with its own ==.
  const auto field = [&](auto member, std::string_view name) {
    if (from.*member == to.*member) return;
    names.push_back(name);
    if (into) into->*member = to.*member;
  };
  field(&EarbudsSettings::listeningMode, "listeningMode");
  field(&EarbudsSettings::ancLevel, "ancLevel");
  field(&EarbudsSettings::ambientVolume, "ambientVolume");
  field(&EarbudsSettings::equalizer, "equalizer");
  field(&EarbudsSettings::touchLocked, "touchLocked");
  field(&EarbudsSettings::touchGestures, "touchGestures");
  field(&EarbudsSettings::touchHold, "touchHold");
  field(&EarbudsSettings::detectConversations, "detectConversations");
  field(&EarbudsSettings::detectConversationsDuration, "detectConversationsDuration");
  field(&EarbudsSettings::noiseControlOneEarbud, "noiseControlOneEarbud");
  field(&EarbudsSettings::ambientCustom, "ambientCustom");
  field(&EarbudsSettings::sidetone, "sidetone");
  field(&EarbudsSettings::ambientDuringCalls, "ambientDuringCalls");
  field(&EarbudsSettings::seamlessConnection, "seamlessConnection");
  return names;
}

// The state the earbuds' report follows: only the parts the world changed, so that settings the
// computer changed meanwhile stay.
void merge_state(const EarbudsState& from, const EarbudsState& to, EarbudsState& into) {
  // A part that is equal in both worlds keeps whatever `into` holds. Example: ancLevel is 3 in
  // both worlds, but the computer set it to 5, so it stays 5.
  if (from.battery != to.battery) into.battery = to.battery;
  if (from.placement != to.placement) into.placement = to.placement;
  if (from.charging != to.charging) into.charging = to.charging;
  if (from.firmware != to.firmware) into.firmware = to.firmware;
  (void)merge_settings(from.settings, to.settings, &into.settings);
}

// One line per differing part, in the order battery, placement, charging, firmware, settings. The
// settings line names every changed setting together.
void describe_state(const std::string& who, const EarbudsState& from, const EarbudsState& to,
                    std::vector<std::string>& out) {
  if (from.battery != to.battery)
    out.push_back(
        fmt::format("{} battery {} -> {}", who, battery_text(from.battery), battery_text(to.battery)));
  if (from.placement != to.placement) {
    out.push_back(fmt::format("{} placement {} -> {}", who, placement_text(from.placement),
                              placement_text(to.placement)));
  }
  if (from.charging != to.charging) {
    out.push_back(
        fmt::format("{} charging {} -> {}", who, charging_text(from.charging), charging_text(to.charging)));
  }
  if (from.firmware != to.firmware) {
    out.push_back(
        fmt::format("{} firmware {} -> {}", who, firmware_text(from.firmware), firmware_text(to.firmware)));
  }
  const auto names = merge_settings(from.settings, to.settings, nullptr);
  if (!names.empty()) out.push_back(fmt::format("{} settings changed: {}", who, fmt::join(names, ", ")));
}

// The changes of a device that stays paired as it was.
void device_steps(const World& old_world, const World& next_world, const PairedDeviceSpec& was,
                  const PairedDeviceSpec& now, const std::shared_ptr<SimulatedEarbuds>& earbuds,
                  std::vector<Step>& steps) {
  // Normalised so the text and the stack calls use the same form that find_device matches on.
  const auto address = bt::Stack::normalise(now.address);
  const auto step = [&](std::string what, std::function<void()> run) {
    steps.push_back({std::move(what), std::move(run)});
  };
  // This holds for any paired device, with or without earbuds.
  if (was.link_under_reported != now.link_under_reported) {
    step(fmt::format("{} link under-reported: {}", address, now.link_under_reported),
         [address, under = now.link_under_reported] {
           InstalledWorld::set_link_under_reported(address, under);
         });
  }
  // same_pairing has already made both specs have earbuds or both lack them; a device with no
  // simulated earbuds object gets none of these edits.
  if (earbuds && was.earbuds && now.earbuds) {
    const auto& a = *was.earbuds;
    const auto& b = *now.earbuds;
    if (a.answers != b.answers) {
      step(fmt::format("{} answers the page: {}", address, b.answers),
           [earbuds, on = b.answers] { earbuds->set_answers(on); });
    }
    if (a.silent != b.silent) {
      step(fmt::format("{} silent: {}", address, b.silent),
           [earbuds, on = b.silent] { earbuds->set_silent(on); });
    }
    if (a.control_uuid_only != b.control_uuid_only) {
      step(fmt::format("{} publishes the control UUID only: {}", address, b.control_uuid_only),
           [earbuds, on = b.control_uuid_only] { earbuds->set_control_uuid_only(on); });
    }
    if (a.device_code != b.device_code) {
      // {:#06x} pads to four hex digits after the prefix: 0x1a prints as "0x001a". An unset code
      // prints as "the model's".
      step(fmt::format("{} device code {} -> {}", address,
                       a.device_code ? fmt::format("{:#06x}", *a.device_code) : "the model's",
                       b.device_code ? fmt::format("{:#06x}", *b.device_code) : "the model's"),
           [earbuds, code = b.device_code] { earbuds->set_device_code(code); });
    }
    if (a.applies_instead != b.applies_instead) {
      step(fmt::format("{} applies instead: {}", address, settings_text(b.applies_instead)),
           [earbuds, settings = b.applies_instead] { earbuds->set_applies_instead(settings); });
    }
    std::vector<std::string> state_changes;
    describe_state(address, a.state, b.state, state_changes);
    if (!state_changes.empty()) {
      // Copied before pop_back, which would destroy the element.
      const auto last = state_changes.back();
      state_changes.pop_back();
      // Every line but the last gets an empty action, so each still shows in the list apply
      // returns.
      for (auto& what : state_changes) step(std::move(what), [] {});
      // One edit of the earbuds, so that one report carries battery, placement and charging.
      step(last, [earbuds, from = a.state, to = b.state] {
        // The merge runs on the earbuds' current state, not on b.state, so edits made meanwhile
        // outside the world survive.
        earbuds->update_state([&](EarbudsState& state) { merge_state(from, to, state); });
      });
    }
  }
  // Only an increase acts, and it closes once however large it is: 2 to 5 closes once, and 5 to 2
  // does nothing.
  if (now.channel_closes > was.channel_closes) {
    step(fmt::format("{} closed its control channels", address),
         [address] { bt::stack().close_channels(address); });
  }
  // Each side is judged against its own whole world, and the link is set only when the two answers
  // differ.
  const bool link_was = detail::link_up(old_world, was);
  const bool link_now = detail::link_up(next_world, now);
  if (link_was != link_now) {
    step(fmt::format("{} link {}", address, link_now ? "up" : "down"),
         [address, link_now] { bt::stack().set_link(address, link_now); });
  }
}

}  // namespace

std::expected<std::vector<std::string>, WorldError> InstalledWorld::apply(const World& next) {
  const std::lock_guard serial(apply_mutex_);
  // Only apply() changes world_ and earbuds_, and the lock above keeps it to one at a time.
  const World& old = world_;
  if (next == old) return {};
  auto& stack = bt::stack();

  // Will the earbuds' audio device be there once the links have changed?
  const auto earbuds_audio_after = [&](const std::string& uid) {
    for (const auto& now : next.paired_devices) {
      if (!now.earbuds || earbuds_audio_uid(now.address) != uid) continue;
      const auto* was = find_device(old, bt::Stack::normalise(now.address));
      const bool link_now = detail::link_up(next, now);
      if (!was || !same_pairing(*was, now) || detail::link_up(old, *was) != link_now) return link_now;
      return audio_present(uid);
    }
    return false;
  };
  // Only a default that changes to a uid absent from next's audio devices is checked; it must be
  // earbuds audio that will exist. Example: defaultOutput becomes the earbuds' uid while their
  // link is down in next, so the world is refused.
  for (const bool input : {false, true}) {
    const auto& was = input ? old.default_input : old.default_output;
    const auto& now = input ? next.default_input : next.default_output;
    if (was == now || !now || find_audio(next, *now)) continue;
    if (!earbuds_audio_after(*now)) {
      return std::unexpected(
          WorldError{fmt::format("{}: no audio device {} right now (the earbuds' link is down)",
                                 input ? "defaultInput" : "defaultOutput", file_text(*now))});
    }
  }
  for (const auto& device : next.audio_devices) {
    // A device new to the list is refused if a device with that uid is present now, for instance
    // the audio device of linked earbuds.
    if (!find_audio(old, device.uid) && audio_present(device.uid)) {
      return std::unexpected(
          WorldError{fmt::format("audioDevices: {} is there already", file_text(device.uid))});
    }
  }

  std::vector<Step> steps;
  const auto step = [&](std::string what, std::function<void()> run) {
    steps.push_back({std::move(what), std::move(run)});
  };

  // The adapter first: links can come up only once it is on.
  if (old.adapter.authorised != next.adapter.authorised) {
    // Authorisation is set before the manager state, since manager_state depends on it.
    step(fmt::format("Bluetooth access {}", next.adapter.authorised ? "allowed" : "denied"),
         [&stack, allowed = next.adapter.authorised] {
           stack.set_authorization(allowed ? bt::Authorization::allowed_always : bt::Authorization::denied);
         });
  }
  if (manager_state(old.adapter) != manager_state(next.adapter)) {
    const auto state = manager_state(next.adapter);
    step(fmt::format("adapter {}", manager_state_text(state)),
         [&stack, state] { stack.set_manager_state(state); });
  }

  // A working copy: edits here only reach earbuds_ after every step has run.
  auto earbuds = earbuds_;
  // Searches the working copy, so earbuds dropped or replaced above are already gone or new.
  const auto earbuds_at = [&](const std::string& address) -> std::shared_ptr<SimulatedEarbuds> {
    const auto it = std::find_if(earbuds.begin(), earbuds.end(), [&](const auto& e) {
      return bt::Stack::normalise(e->address()) == address;
    });
    return it == earbuds.end() ? nullptr : *it;
  };
  const auto coupling = coupling_;

  // Removed devices are unpaired, lose their peer and are forgotten by the coupling. Their earbuds
  // also leave the working list now, not when the step runs.
  for (const auto& was : old.paired_devices) {
    const auto address = bt::Stack::normalise(was.address);
    if (find_device(next, address)) continue;
    step(fmt::format("{} unpaired", address), [&stack, coupling, address] {
      stack.unpair(address);
      stack.set_peer(address, nullptr);
      coupling->forget(address);
    });
    std::erase_if(earbuds, [&](const auto& e) { return bt::Stack::normalise(e->address()) == address; });
  }

  for (const auto& now : next.paired_devices) {
    const auto address = bt::Stack::normalise(now.address);
    const auto* was = find_device(old, address);
    // An unchanged pairing is edited in place; any other device is paired, or paired again, with
    // freshly made earbuds.
    if (was && same_pairing(*was, now)) {
      device_steps(old, next, *was, now, earbuds_at(address), steps);
      continue;
    }
    auto buds = detail::make_earbuds(now);
    // Any earbuds previously at this address are dropped before the new ones, if any, are added.
    std::erase_if(earbuds, [&](const auto& e) { return bt::Stack::normalise(e->address()) == address; });
    if (buds) earbuds.push_back(buds);
    step(
        fmt::format("{} {}", address, was ? "paired again" : "paired"),
        [&stack, coupling, address, buds,
         spec = detail::device_spec(now, detail::link_up(next, now), buds.get()), name = now.name]() mutable {
          if (buds) {
            // The earbuds are there, and followed, before their link can come up; the old
            // device's link drops as it is replaced.
            coupling->follow({address, name, earbuds_audio_uid(address)});
            stack.set_peer(address, buds);
          } else {
            // Earbuds no more: their link and audio device go before the new device comes.
            stack.unpair(address);
            stack.set_peer(address, nullptr);
            coupling->forget(address);
          }
          stack.pair(std::move(spec));
        });
  }

  // Where defaults go when earbuds leave, before any leave.
  step({}, [coupling, output = detail::built_in(next, false), input = detail::built_in(next, true)] {
    coupling->set_fallbacks(output, input);
  });
  for (const auto& was : old.audio_devices) {
    const auto* now = find_audio(next, was.uid);
    // A change of name or transport removes and re-adds the device. Any other difference only sets
    // streams and running.
    if (now && (now->name != was.name || now->transport != was.transport)) {
      step(fmt::format("audio device {} replaced", file_text(was.uid)),
           [spec = detail::audio_device_spec(*now)] {
             audio::control::remove_device(spec.uid);
             (void)audio::control::add_device(spec);
           });
    } else if (now && *now != was) {
      step(fmt::format("audio device {} streams {}/{} running {}", file_text(was.uid), now->outputs,
                       now->inputs, now->running),
           [device = *now] {
             audio::control::set_streams(device.uid, device.outputs, device.inputs);
             audio::control::set_running(device.uid, device.running);
           });
    } else if (!now) {
      step(fmt::format("audio device {} removed", file_text(was.uid)),
           [uid = was.uid] { audio::control::remove_device(uid); });
    }
  }
  // Additions come after the removals and replacements above, so a uid freed there can be reused.
  for (const auto& now : next.audio_devices) {
    if (find_audio(old, now.uid)) continue;
    step(fmt::format("audio device {} added", file_text(now.uid)),
         [spec = detail::audio_device_spec(now)] { (void)audio::control::add_device(spec); });
  }
  // Defaults are set after devices are added, so a new default already exists when it is chosen.
  for (const bool input : {false, true}) {
    const auto& was = input ? old.default_input : old.default_output;
    const auto& now = input ? next.default_input : next.default_output;
    if (was == now) continue;
    step(fmt::format("default {} {} -> {}", input ? "input" : "output", optional_text(was),
                     optional_text(now)),
         [input, now] {
           audio::control::set_default_device(input,
                                              now ? std::optional<std::string_view>(*now) : std::nullopt);
         });
  }

  // Last, so that a query let go answers the world as edited.
  if (old.adapter.paired_queries_answered != next.adapter.paired_queries_answered) {
    const auto answered = next.adapter.paired_queries_answered;
    // An unset limit is shown as "all" and passed on as nullopt.
    step(fmt::format("paired-device queries answered: {}", answered ? fmt::format("{}", *answered) : "all"),
         [&stack, answered] {
           stack.set_paired_queries_answered(answered ? std::optional<std::uint64_t>(*answered)
                                                      : std::nullopt);
         });
  }

  std::vector<std::string> made;
  made.reserve(steps.size());
  // Steps run strictly in the order built; the reasons for that order are in the comments where
  // each step is added.
  for (auto& s : steps) {
    s.run();
    if (!s.what.empty()) made.push_back(std::move(s.what));
  }
  {
    // world_ and earbuds_ are replaced inside one lock, so the pair changes together.
    const std::lock_guard lock(mutex_);
    world_ = next;
    earbuds_ = std::move(earbuds);
  }
  return made;
}

}  // namespace simulator
