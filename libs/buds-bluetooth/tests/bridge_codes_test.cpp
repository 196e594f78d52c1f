/*
 * Checks the pure conversions the macOS bridge relies on: shim status codes to errors, adapter
 * codes to states and pre-check errors, lossy UTF-8 decoding, and the paired-device JSON reader.
 * Each test runs a table of cases through one function and streams the input into the failure
 * message, so a failing row names itself.
 */
#include "buds_bluetooth/platform/macos/bridge_codes.hpp"

#include <gtest/gtest.h>

namespace buds_bluetooth::platform::macos {
namespace {

// The negative codes -1 to -7 each map to their own kind and text. Every other value falls into
// two Platform buckets: zero and other negatives print as "bridge error" in decimal, and positives
// print as an IOReturn in eight uppercase hex digits.
TEST(BridgeError, MapsEveryStatus) {
  // Each row gives one input code with the kind and the full message text expected for it.
  struct Case {
    std::int32_t code;
    BluetoothErrorKind kind;
    const char* text;
  };
  for (const Case& c : {
           // The adapter, timeout, not-paired, service and closed-channel kinds carry fixed texts.
           // -5 and -6 carry the RFCOMM step that failed, and -6 reports as Platform, not as a
           // control-channel kind.
           Case{-1, BluetoothErrorKind::AdapterUnavailable,
                "no Bluetooth adapter available: Bluetooth is not ready"},
           Case{-2, BluetoothErrorKind::NotPaired, "device is not paired with this computer"},
           Case{-3, BluetoothErrorKind::Timeout, "operation timed out"},
           Case{-4, BluetoothErrorKind::ServiceNotFound, "control service not found on the device"},
           Case{-5, BluetoothErrorKind::ControlUnavailable,
                "control channel unavailable: RFCOMM open failed"},
           Case{-6, BluetoothErrorKind::Platform, "Bluetooth error: RFCOMM write failed"},
           Case{-7, BluetoothErrorKind::ControlClosed, "control channel closed"},
           Case{-8, BluetoothErrorKind::Platform, "Bluetooth error: bridge error -8"},
           Case{-9, BluetoothErrorKind::Platform, "Bluetooth error: bridge error -9"},
           Case{0, BluetoothErrorKind::Platform, "Bluetooth error: bridge error 0"},
           Case{INT32_MIN, BluetoothErrorKind::Platform, "Bluetooth error: bridge error -2147483648"},
           Case{1, BluetoothErrorKind::Platform, "Bluetooth error: IOReturn 0x00000001"},
           Case{0x600002BC, BluetoothErrorKind::Platform, "Bluetooth error: IOReturn 0x600002BC"},
           Case{0x7FFFFFFF, BluetoothErrorKind::Platform, "Bluetooth error: IOReturn 0x7FFFFFFF"},
       }) {
    // bridge_error takes only the code, so the same status always yields the same error whichever
    // shim call returned it.
    const BluetoothError e = bridge_error(c.code);
    // Streaming c.code means a failing row reports which status broke.
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(e.message(), c.text) << c.code;
  }
}

// Both functions read the same adapter code. Codes 0 to 4 each pair a state with the error the
// pre-check returns for it. Codes outside the table, here 6 and -1, fall back to unknown, just as
// 0 does.
TEST(AdapterCodes, StateAndPreCheckDifferOnlyWhereTheyShould) {
  struct Case {
    std::int32_t code;
    AdapterState state;
    // The pre-check error expected for this code; the row for code 5 is left out of the table.
    BluetoothError error;
  };
  // Unauthorized becomes permission_denied rather than adapter_unavailable. The two unavailable
  // codes pass their reason text through unchanged into the error.
  const Case cases[] = {
      {0, AdapterState::unknown(), BluetoothError::adapter_unavailable("adapter state not known yet")},
      {1, AdapterState::unavailable("Bluetooth is restarting"),
       BluetoothError::adapter_unavailable("Bluetooth is restarting")},
      {2, AdapterState::unavailable("this Mac has no supported Bluetooth controller"),
       BluetoothError::adapter_unavailable("this Mac has no supported Bluetooth controller")},
      {3, AdapterState::unauthorized(), BluetoothError::permission_denied()},
      {4, AdapterState::powered_off(), BluetoothError::powered_off()},
      {6, AdapterState::unknown(), BluetoothError::adapter_unavailable("adapter state not known yet")},
      {-1, AdapterState::unknown(), BluetoothError::adapter_unavailable("adapter state not known yet")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adapter_state_from_code(c.code), c.state) << c.code;
    EXPECT_EQ(adapter_code_error(c.code), c.error) << c.code;
  }
  // Code 5 is checked apart from the table because powered-on has no pre-check error to pair with
  // it.
  EXPECT_EQ(adapter_state_from_code(5), AdapterState::powered_on());
}

// Each maximal invalid run becomes one replacement r. A truncated but otherwise well-formed prefix
// counts as one run, whereas bytes that cannot extend any valid prefix are replaced one by one.
TEST(Utf8, LossyDecodeReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  // r is the replacement sequence that decode_utf8_lossy writes for each invalid run.
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"caf\xC3\xA9 \xF0\x9F\x8E\xA7", "caf\xC3\xA9 \xF0\x9F\x8E\xA7"},
           Case{"a\xFF"
                "b",
                "a" + r + "b"},
           Case{"\xC3", r},
           Case{"\xE2\x82", r},  // a truncated sequence is one replacement
           Case{"\xE2\x82(", r + "("},
           Case{"\xED\xA0\x80", r + r + r},  // surrogates are not UTF-8
           Case{"\xC0\xAF", r + r},          // overlong
           Case{"\xF4\x90\x80\x80", r + r + r + r},
           Case{"\xF0\x9F\x8E", r},
       }) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    // is_valid_utf8 must agree with the decoder: it is true exactly when lossy decoding leaves the
    // input unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

