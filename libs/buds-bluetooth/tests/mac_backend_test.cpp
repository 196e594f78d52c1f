/*
 * Drives MacBackend against the scripted FakeShim and checks what each operation asks of the shim
 * and returns. Calls are recorded in order, channels are opened and closed, and shim events are
 * raised by hand to play the shim's own threads. Every BridgeTest shares one Shared, which owns
 * the channel-slot table and the event broadcast. Tests that need short timeouts build a second
 * backend on that same Shared, and the Capture logger lets them assert on log records.
 */
#include "buds_bluetooth/platform/macos/mac_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fake_shim.hpp"
#include "service_uuids.hpp"

namespace buds_bluetooth::platform::macos {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using ::testing::ElementsAre;
using testing::FakeShim;
using testing::Hold;
using testing::kSpp;

// A second service UUID, listed ahead of SPP in one test to show that UUIDs reach resolve in the
// order given.
constexpr const char* kVendor = "2e73a4ad-332d-41fc-90e2-16bef06523f2";

// The dashed spelling normalises to AA:BB:CC:DD:EE:FF, which is the address every recorded shim
// call shows.
discovery::DeviceId buds() { return *discovery::DeviceId::parse("aa-bb-cc-dd-ee-ff"); }

// Trace level lets every record through, so tests can count warnings and read info fields.
runtime::Logger capturing_logger(const std::shared_ptr<Capture>& capture) {
  runtime::Logger logger;
  logger.add_subscriber(runtime::Filter::at_level(runtime::Level::Trace), capture);
  return logger;
}

// Members are built in declaration order. The logger exists before the runtime and Shared use it,
// and rt and shared exist before backend takes them. Shared::create calls the shim's init, which
// is why "init" heads the call list.
class BridgeTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks the test thread on rt until the coroutine finishes, so each test reads like
    // straight-line code.
    return runtime::block_on(rt, std::move(task));
  }

  // Opens a channel with the default script and returns it.
  transport::ControlChannel open() {
    // With the default script, resolve yields channel 3 and the fake confirms the open at once, so
    // this succeeds without further setup.
    auto channel = run(backend.open_control(buds(), {kSpp}));
    EXPECT_TRUE(channel.has_value()) << channel.error().message();
    return std::move(*channel);
  }

  // Takes what the queue holds right now, stopping at its end.
  std::vector<std::string> drain(runtime::ChunkReceiver& rx, std::size_t at_most) {
    // Each caller closes the channel first, so the loop reaches the end marker instead of waiting
    // for more chunks.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < at_most; ++i) {
      auto chunk = run(rx.recv());
      // An empty result means the queue was closed; it is recorded as "<end>" and draining stops.
      if (!chunk) {
        out.push_back("<end>");
        break;
      }
      out.emplace_back(chunk->begin(), chunk->end());
    }
    return out;
  }

  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  runtime::Logger logger = capturing_logger(capture);
  std::shared_ptr<FakeShim> shim = std::make_shared<FakeShim>();
  runtime::Runtime rt{logger};
  std::shared_ptr<Shared> shared = Shared::create(shim, logger);
  // Two seconds is long enough that only tests which build a quicker backend ever hit a timeout.
  BridgeConfig config{.worker_timeout = 2s, .open_confirm_wait = 2s};
  MacBackend backend{rt, shared, config};
};

TEST_F(BridgeTest, NameAndCapabilities) {
  EXPECT_EQ(backend.name(), "macos-iobluetooth");
  const BluetoothCapabilities caps = backend.capabilities();
  EXPECT_TRUE(caps.can_connect_link);
  EXPECT_TRUE(caps.can_disconnect_link);
  EXPECT_TRUE(caps.can_open_control);
  // Link status is reported as not reliable, and the second note says why.
  EXPECT_FALSE(caps.link_status_reliable);
  EXPECT_THAT(
      caps.notes,
      ElementsAre("Release to Phone closes the whole Bluetooth link to this Mac (audio and control). macOS "
                  "offers no public API to drop only the audio profile.",
                  "IOBluetooth can under-report the link state; audio devices are used to confirm it."));
}

