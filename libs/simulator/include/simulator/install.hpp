#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/simulated_earbuds.hpp"
#include "simulator/world.hpp"

namespace simulator {

class Coupling;

// A world set up in the process-wide stand-ins: the Bluetooth stack holds the adapter state and
// the paired devices with their simulated earbuds behind them, the audio system holds the audio
// devices and defaults. While it lives, an earbuds link coming up adds their audio device and a
// link going down removes it, moving a default that pointed at it to the built-in device.
class InstalledWorld {
 public:
  InstalledWorld(const InstalledWorld&) = delete;
  InstalledWorld& operator=(const InstalledWorld&) = delete;
  // Stops coupling the stand-ins and takes the earbuds from behind their devices; the stand-ins
  // keep the rest of the world.
  ~InstalledWorld();

  // The world as installed or last applied; these two references are not to be held while
  // apply() runs on another thread.
  [[nodiscard]] const World& world() const { return world_; }
  [[nodiscard]] const std::vector<std::shared_ptr<SimulatedEarbuds>>& all_earbuds() const { return earbuds_; }
  // The earbuds at this address (any separator, any case); null when none are. Safe while
  // apply() runs.
  [[nodiscard]] std::shared_ptr<SimulatedEarbuds> earbuds(std::string_view address) const;

  // Brings the stand-ins from the world as installed or last applied to `next`, making each
  // change as the system and the earbuds would: the adapter's power and authorisation; devices
  // paired, unpaired or paired again (a new name, model, channel or service list); the earbuds'
  // battery, placement, charging, firmware and settings (reported on their open channels), their
  // knobs, their channel closes and their link; audio devices added, removed or changed; the
  // default devices. Only what differs between the two worlds is changed, so a setting the
  // computer changed on the earbuds since stays unless `next` changes it too. Every change is
  // checked first: one that cannot be made (a default naming a device that is not there) fails
  // the whole call and changes nothing. Returns one text per change made, such as
  // "AC:80:0A:5E:3F:9B battery 82/78/64 -> 15/78/64".
  [[nodiscard]] std::expected<std::vector<std::string>, WorldError> apply(const World& next);

  // The system reports the link of the paired device at this address as down while it is up
  // (PairedDeviceSpec::link_under_reported); the earbuds' own knobs are on SimulatedEarbuds.
  static void set_link_under_reported(std::string_view address, bool under_reported);

  InstalledWorld(World world, std::vector<std::shared_ptr<SimulatedEarbuds>> earbuds,
                 std::shared_ptr<Coupling> coupling, std::uint64_t observer);

 private:
  std::mutex apply_mutex_;    // one apply() at a time
  mutable std::mutex mutex_;  // world_ and earbuds_ while apply() changes them
  World world_;
  std::vector<std::shared_ptr<SimulatedEarbuds>> earbuds_;
  std::shared_ptr<Coupling> coupling_;
  std::uint64_t observer_;
};

// Resets both stand-ins and installs the world in them. Fails only when the audio stand-in
// refuses a device (a world from parse_world never makes it).
[[nodiscard]] std::expected<std::unique_ptr<InstalledWorld>, WorldError> install_world(const World& world);

}  // namespace simulator