// Records come back in input order with addresses normalised. The second record has an unparsable
// address and is dropped. The fourth has the same normalised address as the first, so only the
// first is kept. Unknown keys such as "extra" and trailing whitespace after the array are
// accepted.
TEST(PairedDevicesJson, ReadsRecordsInOrderDroppingBadAddresses) {
  const auto devices = parse_paired_devices(R"([
    {"uuids": ["00001101-0000-1000-8000-00805f9b34fb"], "connected": true, "name": "Galaxy Buds3 Pro",
     "address": "aa-bb-cc-dd-ee-ff", "extra": 7},
    {"address": "not an address", "name": "x", "connected": false, "uuids": []},
    {"address": "11:22:33:44:55:66", "name": "", "connected": false, "uuids": []},
    {"address": "AA:BB:CC:DD:EE:FF", "name": "again", "connected": false, "uuids": []}
  ]  )");
  // ASSERT stops the test here, so the lines below never dereference an error result.
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  // Four records in and two out: one lost to a bad address and one to a duplicate address.
  ASSERT_EQ(devices->size(), 2U);
  EXPECT_EQ((*devices)[0].id.text(), "AA:BB:CC:DD:EE:FF");
  // The kept record is the first seen, so its name and connected flag win over those of the later
  // "again" record.
  EXPECT_EQ((*devices)[0].name, "Galaxy Buds3 Pro");
  EXPECT_TRUE((*devices)[0].connected);
  EXPECT_EQ((*devices)[0].uuids, std::vector<std::string>{"00001101-0000-1000-8000-00805f9b34fb"});
  EXPECT_EQ((*devices)[1].id.text(), "11:22:33:44:55:66");
  // An empty name is accepted as is.
  EXPECT_EQ((*devices)[1].name, "");
}

// Structural faults reject the whole list rather than one record. The cases are: empty text, an
// unclosed array, an object instead of an array, trailing text, a non-object element, a missing
// key, a non-bool connected, a null name and a non-string UUID. Each is a Platform error whose
// detail starts with the list prefix.
TEST(PairedDevicesJson, ReaderFailuresArePlatformErrors) {
  for (const char* text :
       {"", "[", "{}", "[] x", "[1]", R"([{"address":"AA:BB:CC:DD:EE:FF","name":"n","connected":true}])",
        R"([{"address":"AA:BB:CC:DD:EE:FF","name":"n","connected":1,"uuids":[]}])",
        R"([{"address":"AA:BB:CC:DD:EE:FF","name":null,"connected":true,"uuids":[]}])",
        R"([{"address":"AA:BB:CC:DD:EE:FF","name":"n","connected":true,"uuids":[3]}])"}) {
    const auto result = parse_paired_devices(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().kind(), BluetoothErrorKind::Platform);
    EXPECT_TRUE(result.error().detail().starts_with("device list: ")) << result.error().detail();
  }
  // The address "A" is invalid, yet the error names the missing key. Keys are therefore checked
  // first, and a missing key fails the list, whereas a bad address only drops its record. Records
  // are counted from 0.
  EXPECT_EQ(parse_paired_devices(R"([{"address":"A","name":"n","connected":true}])").error().detail(),
            "device list: record 0: missing key \"uuids\"");
  // An empty array with surrounding whitespace is a valid, empty list.
  EXPECT_TRUE(parse_paired_devices(" [ ] \n").has_value());
}

}  // namespace
}  // namespace buds_bluetooth::platform::macos
