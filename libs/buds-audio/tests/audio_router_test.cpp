/*
 * Tests AudioRouter against FakeBackend. It covers routing a direction's default to the earbuds,
 * giving back the remembered default, and asking whether the earbuds are present or the default.
 * Each test fills the fake's State through with, runs one router coroutine to completion with
 * block_on, then checks the RouteResult, the RoutingMemory the router updated, and the fake's
 * counters of listings, default queries and set calls. The cases pin down the router's order:
 * capabilities before any listing, a first look before the deadline is tested, and the current
 * default read before it is changed and remembered.
 */
#include "buds_audio/audio_router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "buds_audio/testing/fake_backend.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using buds_audio::AudioDevice;
using buds_audio::AudioError;
using buds_audio::AudioTransport;
using buds_audio::audio_routing::AudioRouter;
using buds_audio::audio_routing::RouterConfig;
using buds_audio::audio_routing::RouteResult;
using buds_audio::audio_routing::RoutingMemory;
using buds_audio::testing::FakeBackend;
using State = FakeBackend::State;

// Lowercase while earbuds() reports upper case, so every route here depends on the address
// comparison ignoring case.
constexpr auto earbuds_address = "00:1a:7d:da:71:13";
constexpr auto earbuds_name = "Studio Earbuds";
// The router's direction flag: false picks the output default and true the input default, as
// FakeBackend's default_device reads it.
constexpr bool output = false;
constexpr bool input = true;

AudioDevice speakers() {
  // No address and a built-in transport, so it can never match the earbuds by address or by name.
  return {"spk", "MacBook Speakers", std::nullopt, true, false, false, AudioTransport::BuiltIn};
}
AudioDevice microphone() {
  return {"mic", "MacBook Microphone", std::nullopt, false, true, false, AudioTransport::BuiltIn};
}
// It carries an address, so matching goes by address alone. The flags let a test give the earbuds
// only one direction.
AudioDevice earbuds(bool has_output = true, bool has_input = true) {
  return {"00-1A-7D-DA-71-13:output", "Studio Earbuds", "00:1A:7D:DA:71:13", has_output, has_input, false,
          AudioTransport::Bluetooth};
}
// The uid the router is expected to set as default once it picks the earbuds.
const std::string earbuds_uid = earbuds().uid;

class RouterTest : public ::testing::Test {
 protected:
  // Only a route that gives up waits the deadline out: the others end at their first match, so
  // their deadline is generous and a slow poll on a busy machine cannot run it out.
  static constexpr RouterConfig patient{10s, 20ms};
  // A deadline short enough to keep the giving-up test quick. That test checks that at least this
  // much time passed.
  static constexpr RouterConfig short_wait{200ms, 20ms};

  // memory_ is shared across calls, so a later restore sees what an earlier route remembered.
  RouteResult route(bool direction) {
    return runtime::block_on(rt_,
                             router_.route_to_earbuds(earbuds_address, earbuds_name, direction, memory_));
  }
  RouteResult restore(bool direction) {
    return runtime::block_on(rt_,
                             router_.restore_previous(earbuds_address, earbuds_name, direction, memory_));
  }
  template <class F>
  auto with(F f) {
    return backend_->with(f);
  }

  runtime::Runtime rt_{runtime::Logger{}};
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  // The router holds the same backend_ the tests reach through with, so state set by a test is
  // exactly what the router sees.
  AudioRouter router_{backend_, patient};
  RoutingMemory memory_;
};

TEST_F(RouterTest, CanSetGivesTheFirstNoteOrNotSupported) {
  EXPECT_TRUE(router_.can_set(output).has_value());
  with([](State& s) { s.capabilities = {true, true, false, {}}; });
  EXPECT_EQ(router_.can_set(input), std::unexpected(std::string("not supported")));
  // Any note makes the answer a refusal with the first note, even an empty one. With no notes, the
  // reason is "not supported".
  with([](State& s) { s.capabilities = {true, false, true, {"", "second"}}; });
  EXPECT_EQ(router_.can_set(output), std::unexpected(std::string("")));
  with([](State& s) { s.capabilities = {true, false, true, {"Managed by policy"}}; });
  EXPECT_EQ(router_.can_set(output), std::unexpected(std::string("Managed by policy")));
}

TEST_F(RouterTest, RouteUnsupportedWithoutListing) {
  with([](State& s) {
    s.capabilities = {true, true, false, {}};
    s.devices = {speakers(), earbuds()};
  });
  // Refused before any listing, because capabilities are checked first.
  EXPECT_EQ(route(input), RouteResult::unsupported("not supported"));
  EXPECT_EQ(with([](State& s) { return s.listings; }), 0);
}