// adapter_state maps every code, unknown ones included, to a state and never fails. Only the
// powered-on pre-check of device operations registers for notifications, so watch_devices must not
// appear here.
TEST_F(BridgeTest, AdapterStateNeverFailsAndRegistersNothing) {
  struct Case {
    std::int32_t code;
    AdapterState state;
  };
  for (const Case& c :
       {Case{0, AdapterState::unknown()}, Case{1, AdapterState::unavailable("Bluetooth is restarting")},
        Case{2, AdapterState::unavailable("this Mac has no supported Bluetooth controller")},
        Case{3, AdapterState::unauthorized()}, Case{4, AdapterState::powered_off()},
        Case{5, AdapterState::powered_on()}, Case{9, AdapterState::unknown()}}) {
    shim->adapter = c.code;
    EXPECT_EQ(run(backend.adapter_state()), c.state) << c.code;
  }
  for (const auto& call : shim->calls()) EXPECT_NE(call, "watch_devices");
}

// Every operation that needs the adapter refuses before touching the device.
TEST_F(BridgeTest, AdapterPreCheckRefusesBeforeAnyDeviceCall) {
  // Each not-powered-on code must give every device operation the same error the pre-check table
  // defines.
  struct Case {
    std::int32_t code;
    BluetoothError error;
  };
  const Case cases[] = {
      {0, BluetoothError::adapter_unavailable("adapter state not known yet")},
      {1, BluetoothError::adapter_unavailable("Bluetooth is restarting")},
      {2, BluetoothError::adapter_unavailable("this Mac has no supported Bluetooth controller")},
      {3, BluetoothError::permission_denied()},
      {4, BluetoothError::powered_off()},
  };
  for (const Case& c : cases) {
    shim->adapter = c.code;
    EXPECT_EQ(run(backend.paired_devices()).error(), c.error) << c.code;
    EXPECT_EQ(run(backend.link_status(buds())).error(), c.error) << c.code;
    EXPECT_EQ(run(backend.connect_link(buds())).error(), c.error) << c.code;
    EXPECT_EQ(run(backend.disconnect_link(buds())).error(), c.error) << c.code;
    EXPECT_EQ(run(backend.open_control(buds(), {kSpp})).error(), c.error) << c.code;
  }
  // device_calls filters out init, adapter_state and watch_devices, so an empty list proves no
  // operation got past the pre-check.
  EXPECT_THAT(shim->device_calls(), ::testing::IsEmpty());
  for (const auto& call : shim->calls()) EXPECT_NE(call, "watch_devices");
}

// The full order: init from Shared::create, the pre-check, the notification registration that only
// a powered-on adapter triggers, then the device call with the normalised address.
TEST_F(BridgeTest, PoweredOnPreCheckRegistersForConnectNotifications) {
  ASSERT_TRUE(run(backend.link_status(buds())).has_value());
  EXPECT_THAT(shim->calls(),
              ElementsAre("init", "adapter_state", "watch_devices", "is_connected AA:BB:CC:DD:EE:FF"));
}

// is_connected answers 1 or 0 for the link. Negative statuses map as bridge_error does, and other
// positives become IOReturn errors.
TEST_F(BridgeTest, LinkStatusCodes) {
  struct Case {
    std::int32_t code;
    std::expected<LinkStatus, BluetoothError> result;
  };
  const Case cases[] = {
      {1, LinkStatus::Connected},
      {0, LinkStatus::Disconnected},
      // The adapter went off between the pre-check and the call.
      {-1, std::unexpected(BluetoothError::adapter_unavailable("Bluetooth is not ready"))},
      {-2, std::unexpected(BluetoothError::not_paired())},
      {2, std::unexpected(BluetoothError::platform("IOReturn 0x00000002"))},
  };
  for (const Case& c : cases) {
    // The lambda captures the code by value, so each pass installs its own answer.
    shim->is_connected_fn = [code = c.code](const std::string&) { return code; };
    EXPECT_EQ(run(backend.link_status(buds())), c.result) << c.code;
  }
}

