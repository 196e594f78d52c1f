/*
 * Tests device-name normalisation and the check that decides whether an audio device is the given
 * earbuds. Normalisation cuts a trailing parenthesised suffix, trims Unicode white space and
 * lower-cases with full Unicode mapping. Matching prefers the Bluetooth address and falls back to
 * the normalised name only when the device has none.
 */
#include "buds_audio/matching.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using buds_audio::AudioDevice;
using buds_audio::AudioTransport;
using buds_audio::audio_routing::matches_earbuds;
using buds_audio::audio_routing::normalize_device_name;

TEST(NormalizeDeviceName, CutsTrimsAndLowers) {
  const struct {
    const char* name;
    const char* normalized;
  } cases[] = {
      {"Studio Earbuds (Left)", "studio earbuds"},
      {"  studio earbuds", "studio earbuds"},
      {"Galaxy Buds2 Pro", "galaxy buds2 pro"},
      {"A (b) (c)", "a"},
      {"Buds(Left)", "buds(left)"},
      {" (Left)", ""},
      {"", ""},
      // Unicode white space at both ends, not only ASCII.
      {"\u00A0\u3000Ear\u2009\u0085\t", "ear"},
      {"Ear\u200B", "ear\u200B"},
      // Full lower-case mapping: beyond ASCII, length-changing, and the final sigma.
      {"ÄÖÜ Café", "äöü café"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"ΣΟΦΟΣ", "σοφος"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_device_name(c.name), c.normalized) << c.name;
  }
}

// Builds an output-only device with a fixed uid; the address defaults to none, which sends
// matching down the name path.
AudioDevice device(AudioTransport transport, std::string name, std::optional<std::string> address = {}) {
  AudioDevice d;
  d.uid = "uid";
  d.name = std::move(name);
  d.address = std::move(address);
  d.transport = transport;
  d.has_output = true;
  return d;
}

// Once a device has an address, only the address decides: the same name with another address
// fails, and another name with the same address passes. Addresses compare without regard to case
// but must have the same length, so a trailing space fails.
TEST(MatchesEarbuds, JudgesByAddressThenByName) {
  const std::string earbuds_address = "00:1a:7d:da:71:13";
  const struct {
    const char* what;
    AudioDevice device;
    std::string address;
    std::string name;
    bool matches;
  } cases[] = {
      {"same address, other case", device(AudioTransport::Bluetooth, "Whatever", "00:1A:7D:DA:71:13"),
       earbuds_address, "Studio Earbuds", true},
      {"other address, same name", device(AudioTransport::Bluetooth, "Studio Earbuds", "00:1A:7D:DA:71:14"),
       earbuds_address, "Studio Earbuds", false},
      {"address of another length", device(AudioTransport::Bluetooth, "Studio Earbuds", "00:1A:7D:DA:71:13"),
       "00:1a:7d:da:71:13 ", "Studio Earbuds", false},
      {"no address, name with a suffix", device(AudioTransport::Bluetooth, "Studio Earbuds (Right)"),
       earbuds_address, "Studio Earbuds", true},
      {"no address, empty earbuds name", device(AudioTransport::Bluetooth, "Studio Earbuds (Right)"),
       earbuds_address, "", false},
      {"no address, other name", device(AudioTransport::Bluetooth, "Desk Speakers"), earbuds_address,
       "Studio Earbuds", false},
      {"usb with the earbuds' name", device(AudioTransport::Usb, "Studio Earbuds"), earbuds_address,
       "Studio Earbuds", false},
      {"built-in with the earbuds' name", device(AudioTransport::BuiltIn, "studio earbuds"), earbuds_address,
       "Studio Earbuds", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_earbuds(c.device, c.address, c.name), c.matches) << c.what;
  }
}

}  // namespace