TEST_F(RouterTest, RouteWaitsForTheEarbudsToShowUp) {
  with([](State& s) {
    s.devices = {speakers()};
    s.default_output = "spk";
    // The earbuds appear only at the third listing, so the router must keep polling. listings
    // being 3 shows it stopped at the first look that found them.
    s.before_listing = [](State& state, int listing) {
      if (listing == 3) state.devices.push_back(earbuds());
    };
  });
  EXPECT_EQ(route(output), RouteResult::done());
  // The old output default spk is remembered. Input memory stays empty because only output was
  // routed.
  EXPECT_EQ(memory_, (RoutingMemory{"spk", std::nullopt}));
  with([&](State& s) {
    EXPECT_EQ(s.listings, 3);  // found on the first look after it appeared
    EXPECT_EQ(s.default_output, earbuds_uid);
  });
}

TEST_F(RouterTest, RouteTreatsAFailedListingAsNotFoundYet) {
  with([](State& s) {
    s.devices = {speakers(), earbuds()};
    // The first listing fails and the second succeeds. A failed listing is treated like one
    // without the earbuds, so the route looks again instead of ending.
    s.devices_error = AudioError::system("busy");
    s.before_listing = [](State& state, int listing) {
      if (listing == 2) state.devices_error.reset();
    };
  });
  EXPECT_EQ(route(output), RouteResult::done());
  EXPECT_EQ(with([](State& s) { return s.listings; }), 2);
}

TEST_F(RouterTest, RouteGivesUpAfterTheDeadlineWhenOnlyTheOtherDirectionShows) {
  with([](State& s) {
    // These earbuds serve input only, so routing output never finds them and runs out the
    // deadline. Memory keeps "old" and no set is ever attempted.
    s.devices = {speakers(), earbuds(false, true)};
    s.default_output = "spk";
  });
  memory_.previous_output = "old";
  const AudioRouter impatient{backend_, short_wait};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      runtime::block_on(rt_, impatient.route_to_earbuds(earbuds_address, earbuds_name, output, memory_)),
      RouteResult::not_found());
  EXPECT_GE(std::chrono::steady_clock::now() - start, short_wait.routing_deadline);
  EXPECT_EQ(memory_, (RoutingMemory{"old", std::nullopt}));
  with([](State& s) {
    // More than one look shows the router kept polling until the deadline.
    EXPECT_GE(s.listings, 2);
    EXPECT_TRUE(s.sets.empty());
  });
}

// The first look comes at once and the deadline is tested only after a look: with no time to wait,
// earbuds that are there are still taken, and earbuds that are not are looked for exactly once.
TEST_F(RouterTest, RouteLooksBeforeItTestsTheDeadline) {
  const AudioRouter no_wait{backend_, RouterConfig{0ms, 20ms}};
  const auto route_now = [&] {
    return runtime::block_on(rt_, no_wait.route_to_earbuds(earbuds_address, earbuds_name, output, memory_));
  };
  with([](State& s) { s.devices = {speakers()}; });
  EXPECT_EQ(route_now(), RouteResult::not_found());
  // One look that finds nothing, then the zero deadline ends the route.
  EXPECT_EQ(with([](State& s) { return s.listings; }), 1);
  with([](State& s) { s.devices = {speakers(), earbuds()}; });
  // The earbuds are now listed, so the single look finds them and the route completes.
  EXPECT_EQ(route_now(), RouteResult::done());
  EXPECT_EQ(with([](State& s) { return s.listings; }), 2);
}

TEST_F(RouterTest, RouteTakesTheFirstMatchingDeviceThatServesTheDirection) {
  // Both entries carry the earbuds' address. For output, the input-only entry listed first must be
  // skipped. For input, the output-only entry must be skipped.
  AudioDevice input_half = earbuds(false, true);
  input_half.uid = "00-1A-7D-DA-71-13:input";
  with([&](State& s) { s.devices = {speakers(), input_half, earbuds(true, false)}; });
  EXPECT_EQ(route(output), RouteResult::done());
  EXPECT_EQ(route(input), RouteResult::done());
  with([&](State& s) {
    EXPECT_EQ(s.default_output, earbuds_uid);
    EXPECT_EQ(s.default_input, "00-1A-7D-DA-71-13:input");
  });
}