TEST_F(BridgeTest, ConnectAndDisconnectStatuses) {
  shim->open_baseband_fn = [](const std::string&) { return 0; };
  EXPECT_TRUE(run(backend.connect_link(buds())).has_value());
  // In connect_link, status -3 means the device did not answer the page. It becomes device_busy
  // with a hint, not a plain timeout.
  shim->open_baseband_fn = [](const std::string&) { return -3; };
  EXPECT_EQ(
      run(backend.connect_link(buds())).error(),
      BluetoothError::device_busy(
          "the earbuds did not answer; they may be in the case, out of range, or busy with another device"));
  shim->open_baseband_fn = [](const std::string&) { return -2; };
  EXPECT_EQ(run(backend.connect_link(buds())).error(), BluetoothError::not_paired());

  EXPECT_TRUE(run(backend.disconnect_link(buds())).has_value());
  shim->close_baseband_fn = [](const std::string&) { return 0x2C0; };
  // A positive status is shown as an IOReturn in eight hex digits: 0x2C0 prints as 0x000002C0.
  EXPECT_EQ(run(backend.disconnect_link(buds())).error().message(), "Bluetooth error: IOReturn 0x000002C0");
  // Only the baseband open gives -3 a meaning of its own.
  shim->close_baseband_fn = [](const std::string&) { return -3; };
  EXPECT_EQ(run(backend.disconnect_link(buds())).error(), BluetoothError::timeout());
}

// The shim's text must be released once read; "free" right after "paired_devices_json" shows that.
// A name with an invalid byte is decoded lossily rather than failing the list.
TEST_F(BridgeTest, PairedDevicesReadsTheShimTextAndReleasesIt) {
  shim->paired_json = [] {
    return testing::shim_text(std::string(R"([{"address":"AA:BB:CC:DD:EE:FF","name":"Buds )") + "\xFF" +
                              R"(","connected":true,"uuids":["00001101-0000-1000-8000-00805f9b34fb"]}])");
  };
  const auto devices = run(backend.paired_devices());
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  ASSERT_EQ(devices->size(), 1U);
  EXPECT_EQ((*devices)[0].name, "Buds \xEF\xBF\xBD");
  EXPECT_THAT(shim->device_calls(), ElementsAre("paired_devices_json", "free"));

  // A null text from the shim counts as the adapter not being ready.
  shim->paired_json = [] { return static_cast<char*>(nullptr); };
  EXPECT_EQ(run(backend.paired_devices()).error(),
            BluetoothError::adapter_unavailable("Bluetooth is not ready"));

  // Malformed JSON gives the same Platform error and detail prefix as the pure reader test.
  shim->paired_json = [] { return testing::shim_text("[{]"); };
  const auto bad = run(backend.paired_devices());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), BluetoothErrorKind::Platform);
  EXPECT_TRUE(bad.error().detail().starts_with("device list: ")) << bad.error().detail();
}

// With a 50 ms worker limit, connect_link gives up with timeout while the shim call is still
// blocked, as finished shows. The stranded call keeps running on its worker.
TEST_F(BridgeTest, WorkerTimeOutIsTimeoutAndTheCallRunsOn) {
  BridgeConfig quick = config;
  quick.worker_timeout = 50ms;
  MacBackend impatient{rt, shared, quick};
  Hold hold;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The lambda copies hold and finished, because the worker may outlive this frame.
  shim->open_baseband_fn = [hold, finished](const std::string&) {
    hold.wait();
    *finished = true;
    return 0;
  };
  const auto started = runtime::Clock::now();
  EXPECT_EQ(run(impatient.connect_link(buds())).error(), BluetoothError::timeout());
  EXPECT_GE(runtime::Clock::now() - started, 50ms);
  EXPECT_FALSE(finished->load());
  // Releasing lets the stranded worker return, so it does not sit out the hold's ten-second limit.
  hold.release();
}

