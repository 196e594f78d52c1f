#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "buds_audio/audio_device.hpp"

namespace {

using buds_audio::audio_device::address_from_text;

struct Case {
  const char* text;
  std::optional<std::string> address;
};

TEST(AddressFromText, FindsTheAddressOrNone) {
  const Case cases[] = {
      // Separated form: the first window of six hex pairs not following a hex digit.
      {"00-1a-7d-da-71-13:output", "00:1A:7D:DA:71:13"},
      {"1AB-CD-EF-01-23-45", std::nullopt},
      {"Device_AA-BB-CC-DD-EE-FF", "CE:AA:BB:CC:DD:EE"},
      {"AA-BB:CC_DD-EE-FF", "AA:BB:CC:DD:EE:FF"},
      {"AA-BB-CC-DD-EE-FF-00", "AA:BB:CC:DD:EE:FF"},
      {"00:1A:7D:DA:71:13", "00:1A:7D:DA:71:13"},
      {"AA-BB-CC-DD-EE.FF", std::nullopt},
      {"AA-BB-CC-DD-EE-F", std::nullopt},
      // Run form: the last run of exactly twelve hex digits not following '-'.
      {"x001A7DDA7113", "00:1A:7D:DA:71:13"},
      {"001a7dda7113", "00:1A:7D:DA:71:13"},
      {"x-001A7DDA7113", std::nullopt},
      {"001A7DDA7113 AABBCCDDEEFF", "AA:BB:CC:DD:EE:FF"},
      {"001A7DDA7113 -AABBCCDDEEFF", "00:1A:7D:DA:71:13"},
      {"001A7DDA71130", std::nullopt},
      {"BluetoothDevice_001a7dda7113", "00:1A:7D:DA:71:13"},
      // Sixteen characters: too short for the separated form, still read as a run.
      {"++++001A7DDA7113", "00:1A:7D:DA:71:13"},
      {"abcd001A7DDA7113", std::nullopt},
      {"", std::nullopt},
      {"no address here", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_from_text(c.text), c.address) << c.text;
  }
}

TEST(AddressFromText, CountsCharactersNotBytes) {
  // Two-byte letters before the window: positions are characters, and é is no hex digit.
  EXPECT_EQ(address_from_text("éé00-1a-7d-da-71-13"), "00:1A:7D:DA:71:13");
  // Full-width digits look like hex digits but are not.
  EXPECT_EQ(address_from_text("１２001A7DDA7113"), "00:1A:7D:DA:71:13");
  EXPECT_EQ(address_from_text("\xEF\xBC\xA1\xEF\xBC\xA1-BB-CC-DD-EE-FF"), std::nullopt);
  // Bytes that are not UTF-8 count as one replacement character each, which is no hex digit.
  EXPECT_EQ(address_from_text("\xFF"
                              "001A7DDA7113"),
            "00:1A:7D:DA:71:13");
  EXPECT_EQ(address_from_text("\xC3"
                              "00-1a-7d-da-71-13"),
            "00:1A:7D:DA:71:13");
}

}  // namespace