// The earbuds already hold the default. The remembered spk is not overwritten with the earbuds'
// own uid, and no set call is made.
TEST_F(RouterTest, RouteAlreadySetLeavesMemoryAndDefaultAlone) {
  with([](State& s) {
    s.devices = {speakers(), earbuds()};
    s.default_output = earbuds().uid;
  });
  memory_.previous_output = "spk";
  EXPECT_EQ(route(output), RouteResult::already_set());
  EXPECT_EQ(memory_, (RoutingMemory{"spk", std::nullopt}));
  EXPECT_TRUE(with([](State& s) { return s.sets.empty(); }));
}

TEST_F(RouterTest, RouteWithoutADefaultKeepsTheMemory) {
  // No default input exists, so there is nothing new to remember. The earlier usb-mic is kept
  // rather than cleared.
  with([](State& s) { s.devices = {microphone(), earbuds()}; });
  memory_.previous_input = "usb-mic";
  EXPECT_EQ(route(input), RouteResult::done());
  EXPECT_EQ(memory_, (RoutingMemory{std::nullopt, "usb-mic"}));
}

TEST_F(RouterTest, RouteRemembersTheInputDefaultSeparately) {
  with([](State& s) {
    s.devices = {microphone(), earbuds()};
    s.default_input = "mic";
  });
  memory_.previous_output = "spk";
  EXPECT_EQ(route(input), RouteResult::done());
  // Routing input writes only previous_input and leaves the remembered output alone.
  EXPECT_EQ(memory_, (RoutingMemory{"spk", "mic"}));
}

TEST_F(RouterTest, RouteFailuresBecomeResults) {
  const struct {
    const char* what;
    std::optional<AudioError> default_error;
    std::optional<AudioError> set_error;
    RouteResult expected;
    RoutingMemory memory;
  } cases[] = {
      {"default unreadable",
       AudioError::system("OSStatus 1"),
       std::nullopt,
       RouteResult::failed("audio system error: OSStatus 1"),
       {}},
      {"change refused",
       std::nullopt,
       AudioError::system("OSStatus -50"),
       RouteResult::failed("audio system error: OSStatus -50"),
       {"spk", std::nullopt}},
      {"device gone meanwhile",
       std::nullopt,
       AudioError::device_not_found(),
       RouteResult::failed("audio device not found"),
       {"spk", std::nullopt}},
      {"back end may not",
       std::nullopt,
       AudioError::unsupported("sandboxed"),
       RouteResult::unsupported("sandboxed"),
       {"spk", std::nullopt}},
  };
  // Each case resets both memory and the fake's whole state. An unreadable default fails before
  // anything is remembered. Once the default was read, spk is remembered even though setting the
  // earbuds fails. An unsupported error from the backend becomes unsupported with its reason, and
  // other errors become failed with the error's message.
  for (const auto& c : cases) {
    memory_ = {};
    with([&](State& s) {
      s = {};
      s.devices = {speakers(), earbuds()};
      s.default_output = "spk";
      s.default_error = c.default_error;
      s.set_error = c.set_error;
    });
    EXPECT_EQ(route(output), c.expected) << c.what;
    EXPECT_EQ(memory_, c.memory) << c.what;
  }
}

// With no remembered output, restore ends at once without listing or reading the default.
TEST_F(RouterTest, RestoreWithNothingRememberedAsksNothing) {
  EXPECT_EQ(restore(output), RouteResult::not_found());
  with([](State& s) {
    EXPECT_EQ(s.listings, 0);
    EXPECT_EQ(s.default_queries, 0);
  });
}

TEST_F(RouterTest, RestoreGivesTheDefaultBack) {
  with([](State& s) {
    s.devices = {speakers(), microphone(), earbuds()};
    s.default_output = earbuds().uid;
    s.default_input = earbuds().uid;
  });
  memory_ = {"spk", "mic"};
  EXPECT_EQ(restore(output), RouteResult::done());
  // Restoring output clears only the output memory, and the remembered input waits for its own
  // restore.
  EXPECT_EQ(memory_, (RoutingMemory{std::nullopt, "mic"}));
  EXPECT_EQ(restore(input), RouteResult::done());
  EXPECT_EQ(memory_, RoutingMemory{});
  with([](State& s) {
    EXPECT_EQ(s.default_output, "spk");
    EXPECT_EQ(s.default_input, "mic");
  });
}