// An exception thrown inside a shim call is caught on the worker and turned into a Platform error
// carrying its what() text.
TEST_F(BridgeTest, FailedWorkerIsPlatformError) {
  shim->is_connected_fn = [](const std::string&) -> std::int32_t {
    throw std::runtime_error("shim crashed");
  };
  EXPECT_EQ(run(backend.link_status(buds())).error(),
            BluetoothError::platform("worker failed: shim crashed"));
}

// open_control makes two attempts, each a baseband open followed by a resolve. The first asks for
// cached records, the second for a refresh. UUIDs pass in the caller's order, and the first open
// uses handle 1.
TEST_F(BridgeTest, OpenControlSecondRefreshingAttemptFindsTheChannel) {
  shim->resolve_fn = [](const std::string&, const std::vector<std::string>&, bool refresh,
                        std::uint8_t* channel) {
    if (!refresh) return -4;
    *channel = 7;
    return 0;
  };
  auto channel = run(backend.open_control(buds(), {kVendor, kSpp}));
  ASSERT_TRUE(channel.has_value()) << channel.error().message();
  EXPECT_THAT(shim->device_calls(),
              ElementsAre("open_baseband AA:BB:CC:DD:EE:FF",
                          std::string("resolve AA:BB:CC:DD:EE:FF cached ") + kVendor + " " + kSpp,
                          "open_baseband AA:BB:CC:DD:EE:FF",
                          std::string("resolve AA:BB:CC:DD:EE:FF refresh ") + kVendor + " " + kSpp,
                          "open_rfcomm AA:BB:CC:DD:EE:FF 7 1"));
  // The success log keeps the address redacted and gives the resolved channel as a decimal field.
  const auto open = capture->first("RFCOMM control channel open");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->level, runtime::Level::Info);
  EXPECT_EQ(open->target, "buds_bluetooth::platform::macos");
  EXPECT_THAT(open->fields, ElementsAre(std::pair<std::string, std::string>{"device", "AA:**:**:**:**:FF"},
                                        std::pair<std::string, std::string>{"channel_id", "7"}));
}

// When both attempts fail, the error returned is the one from the second attempt, and no RFCOMM
// open is tried. A failing baseband open decides the error even though resolve would succeed.
TEST_F(BridgeTest, OpenControlFailuresKeepTheLastAttemptsError) {
  struct Case {
    const char* name;
    std::function<std::int32_t(const std::string&)> baseband;
    std::int32_t resolve;
    BluetoothError error;
  };
  const Case cases[] = {
      {"no channel", nullptr, -4, BluetoothError::service_not_found()},
      {"not paired", nullptr, -2, BluetoothError::not_paired()},
      {"bad arguments", nullptr, -8, BluetoothError::platform("bridge error -8")},
      {"page time-out", [](const std::string&) { return -3; }, 0,
       BluetoothError::device_busy(
           "the earbuds did not answer; they may be in the case or connected to another device")},
      {"baseband status", [](const std::string&) { return 0x2BC; }, 0,
       BluetoothError::platform("IOReturn 0x000002BC")},
  };
  for (const Case& c : cases) {
    shim->clear_calls();
    // A null baseband script falls back to success, so only resolve decides the outcome.
    shim->open_baseband_fn = c.baseband ? c.baseband : [](const std::string&) { return 0; };
    shim->resolve_fn = [r = c.resolve](const std::string&, const std::vector<std::string>&, bool,
                                       std::uint8_t*) { return r; };
    EXPECT_EQ(run(backend.open_control(buds(), {kSpp})).error(), c.error) << c.name;
    // Two attempts, no channel open.
    for (const auto& call : shim->calls()) EXPECT_FALSE(call.starts_with("open_rfcomm")) << c.name;
  }
}

// Each attempt takes a fresh handle, here 1 and then 2. A failed event removes that handle's slot,
// so no slot is left behind after the two refusals.
TEST_F(BridgeTest, OpenControlRefusedTwice) {
  shim->open_rfcomm_fn = [this](const std::string&, std::uint8_t, std::int64_t handle) {
    shim->raise(kEventChannelFailed, handle, nullptr, nullptr, 0, 0);
    return 0;
  };
  EXPECT_EQ(run(backend.open_control(buds(), {kSpp})).error(),
            BluetoothError::control_unavailable("the earbuds refused or did not open the control channel"));
  EXPECT_FALSE(shared->has_slot(1));
  EXPECT_FALSE(shared->has_slot(2));
}

