/*
 * Tests for the parser that turns the shim's JSON device list into AudioDevice values, and for the
 * lower-level parser that yields RawDevice records. They cover a golden two-device text, how
 * transport names and Bluetooth addresses are derived, and how stream counts become direction
 * flags. They also check the object and six-element array forms of a record, the exact wording of
 * each refusal, and that syntax errors report their line and column. A number too large for a
 * double must come back as an error value rather than an exception.
 */
#include "buds_audio/device_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using buds_audio::AudioDevice;
using buds_audio::AudioTransport;
using buds_audio::platform::macos::parse_device_list;
using buds_audio::platform::macos::parse_raw_devices;
using buds_audio::platform::macos::RawDevice;

// Builds one device object with keys in the order the shim writes them; name and objectId are
// fixed, so each case varies only the uid, the transport and the two stream counts.
std::string element(std::string_view uid, std::string_view transport, int outputs = 1, int inputs = 0) {
  return fmt::format(
      R"({{"uid":"{}","name":"N","objectId":7,"transport":"{}","outputs":{},"inputs":{},"running":false}})",
      uid, transport, outputs, inputs);
}

// In the raw string, "Desk\\Pro" is the JSON escape for one backslash, which is why the expected
// C++ literal "Desk\\Pro" also holds a single backslash.
TEST(DeviceList, ReadsTheShimsText) {
  const auto devices = parse_device_list(
      R"([{"uid":"A-1","name":"Desk\\Pro","objectId":41,"transport":"usb","outputs":1,"inputs":0,"running":false},)"
      R"({"uid":"00-1A-7D-DA-71-13:output","name":"Studio Earbuds","objectId":42,"transport":"bluetooth","outputs":2,"inputs":1,"running":true}])");
  ASSERT_TRUE(devices.has_value()) << devices.error();
  ASSERT_EQ(devices->size(), 2u);
  // The three flags follow outputs, inputs and running: 1, 0 and false here give true, false,
  // false.
  EXPECT_EQ((*devices)[0],
            (AudioDevice{"A-1", "Desk\\Pro", std::nullopt, true, false, false, AudioTransport::Usb}));
  // The Bluetooth uid "00-1A-7D-DA-71-13:output" yields the address "00:1A:7D:DA:71:13": dashes
  // become colons, the ":output" suffix is dropped and the case is kept.
  EXPECT_EQ((*devices)[1], (AudioDevice{"00-1A-7D-DA-71-13:output", "Studio Earbuds", "00:1A:7D:DA:71:13",
                                        true, true, true, AudioTransport::Bluetooth}));
}

TEST(DeviceList, EmptyListIsNoDevices) {
  const auto devices = parse_device_list("[]");
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE(devices->empty());
}

// Transport names must match exactly, case included, so "Bluetooth", "thunderbolt" and "" all fall
// to Other. Only the Bluetooth case may carry an address.
TEST(DeviceList, AddressOnlyForBluetoothAndTransportByExactName) {
  const struct {
    std::string transport;
    AudioTransport expected;
    bool has_address;
  } cases[] = {
      {"bluetooth", AudioTransport::Bluetooth, true},
      {"builtIn", AudioTransport::BuiltIn, false},
      {"usb", AudioTransport::Usb, false},
      {"display", AudioTransport::Display, false},
      {"airPlay", AudioTransport::AirPlay, false},
      {"virtual", AudioTransport::Virtual, false},
      {"other", AudioTransport::Other, false},
      {"thunderbolt", AudioTransport::Other, false},
      {"Bluetooth", AudioTransport::Other, false},
      {"", AudioTransport::Other, false},
  };
  for (const auto& c : cases) {
    // The uid "AA-BB-CC-DD-EE-FF" has no ":output" suffix, yet the Bluetooth case still gets an
    // address, so the suffix is not required.
    const auto devices = parse_device_list(fmt::format("[{}]", element("AA-BB-CC-DD-EE-FF", c.transport)));
    ASSERT_TRUE(devices.has_value()) << devices.error();
    EXPECT_EQ((*devices)[0].transport, c.expected) << c.transport;
    EXPECT_EQ((*devices)[0].address.has_value(), c.has_address) << c.transport;
  }
  // A Bluetooth uid that does not have the shape of an address yields no address rather than an
  // error.
  const auto no_address = parse_device_list(fmt::format("[{}]", element("BT-headset", "bluetooth")));
  ASSERT_TRUE(no_address.has_value());
  EXPECT_EQ((*no_address)[0].address, std::nullopt);
}