TEST_F(RouterTest, RestoreOutcomes) {
  // The earbuds hold the default output and the speakers are remembered, unless a case says otherwise.
  auto held = [](std::function<void(State&)> change) {
    return [change](State& s) {
      s = {};
      s.devices = {speakers(), microphone(), earbuds()};
      s.default_output = earbuds_uid;
      change(s);
    };
  };
  const struct {
    const char* what;
    std::function<void(State&)> setup;
    RouteResult expected;
    bool memory_kept;
    int listings;
  } cases[] = {
      {"already given back", held([](State& s) { s.default_output = "spk"; }), RouteResult::already_set(),
       false, 0},
      {"user picked another device", held([](State& s) { s.default_output = "hdmi"; }),
       RouteResult::left_user_choice(), false, 1},
      {"no default at all", held([](State& s) { s.default_output.reset(); }), RouteResult::left_user_choice(),
       false, 1},
      {"default not listed", held([](State& s) { s.devices = {speakers()}; }),
       RouteResult::left_user_choice(), false, 1},
      {"remembered device unplugged", held([](State& s) { s.devices = {earbuds()}; }),
       RouteResult::not_found(), false, 1},
      {"remembered device lost its outputs", held([](State& s) { s.devices[0].has_output = false; }),
       RouteResult::not_found(), false, 1},
      {"may not change", held([](State& s) {
         s.capabilities = {true, false, true, {"read only"}};
       }),
       RouteResult::unsupported("read only"), true, 0},
      {"default unreadable", held([](State& s) { s.default_error = AudioError::system("x"); }),
       RouteResult::failed("audio system error: x"), true, 0},
      {"list unreadable", held([](State& s) { s.devices_error = AudioError::system("y"); }),
       RouteResult::failed("audio system error: y"), true, 1},
      {"change refused", held([](State& s) { s.set_error = AudioError::system("OSStatus -50"); }),
       RouteResult::failed("audio system error: OSStatus -50"), true, 1},
      {"back end refuses", held([](State& s) { s.set_error = AudioError::unsupported("no"); }),
       RouteResult::unsupported("no"), true, 1},
  };
  // The cases show the order restore follows. A refusal from capabilities and an unreadable
  // default both come before any listing (0 listings). A default already equal to spk clears
  // memory without listing. A default away from the earbuds, or one not in the list, counts as the
  // user's choice. A remembered device that is missing or lacks outputs is not_found. Errors keep
  // the memory for a later try.
  for (const auto& c : cases) {
    with(c.setup);
    // Captured after setup, so the check below shows whether restore moved the default.
    const std::optional<std::string> default_before = with([](State& s) { return s.default_output; });
    memory_ = {"spk", "mic"};
    EXPECT_EQ(restore(output), c.expected) << c.what;
    EXPECT_EQ(memory_.previous_output, c.memory_kept ? std::optional<std::string>("spk") : std::nullopt)
        << c.what;
    EXPECT_EQ(memory_.previous_input, "mic") << c.what;
    with([&](State& s) {
      EXPECT_EQ(s.listings, c.listings) << c.what;
      // No case moves the default. A refused set is recorded by the fake but returns before
      // assigning the new default.
      EXPECT_EQ(s.default_output, default_before) << c.what;
    });
  }
}

TEST_F(RouterTest, EarbudsPresentAndDefault) {
  with([](State& s) {
    s.devices = {speakers(), earbuds(false, true)};
    s.default_output = "spk";
    // The default input is the earbuds' uid even though this listing gives that device no output
    // stream.
    s.default_input = earbuds().uid;
  });
  auto ask_present = [&] {
    return runtime::block_on(rt_, router_.earbuds_present(earbuds_address, earbuds_name));
  };
  auto ask_default = [&](bool direction) {
    return runtime::block_on(rt_, router_.earbuds_is_default(earbuds_address, earbuds_name, direction));
  };
  EXPECT_EQ(ask_present(), true);
  EXPECT_EQ(ask_default(output), false);
  EXPECT_EQ(ask_default(input), true);  // the direction's streams are not looked at for the default

  with([](State& s) {
    s.default_input.reset();
    s.listings = 0;
  });
  EXPECT_EQ(ask_default(input), false);
  // With no default input, the answer is false without listing any devices.
  EXPECT_EQ(with([](State& s) { return s.listings; }), 0);

  with([](State& s) { s.devices = {speakers()}; });
  EXPECT_EQ(ask_present(), false);

  with([](State& s) { s.devices_error = AudioError::system("gone"); });
  // Backend errors are passed through as errors, not folded into false.
  EXPECT_EQ(ask_present(), std::unexpected(AudioError::system("gone")));
  with([](State& s) { s.default_error = AudioError::device_not_found(); });
  EXPECT_EQ(ask_default(output), std::unexpected(AudioError::device_not_found()));
}

}  // namespace