// Handle 1 is refused and handle 2 never answers. After open_confirm_wait the backend reports
// timeout and closes handle 2 as its last call. The scripted close raises a failed event, and that
// event is what removes slot 2.
TEST_F(BridgeTest, OpenControlRefusedThenSilentTimesOutAndClosesTheHandle) {
  BridgeConfig quick = config;
  quick.open_confirm_wait = 50ms;
  MacBackend impatient{rt, shared, quick};
  shim->open_rfcomm_fn = [this](const std::string&, std::uint8_t, std::int64_t handle) {
    if (handle == 1) shim->raise(kEventChannelFailed, handle, nullptr, nullptr, 0, 0);
    return 0;  // the second channel never answers
  };
  shim->close_rfcomm_fn = [this](std::int64_t handle) {
    shim->raise(kEventChannelFailed, handle, nullptr, nullptr, 0, 0);
    return 1;
  };
  EXPECT_EQ(run(impatient.open_control(buds(), {kSpp})).error(), BluetoothError::timeout());
  const auto calls = shim->calls();
  EXPECT_EQ(calls.back(), "close_rfcomm 2");
  EXPECT_FALSE(shared->has_slot(2));
}

// An RFCOMM open status of -5 carries the same text as bridge_error(-5). The slot made for that
// handle is removed again.
TEST_F(BridgeTest, OpenControlRfcommStatusRemovesTheSlot) {
  shim->open_rfcomm_fn = [](const std::string&, std::uint8_t, std::int64_t) { return -5; };
  EXPECT_EQ(run(backend.open_control(buds(), {kSpp})).error(),
            BluetoothError::control_unavailable("RFCOMM open failed"));
  EXPECT_FALSE(shared->has_slot(1));
  EXPECT_FALSE(shared->has_slot(2));
}

