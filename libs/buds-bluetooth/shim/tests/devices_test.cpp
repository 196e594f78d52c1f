/*
 * Tests the shim's device-level calls against the simulated stack: the paired-devices JSON,
 * baseband open and close, channel resolution from service UUIDs, and connect and disconnect
 * notifications. Addresses may be given in any case and with hyphens or colons; the shim reports
 * them in upper case with colons. The resolution tests use fast_platform_timing's SDP query time
 * and fast_timing's poll settings to bound how long a query or a refresh takes.
 */
#include <memory>
#include <string>
#include <thread>

#include "shim_fixture.hpp"

namespace cvb_test {
namespace {

using platform::DataElement;
using platform::PageResponse;
using platform::SdpUuid;
using platform::ServiceRecord;

// The caller owns the returned string and must release it with cvb_free, which the unique_ptr
// does. A null result becomes the text <null> so that a failed comparison shows it.
std::string paired_json() {
  std::unique_ptr<char, decltype(&cvb_free)> text(cvb_paired_devices_json(), &cvb_free);
  return text ? std::string(text.get()) : std::string("<null>");
}

class PairedDevicesTest : public ShimTest {};

// The expected JSON has one entry for each distinct address, here in pairing order. The twin,
// which differs from the earbuds only in letter case, is dropped, and so is the device with no
// address. UUIDs from all of a device's records are merged without repeats, so 0x1101 in its short
// form and spp_uuid in full give a single entry.
TEST_F(PairedDevicesTest, ListsEachDeviceOnceWithItsServiceUuids) {
  platform::DeviceSpec buds;
  buds.address = "aa-bb-cc-dd-ee-01";
  buds.name = "Galaxy Buds3 Pro";
  buds.connected = true;
  // The Serial Port Profile in its short form, the vendor service, and the SPP again in full.
  buds.services = {ServiceRecord::rfcomm({SdpUuid::short_form(0x1101), uuid(vendor_uuid)}, 1),
                   ServiceRecord::rfcomm({uuid(spp_uuid)}, 2)};
  platform::stack().pair(buds);

  platform::DeviceSpec single;  // a class-id list that is one bare UUID, not a sequence
  single.address = "11:22:33:44:55:66";
  single.name = "Speaker";
  single.services = {ServiceRecord::rfcomm({SdpUuid::short_form(0x110B)}, 3, true)};
  platform::stack().pair(single);

  platform::DeviceSpec twin;  // the earbuds again, written differently
  twin.address = "AA:bb:CC:dd:EE:01";
  twin.name = "Twin";
  twin.listed_twice = true;
  platform::stack().pair(twin);

  // A device with no address is left out of the JSON entirely.
  platform::DeviceSpec no_address;
  no_address.name = "Ghost";
  platform::stack().pair(no_address);

  platform::DeviceSpec unnamed;  // falls back to its address
  // The address field is normalised to colons, while the fallback name keeps the address exactly
  // as it was given, hyphens included.
  unnamed.address = "01-02-03-04-05-06";
  platform::stack().pair(unnamed);

  platform::DeviceSpec nameless;  // neither a name nor a fallback
  nameless.address = "0A:0B:0C:0D:0E:0F";
  // With neither a name nor an address to fall back on, the name is the empty string.
  nameless.has_name_or_address = false;
  ServiceRecord odd;  // attributes without UUIDs contribute nothing
  odd.attributes.emplace(
      ServiceRecord::service_class_id_list,
      DataElement::make_sequence({DataElement::make_text("x"), DataElement::make_unsigned(7)}));
  // An empty ServiceRecord adds nothing either, so uuids stays empty.
  nameless.services = {odd, ServiceRecord{}};
  platform::stack().pair(nameless);

  EXPECT_EQ(paired_json(),
            R"([{"address":"AA:BB:CC:DD:EE:01","name":"Galaxy Buds3 Pro","connected":true,)"
            R"("uuids":["00001101-0000-1000-8000-00805f9b34fb","12345678-9abc-def0-1234-56789abcdef0"]},)"
            R"({"address":"11:22:33:44:55:66","name":"Speaker","connected":false,)"
            R"("uuids":["0000110b-0000-1000-8000-00805f9b34fb"]},)"
            R"({"address":"01:02:03:04:05:06","name":"01-02-03-04-05-06","connected":false,"uuids":[]},)"
            R"({"address":"0A:0B:0C:0D:0E:0F","name":"","connected":false,"uuids":[]}])");
}

// With no devices the result is []. A name containing an invalid byte has it replaced by U+FFFD,
// which is EF BF BD in UTF-8.
TEST_F(PairedDevicesTest, EmptyListAndInvalidNames) {
  EXPECT_EQ(paired_json(), "[]");
  platform::DeviceSpec odd;
  odd.address = "AA:BB:CC:DD:EE:02";
  odd.name = std::string("Buds \xFF");  // not UTF-8: replaced, never a failure
  platform::stack().pair(odd);
  EXPECT_EQ(paired_json(),
            "[{\"address\":\"AA:BB:CC:DD:EE:02\",\"name\":\"Buds "
            "\xEF\xBF\xBD\",\"connected\":false,\"uuids\":[]}]");
}

class BasebandTest : public ShimTest {};

// Each case sets the page response and the starting link, then checks cvb_open_baseband's result
// and the link afterwards. An already connected device gives OK even though a page would fail. A
// failed page returns the platform's IOReturn value itself, so error and busy give different
// codes. A page that reports failure yet connects counts as OK.
TEST_F(BasebandTest, OpenGivesTheStatusOfThePage) {
  const struct {
    const char* name;
    bool connected;
    PageResponse page;
    platform::IOReturn failure;
    std::int32_t result;
    bool connected_after;
  } cases[] = {
      {"answers", false, PageResponse::answers, platform::io_return::error, CVB_OK, true},
      {"already connected", true, PageResponse::fails, platform::io_return::error, CVB_OK, true},
      {"no answer", false, PageResponse::no_answer, platform::io_return::error, CVB_ERR_TIMEOUT, false},
      {"fails", false, PageResponse::fails, platform::io_return::error, 0x600002BC, false},
      {"busy", false, PageResponse::fails, platform::io_return::busy, 0x600002D5, false},
      {"fails yet connects", false, PageResponse::fails_but_connects, platform::io_return::error, CVB_OK,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // pair_earbuds pairs again each round, so each case starts from its own link state.
    pair_earbuds({.page = c.page, .page_failure = c.failure}, c.connected);
    EXPECT_EQ(cvb_open_baseband(earbuds), c.result);
    EXPECT_EQ(cvb_is_connected("aa-bb-cc-dd-ee-01"), c.connected_after ? 1 : 0);
  }
}

// Closing a link that is already down is OK. A close the platform refuses returns that status
// unchanged and leaves the link up.
TEST_F(BasebandTest, CloseDropsTheLinkOrGivesTheSystemStatus) {
  pair_earbuds();
  EXPECT_EQ(cvb_close_baseband(earbuds), CVB_OK);
  EXPECT_EQ(cvb_is_connected(earbuds), 0);
  EXPECT_EQ(cvb_close_baseband(earbuds), CVB_OK);  // already down

  pair_earbuds({.close_status = platform::io_return::not_ready});
  EXPECT_EQ(cvb_close_baseband(earbuds), 0x600002D8);
  EXPECT_EQ(cvb_is_connected(earbuds), 1);
}

TEST_F(BasebandTest, UnknownAddressesAreNotPaired) {
  pair_earbuds();
  // An unknown address, an empty string, an address without separators, and null each give
  // NOT_PAIRED from all four calls.
  for (const char* address : {"AA:BB:CC:DD:EE:02", "", "AABBCCDDEE01", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(address ? address : "null");
    EXPECT_EQ(cvb_is_connected(address), CVB_ERR_NOT_PAIRED);
    EXPECT_EQ(cvb_open_baseband(address), CVB_ERR_NOT_PAIRED);
    EXPECT_EQ(cvb_close_baseband(address), CVB_ERR_NOT_PAIRED);
    EXPECT_EQ(cvb_open_rfcomm(address, vendor_channel, 5), CVB_ERR_NOT_PAIRED);
  }
}

class ResolveTest : public ShimTest {
 protected:
  // Passes the UUID texts as a C array with its count; refresh asks for a new SDP query, and id
  // receives the channel found.
  std::int32_t resolve(std::vector<const char*> uuids, bool refresh, std::uint8_t& id) {
    return cvb_resolve_channel(earbuds, uuids.data(), uuids.size(), refresh, &id);
  }
};

TEST_F(ResolveTest, CachedRecordAnswersAtOnceUnlessARefreshIsAsked) {
  pair_earbuds();
  // The earbuds now offer the service elsewhere; only a query finds that out.
  platform::stack().set_services(earbuds, {ServiceRecord::rfcomm({uuid(vendor_uuid)}, 9)}, false);
  std::uint8_t id = 0;
  EXPECT_EQ(resolve({vendor_uuid}, false, id), CVB_OK);
  EXPECT_EQ(id, vendor_channel);
  // No query was made: after a query's time the cached record still answers.
  std::this_thread::sleep_for(fast_platform_timing().sdp_query * 3);
  EXPECT_EQ(resolve({vendor_uuid}, false, id), CVB_OK);
  EXPECT_EQ(id, vendor_channel);

  // A refresh always queries and waits at least one poll, even when the cache has an answer.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve({vendor_uuid}, true, id), CVB_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(fast_timing().resolve_poll_interval_ms));
  // The refresh's query ends on the stack's own thread; a plain resolve asks nothing, so asking
  // again until the new record answers changes nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Keeps resolving without a refresh until channel 9 appears, for at most 10 seconds.
  for (;;) {
    ASSERT_EQ(resolve({vendor_uuid}, false, id), CVB_OK);
    if (id == 9 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(fast_platform_timing().sdp_query);
  }
  EXPECT_EQ(id, 9);
}

// With the records not yet known, even a plain resolve queries. The full spp_uuid matches the
// record's short 0x1101 form, giving channel 4.
TEST_F(ResolveTest, QueriesWhenTheRecordIsNotKnownYet) {
  platform::DeviceSpec spec;
  spec.address = earbuds;
  spec.services = {ServiceRecord::rfcomm({SdpUuid::short_form(0x1101)}, 4)};
  spec.services_known = false;
  platform::stack().pair(spec);
  std::uint8_t id = 0;
  EXPECT_EQ(resolve({spp_uuid}, false, id), CVB_OK);
  EXPECT_EQ(id, 4);
}

TEST_F(ResolveTest, UuidTextsInAnyCaseWithOrWithoutHyphens) {
  pair_earbuds();
  // Because this record comes first, vendor_uuid alone gives NO_CHANNEL, while a list that also
  // holds spp_uuid goes on to channel 6.
  ServiceRecord without_rfcomm;  // lists the vendor UUID but offers no channel: the next UUID is tried
  without_rfcomm.attributes.emplace(ServiceRecord::service_class_id_list,
                                    DataElement::make_uuid(uuid(vendor_uuid)));
  platform::stack().set_services(
      earbuds, {without_rfcomm, ServiceRecord::rfcomm({SdpUuid::short_form(0x1101)}, 6)}, true);

  // Upper case, no hyphens, and hyphens in unusual places all parse. Null entries, non-UUID text
  // and a 31-digit text are skipped in favour of the next entry. The non-hex digit g leaves
  // nothing to try.
  const struct {
    std::vector<const char*> uuids;
    std::int32_t result;
  } cases[] = {
      {{"00001101-0000-1000-8000-00805F9B34FB"}, CVB_OK},
      {{"0000110100001000800000805f9b34fb"}, CVB_OK},
      {{"0-0-0-0-1101-0000-1000-8000-00805f9b34fb"}, CVB_OK},
      {{nullptr, "not a uuid", "00001101-0000-1000-8000-00805f9b34f", spp_uuid}, CVB_OK},
      {{vendor_uuid, spp_uuid}, CVB_OK},
      {{"00001101-0000-1000-8000-00805f9b34fg"}, CVB_ERR_NO_CHANNEL},
      {{vendor_uuid}, CVB_ERR_NO_CHANNEL},
      {{nullptr}, CVB_ERR_NO_CHANNEL},
  };
  for (const auto& c : cases) {
    std::uint8_t id = 0;
    // The message names the last UUID of the case, so a failure shows which case it was.
    EXPECT_EQ(resolve(c.uuids, false, id), c.result) << (c.uuids.back() ? c.uuids.back() : "null");
    if (c.result == CVB_OK) {
      EXPECT_EQ(id, 6);
    }
  }
}

// The query fails, and the only record offering SPP was never cached, so no channel is found.
TEST_F(ResolveTest, NoChannelAfterTheQueryAndItsPolls) {
  pair_earbuds({.sdp_query_fails = true});
  platform::stack().set_services(earbuds, {ServiceRecord::rfcomm({uuid(spp_uuid)}, 3)}, false);
  // 0xAA marks id so the test can check that a failed resolve leaves it untouched.
  std::uint8_t id = 0xAA;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve({spp_uuid}, false, id), CVB_ERR_NO_CHANNEL);
  EXPECT_EQ(id, 0xAA);
  // Every poll is waited for: 10 polls of 5 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

// A zero count, a null list and a null id give BAD_ARGUMENTS; an unknown or null address gives
// NOT_PAIRED.
TEST_F(ResolveTest, BadArgumentsAndUnknownDevices) {
  pair_earbuds();
  const char* uuids[] = {vendor_uuid};
  std::uint8_t id = 0;
  EXPECT_EQ(cvb_resolve_channel(earbuds, uuids, 0, false, &id), CVB_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(cvb_resolve_channel(earbuds, nullptr, 1, false, &id), CVB_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(cvb_resolve_channel(earbuds, uuids, 1, false, nullptr), CVB_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(cvb_resolve_channel("AA:BB:CC:DD:EE:02", uuids, 1, false, &id), CVB_ERR_NOT_PAIRED);
  EXPECT_EQ(cvb_resolve_channel(nullptr, uuids, 1, false, &id), CVB_ERR_NOT_PAIRED);
}

class NotificationTest : public ShimTest {};

// The device is paired under a hyphenated lower-case address, yet both events carry earbuds' colon
// form. Two rounds show the watch stays on after a disconnect.
TEST_F(NotificationTest, ConnectAndDisconnectCarryTheNormalisedAddress) {
  platform::DeviceSpec spec;
  spec.address = "aa-bb-cc-dd-ee-01";
  platform::stack().pair(spec);
  EXPECT_EQ(cvb_watch_devices(), CVB_OK);
  EXPECT_EQ(cvb_watch_devices(), CVB_OK);  // registers once

  for (int round = 0; round < 2; ++round) {
    log_.clear();
    platform::stack().set_link(earbuds, true);
    const auto connected = log_.wait_for_kind(CVB_EVENT_DEVICE_CONNECTED);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->address, std::optional<std::string>(earbuds));
    platform::stack().set_link(earbuds, false);
    const auto disconnected = log_.wait_for_kind(CVB_EVENT_DEVICE_DISCONNECTED);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->address, std::optional<std::string>(earbuds));
    ASSERT_EQ(cvb_drain(3000), 1);
    const auto events = log_.events();
    ASSERT_EQ(events.size(), 2u);  // one of each, however often the watch was asked for
    EXPECT_EQ(events[0].kind, CVB_EVENT_DEVICE_CONNECTED);
    EXPECT_EQ(events[1].kind, CVB_EVENT_DEVICE_DISCONNECTED);
  }
}

// Link changes made through the shim's own baseband calls raise events too.
TEST_F(NotificationTest, BasebandChangesAreNotifiedToo) {
  pair_earbuds({}, false);
  ASSERT_EQ(cvb_watch_devices(), CVB_OK);
  ASSERT_EQ(cvb_open_baseband(earbuds), CVB_OK);
  EXPECT_TRUE(log_.wait_for_kind(CVB_EVENT_DEVICE_CONNECTED));
  ASSERT_EQ(cvb_close_baseband(earbuds), CVB_OK);
  EXPECT_TRUE(log_.wait_for_kind(CVB_EVENT_DEVICE_DISCONNECTED));
}

// Starting the watch while the device is already linked raises CONNECTED at once; unpairing it
// raises DISCONNECTED.
TEST_F(NotificationTest, DevicesConnectedBeforeTheWatchAreReported) {
  pair_earbuds();  // link up from the start
  ASSERT_EQ(cvb_watch_devices(), CVB_OK);
  EXPECT_TRUE(log_.wait_for_kind(CVB_EVENT_DEVICE_CONNECTED));
  platform::stack().unpair(earbuds);
  EXPECT_TRUE(log_.wait_for_kind(CVB_EVENT_DEVICE_DISCONNECTED));
}

}  // namespace
}  // namespace cvb_test
