// The bridge over the real shim and the stand-in stack: the process-wide path that the program uses.
#include <cvb/cvb_testing.h>
#include <gtest/gtest.h>

#include "buds_bluetooth/platform/macos/mac_backend.hpp"
#include "buds_bluetooth/platform/stack.hpp"
#include "service_uuids.hpp"

namespace buds_bluetooth::platform::macos {
namespace {

using namespace std::chrono_literals;

using testing::kSpp;

// Answers each chunk by sending the same bytes back on the channel it arrived on, so whatever the
// backend writes comes back as incoming data.
class EchoPeer final : public RfcommPeer {
 public:
  void received(const std::shared_ptr<RemoteChannel>& channel, std::span<const std::uint8_t> bytes) override {
    channel->send(bytes);
  }
};

// Takes one paired device through the whole backend path: listing, link up, control channel, an
// echoed write, close, link down, and the events those steps raise.
TEST(RealShim, ListsConnectsOpensExchangesAndCloses) {
  Stack& world = stack();
  // stack() hands out one shared object, so it is reset here and again at the end to keep devices,
  // peers and timings from carrying over between tests.
  world.reset();
  // Millisecond timings keep the test quick, and the 200 ms page timeout stays far above the 1 ms
  // page.
  world.set_timing({.page = 1ms, .page_timeout = 200ms, .sdp_query = 1ms, .rfcomm_open = 1ms});
  DeviceSpec spec;
  spec.address = "aa-bb-cc-dd-ee-ff";
  spec.name = "Galaxy Buds3 Pro";
  spec.services = {ServiceRecord::rfcomm({*SdpUuid::parse(kSpp)}, 5)};
  world.pair(spec);
  // The peer is keyed by the upper-case, colon-separated form that DeviceId::parse takes below,
  // while the spec's address uses lower case and hyphens.
  world.set_peer("AA:BB:CC:DD:EE:FF", std::make_shared<EchoPeer>());

  runtime::Logger logger;
  runtime::Runtime rt{logger};
  MacBackend backend{rt, logger};
  // A second backend built on the same runtime and logger reports the same shared bridge as the
  // first.
  EXPECT_EQ(MacBackend(rt, logger).shared(), backend.shared());  // one bridge per process
  ASSERT_EQ(cvb_drain(2000), 1);                                 // the adapter's first report
  // The subscription is taken only after the first drain, so the events checked at the end come
  // from the connect and disconnect steps.
  auto events = backend.subscribe();
  const auto id = *discovery::DeviceId::parse("AA:BB:CC:DD:EE:FF");

  EXPECT_EQ(runtime::block_on(rt, backend.adapter_state()), AdapterState::powered_on());
  const auto devices = runtime::block_on(rt, backend.paired_devices());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  ASSERT_EQ(devices->size(), 1U);
  // PairedDevice is compared whole: id, name, the false flag and a service list holding only kSpp.
  EXPECT_EQ((*devices)[0], (PairedDevice{id, "Galaxy Buds3 Pro", false, {kSpp}}));

  ASSERT_TRUE(runtime::block_on(rt, backend.connect_link(id)).has_value());
  EXPECT_EQ(runtime::block_on(rt, backend.link_status(id)), LinkStatus::Connected);

  auto channel = runtime::block_on(rt, backend.open_control(id, {"00001101000010008000-00805F9B34FB"}));
  ASSERT_TRUE(channel.has_value()) << channel.error().message();
  ASSERT_TRUE(runtime::block_on(rt, channel->writer->write({0xFD, 0x61, 0xDD})).has_value());
  // EchoPeer sends the three bytes back, and they arrive as one chunk.
  EXPECT_EQ(runtime::block_on(rt, channel->incoming.recv()), (runtime::Chunk{0xFD, 0x61, 0xDD}));
  runtime::block_on(rt, channel->writer->close());
  // Once the writer is closed, recv yields nullopt, which marks the end of incoming data.
  EXPECT_EQ(runtime::block_on(rt, channel->incoming.recv()), std::nullopt);

  ASSERT_TRUE(runtime::block_on(rt, backend.disconnect_link(id)).has_value());
  ASSERT_EQ(cvb_drain(2000), 1);
  std::vector<BackendEvent> seen;
  while (auto e = events.try_recv()) seen.push_back(*e);
  EXPECT_NE(std::find(seen.begin(), seen.end(), BackendEvent{DeviceConnected{id}}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), BackendEvent{DeviceDisconnected{id}}), seen.end());
  world.reset();
}

}  // namespace
}  // namespace buds_bluetooth::platform::macos