// A worker timeout during the RFCOMM open ends open_control at once, with no second attempt. Slot
// 1 stays because the stranded call may still open the channel, and only a later closed or failed
// event for handle 1 clears it.
TEST_F(BridgeTest, OpenControlWorkerTimeOutEndsAtOnceAndLeavesTheSlot) {
  BridgeConfig quick = config;
  quick.worker_timeout = 50ms;
  MacBackend impatient{rt, shared, quick};
  Hold hold;
  shim->open_rfcomm_fn = [hold](const std::string&, std::uint8_t, std::int64_t) {
    hold.wait();
    return 0;
  };
  EXPECT_EQ(run(impatient.open_control(buds(), {kSpp})).error(), BluetoothError::timeout());
  EXPECT_TRUE(shared->has_slot(1));  // only the shim's closed event can tell the handle is done
  hold.release();
  shim->raise(kEventChannelFailed, 1, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(shared->has_slot(1));

  shim->clear_calls();
  Hold resolving;
  shim->resolve_fn = [resolving](const std::string&, const std::vector<std::string>&, bool, std::uint8_t*) {
    resolving.wait();
    return -4;
  };
  // A timeout during resolve also ends after a single attempt. Releasing the hold lets the
  // stranded resolve return -4, but nothing retries.
  EXPECT_EQ(run(impatient.open_control(buds(), {kSpp})).error(), BluetoothError::timeout());
  resolving.release();
  EXPECT_EQ(shim->device_calls().size(), 2U);  // one attempt: baseband open and resolve
}

// UUIDs with an embedded NUL are dropped before any shim call, since a C string would cut them
// short. If none are left, the result is service_not_found and the device is never touched.
TEST_F(BridgeTest, OpenControlSkipsUuidsWithNulBytes) {
  const std::string nul_spp = std::string("00001101") + '\0' + "-0000-1000-8000-00805f9b34fb";
  EXPECT_EQ(run(backend.open_control(buds(), {nul_spp, std::string(1, '\0')})).error(),
            BluetoothError::service_not_found());
  EXPECT_THAT(shim->device_calls(), ::testing::IsEmpty());
  EXPECT_TRUE(run(backend.open_control(buds(), {nul_spp, kSpp})).has_value());
  // Index 1 is the resolve that follows the baseband open, and only the clean UUID reaches it.
  EXPECT_EQ(shim->device_calls()[1], std::string("resolve AA:BB:CC:DD:EE:FF cached ") + kSpp);
}

// Empty data and null data are not delivered. A repeated opened event changes nothing. After the
// closed event the queue ends, and later data is dropped without a warning.
TEST_F(BridgeTest, IncomingYieldsChunksInOrderThenEndsAfterTheClose) {
  transport::ControlChannel channel = open();
  shim->raise_data(1, "first");
  shim->raise_data(1, "");  // nothing to deliver
  shim->raise(kEventChannelData, 1, nullptr, nullptr, 3, 0);
  shim->raise_data(1, "second");
  // A repeated opened event finds the signal used and changes nothing.
  shim->raise(kEventChannelOpened, 1, nullptr, nullptr, 0, 672);
  shim->raise(kEventChannelClosed, 1, nullptr, nullptr, 0, 0);
  shim->raise_data(1, "late");
  EXPECT_THAT(drain(channel.incoming, 5), ElementsAre("first", "second", "<end>"));
  EXPECT_EQ(capture->count("control channel consumer is behind; dropped a chunk"), 0U);
}

// The queue holds 256 chunks. Of 258 raised, the last two are dropped with one warning each.
// Draining after the close gives 256 chunks plus the end marker, 257 entries in all.
TEST_F(BridgeTest, FullQueueDropsWithOneWarningPerChunk) {
  transport::ControlChannel channel = open();
  for (int i = 0; i < 258; ++i) shim->raise_data(1, std::to_string(i));
  EXPECT_EQ(capture->count("control channel consumer is behind; dropped a chunk"), 2U);
  const auto warning = capture->first("control channel consumer is behind; dropped a chunk");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->level, runtime::Level::Warn);
  EXPECT_EQ(warning->target, "buds_bluetooth::platform::macos");
  shim->raise(kEventChannelClosed, 1, nullptr, nullptr, 0, 0);
  const auto chunks = drain(channel.incoming, 300);
  ASSERT_EQ(chunks.size(), 257U);
  EXPECT_EQ(chunks[0], "0");
  EXPECT_EQ(chunks[255], "255");
  EXPECT_EQ(chunks[256], "<end>");
}

// Data for a handle with no slot is ignored silently. Once the consumer's receiver is destroyed
// while the shim side stays open, the slot still exists, and its chunk counts as a dropped chunk
// with a warning.
TEST_F(BridgeTest, ChunksForUnknownOrAbandonedChannels) {
  shim->raise_data(99, "nobody");
  EXPECT_EQ(capture->count("control channel consumer is behind; dropped a chunk"), 0U);
  { transport::ControlChannel channel = open(); }  // the consumer went away but the channel is still open
  shim->raise_data(1, "orphan");
  EXPECT_EQ(capture->count("control channel consumer is behind; dropped a chunk"), 1U);
}