// Any nonzero count sets its flag: 3 outputs gives has_output true, exactly as 1 would. Zero of
// both leaves both flags false.
TEST(DeviceList, DirectionsFromStreamCounts) {
  const auto devices = parse_device_list(fmt::format("[{},{},{}]", element("a", "usb", 3, 0),
                                                     element("b", "usb", 0, 2), element("c", "usb", 0, 0)));
  ASSERT_TRUE(devices.has_value());
  EXPECT_TRUE((*devices)[0].has_output);
  EXPECT_FALSE((*devices)[0].has_input);
  EXPECT_FALSE((*devices)[1].has_output);
  EXPECT_TRUE((*devices)[1].has_input);
  EXPECT_FALSE((*devices)[2].has_output);
  EXPECT_FALSE((*devices)[2].has_input);
}

TEST(DeviceList, AcceptsExtraKeysAnyOrderAndTheArrayForm) {
  // The first record has an unknown nested key, keys in another order and no objectId, and is
  // still accepted. The second is the positional form: uid, name, transport, outputs, inputs,
  // running.
  const auto raw = parse_raw_devices(
      R"([{"running":true,"extra":{"nested":[1,2,{"x":null}]},"inputs":4294967295,"outputs":0,)"
      R"("transport":"usb","name":"n","uid":"u"},["u2","n2","builtIn",1,2,false]])");
  ASSERT_TRUE(raw.has_value()) << raw.error();
  // 4294967295, the largest u32, is accepted for inputs. One above it is refused in the next test.
  EXPECT_EQ((*raw)[0], (RawDevice{"u", "n", "usb", 0, 4294967295u, true}));
  EXPECT_EQ((*raw)[1], (RawDevice{"u2", "n2", "builtIn", 1, 2, false}));
}

// Each refusal is compared word for word. The top level must be a sequence, and each element must
// be an object or an array of exactly six. All six fields are required, though objectId is not
// among them. Counts must be integers from 0 to 4294967295, uid must be a string and running a
// boolean.
TEST(DeviceList, RefusesWhatIsNotADeviceList) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"uid":"u"})", "invalid type: map, expected a sequence"},
      {R"(["u"])", "invalid type: string \"u\", expected struct RawDevice"},
      {R"([null])", "invalid type: null, expected struct RawDevice"},
      {R"([["u","n","usb",1,2]])", "invalid length 5, expected struct RawDevice with 6 elements"},
      {R"([{"uid":"u","name":"n","transport":"usb","outputs":1,"inputs":0}])", "missing field `running`"},
      {R"([{"uid":"u","name":"n","transport":"usb","outputs":-1,"inputs":0,"running":false}])",
       "invalid value: integer `-1`, expected u32"},
      {R"([{"uid":"u","name":"n","transport":"usb","outputs":4294967296,"inputs":0,"running":false}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"uid":"u","name":"n","transport":"usb","outputs":1.5,"inputs":0,"running":false}])",
       "invalid type: floating point `1.5`, expected u32"},
      {R"([{"uid":7,"name":"n","transport":"usb","outputs":1,"inputs":0,"running":false}])",
       "invalid type: integer `7`, expected a string"},
      {R"([{"uid":"u","name":"n","transport":"usb","outputs":1,"inputs":0,"running":1}])",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto devices = parse_device_list(c.text);
    ASSERT_FALSE(devices.has_value()) << c.text;
    EXPECT_EQ(devices.error(), c.error) << c.text;
  }
}

// Columns are 1-based and point at the offending character: in "[x]" the x is column 2.
TEST(DeviceList, SyntaxErrorsCarryLineAndColumn) {
  const auto first_line = parse_device_list("[x]");
  ASSERT_FALSE(first_line.has_value());
  EXPECT_TRUE(first_line.error().ends_with(" at line 1 column 2")) << first_line.error();
  EXPECT_TRUE(first_line.error().starts_with("parse error: ")) << first_line.error();

  const auto second_line = parse_device_list("[\n  {\"uid\" 1}]");
  ASSERT_FALSE(second_line.has_value());
  EXPECT_TRUE(second_line.error().ends_with(" at line 2 column 10")) << second_line.error();

  // For text that ends early, only the line is pinned; the column reported at end of input is left
  // open.
  const auto truncated = parse_device_list("[");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_NE(truncated.error().find(" at line 1 column "), std::string::npos) << truncated.error();
}

TEST(DeviceList, ANumberTooLargeForADoubleIsAnErrorNotAnException) {
  const auto devices = parse_device_list("[1E400]");
  ASSERT_FALSE(devices.has_value());
  EXPECT_NE(devices.error().find("number overflow"), std::string::npos) << devices.error();
}

}  // namespace