// The writer passes bytes unchanged to the channel's handle and maps write statuses as
// bridge_error does. An empty write is refused by the shim with the bad-arguments status, which
// reads as bridge error -8.
TEST_F(BridgeTest, WriterMapsStatusesAndPassesBytes) {
  transport::ControlChannel channel = open();
  std::vector<std::uint8_t> written;
  shim->write_fn = [&](std::int64_t, const std::vector<std::uint8_t>& bytes) {
    written = bytes;
    return 0;
  };
  EXPECT_TRUE(run(channel.writer->write({0xFD, 0x61, 0xDD})).has_value());
  EXPECT_EQ(written, (std::vector<std::uint8_t>{0xFD, 0x61, 0xDD}));
  EXPECT_EQ(shim->calls().back(), "write 1 3");

  EXPECT_EQ(run(channel.writer->write({})).error(), BluetoothError::platform("bridge error -8"));
  for (const auto& [status, error] : {std::pair{-7, BluetoothError::control_closed()},
                                      std::pair{-6, BluetoothError::platform("RFCOMM write failed")},
                                      std::pair{-3, BluetoothError::timeout()}}) {
    shim->write_fn = [s = status](std::int64_t, const std::vector<std::uint8_t>&) { return s; };
    EXPECT_EQ(run(channel.writer->write({1})).error(), error);
  }
  // Writing does not look at the adapter.
  shim->adapter = kAdapterPoweredOff;
  shim->write_fn = [](std::int64_t, const std::vector<std::uint8_t>&) { return 0; };
  EXPECT_TRUE(run(channel.writer->write({1})).has_value());
}

// close calls close_rfcomm, and the default script's closed event ends the queue after the chunk
// already held. Later closes return normally whether the shim raises nothing or throws.
TEST_F(BridgeTest, CloseEndsTheQueueAndIgnoresAGoneChannel) {
  transport::ControlChannel channel = open();
  shim->raise_data(1, "kept");
  run(channel.writer->close());
  EXPECT_THAT(drain(channel.incoming, 3), ElementsAre("kept", "<end>"));
  // Already gone: the shim finds nothing, raises nothing; the close still completes.
  shim->close_rfcomm_fn = [](std::int64_t) { return 1; };
  run(channel.writer->close());
  shim->close_rfcomm_fn = [](std::int64_t) -> std::int32_t { throw std::runtime_error("boom"); };
  run(channel.writer->close());
}

// Handles come from one counter in Shared, so a second open gets 2. Closing b removes only its own
// slot.
TEST_F(BridgeTest, HandlesCountUpAcrossOpens) {
  auto a = open();
  auto b = open();
  EXPECT_EQ(std::dynamic_pointer_cast<MacWriter>(a.writer)->handle(), 1);
  EXPECT_EQ(std::dynamic_pointer_cast<MacWriter>(b.writer)->handle(), 2);
  shim->raise_data(2, "to b");
  shim->raise(kEventChannelClosed, 2, nullptr, nullptr, 0, 0);
  EXPECT_THAT(drain(b.incoming, 2), ElementsAre("to b", "<end>"));
  EXPECT_TRUE(shared->has_slot(1));
}

// A subscriber sees only events raised after it subscribed, so first gets one more than second.
// Addresses are normalised. An unparsable address, one with a stray byte, or a null address
// produces no event, and neither does an unknown event kind. An unknown adapter code still
// broadcasts, as unknown.
TEST_F(BridgeTest, AdapterAndDeviceEventsAreBroadcast) {
  auto first = backend.subscribe();
  shim->raise(kEventAdapterState, 0, nullptr, nullptr, 0, kAdapterResetting);
  auto second = backend.subscribe();
  shim->raise(kEventDeviceConnected, 0, "aa-bb-cc-dd-ee-ff", nullptr, 0, 0);
  shim->raise(kEventDeviceConnected, 0, "not an address", nullptr, 0, 0);
  shim->raise(kEventDeviceDisconnected, 0, "AA:BB:CC:DD:EE:\xFF", nullptr, 0, 0);
  shim->raise(kEventDeviceDisconnected, 0, nullptr, nullptr, 0, 0);
  shim->raise(kEventDeviceDisconnected, 0, "AA:BB:CC:DD:EE:FF", nullptr, 0, 0);
  shim->raise(kEventAdapterState, 0, nullptr, nullptr, 0, 42);
  shim->raise(99, 0, "AA:BB:CC:DD:EE:FF", nullptr, 0, 0);

  const std::vector<BackendEvent> later{DeviceConnected{buds()}, DeviceDisconnected{buds()},
                                        AdapterChanged{AdapterState::unknown()}};
  std::vector<BackendEvent> all{AdapterChanged{AdapterState::unavailable("Bluetooth is restarting")}};
  all.insert(all.end(), later.begin(), later.end());
  for (auto [rx, expected] : {std::pair{&first, all}, std::pair{&second, later}}) {
    for (const BackendEvent& e : expected) {
      auto got = rx->try_recv();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, e);
    }
    EXPECT_EQ(rx->try_recv().error().status, runtime::RecvStatus::Empty);
  }
}

// The broadcast keeps the newest 64 events. Of 70 raised, a fresh subscriber first sees Lagged
// with the 6 it missed, then reads the 64 that remain.
TEST_F(BridgeTest, BroadcastKeepsSixtyFourEvents) {
  auto rx = backend.subscribe();
  for (int i = 0; i < 70; ++i) shim->raise(kEventAdapterState, 0, nullptr, nullptr, 0, kAdapterPoweredOn);
  const auto lagged = rx.try_recv();
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error(), (runtime::RecvError{runtime::RecvStatus::Lagged, 6}));
  int kept = 0;
  while (rx.try_recv().has_value()) ++kept;
  EXPECT_EQ(kept, 64);
}

// The channel table is free while a blocking shim call runs, so the shim's thread is never held up.
TEST_F(BridgeTest, TableLockIsNotHeldAcrossBlockingCalls) {
  // The opener thread blocks inside open_rfcomm while the main thread raises events. Those events
  // need the table, so they would hang if the opener held the lock.
  Hold hold;
  std::promise<void> entered;
  shim->open_rfcomm_fn = [&](const std::string&, std::uint8_t, std::int64_t handle) {
    entered.set_value();
    hold.wait();
    shim->raise(kEventChannelOpened, handle, nullptr, nullptr, 0, 672);
    return 0;
  };
  auto rx = backend.subscribe();
  std::thread opener([&] { EXPECT_TRUE(run(backend.open_control(buds(), {kSpp})).has_value()); });
  // Waiting until the opener is inside the shim call makes sure the events below arrive while the
  // open is still pending.
  entered.get_future().wait();
  // Would deadlock if the opener held the table lock.
  shim->raise(kEventAdapterState, 0, nullptr, nullptr, 0, kAdapterPoweredOn);
  shim->raise_data(1, "early");
  EXPECT_TRUE(rx.try_recv().has_value());
  hold.release();
  opener.join();
}

// Events raised inside init, before Shared::create returns, are dropped. raised shows that they
// were raised, and the subscriber's first event is the one raised afterwards. Destroying Shared
// makes a second init; since on_init does not rerun and the later event goes nowhere, that second
// init is the unregistration.
TEST(BridgeSetUp, EventsRaisedWhileTheBridgeIsMadeAreDropped) {
  auto capture = std::make_shared<Capture>();
  runtime::Logger logger = capturing_logger(capture);
  auto shim = std::make_shared<FakeShim>();
  std::atomic<int> raised{0};
  shim->on_init = [&](FakeShim& s) {
    s.raise(kEventChannelData, 1, nullptr, reinterpret_cast<const std::uint8_t*>("x"), 1, 0);
    s.raise(kEventAdapterState, 0, nullptr, nullptr, 0, kAdapterPoweredOn);
    ++raised;
  };
  auto shared = Shared::create(shim, logger);
  EXPECT_EQ(raised.load(), 1);
  EXPECT_TRUE(shared->published());
  auto rx = shared->subscribe();
  shim->raise(kEventAdapterState, 0, nullptr, nullptr, 0, kAdapterPoweredOff);
  EXPECT_EQ(rx.try_recv(),
            (std::expected<BackendEvent, runtime::RecvError>(AdapterChanged{AdapterState::powered_off()})));
  shared.reset();
  // Unregistered: later events go nowhere.
  shim->raise(kEventAdapterState, 0, nullptr, nullptr, 0, kAdapterPoweredOff);
  // Only the two init calls are recorded; setting up and tearing down the bridge never asks the
  // adapter for its state.
  EXPECT_THAT(shim->calls(), ElementsAre("init", "init"));
}

}  // namespace
}  // namespace buds_bluetooth::platform::macos
