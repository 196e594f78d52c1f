/*
 * Test fixture that calls control::reset before and after each test and, after the final reset,
 * fails the test if live_strings still counts any string. Its add helper registers a device
 * through add_device and returns the new id.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "buds_audio_platform/control.hpp"

namespace buds_audio::testing {

namespace ca = buds_audio::coreaudio;

// Starts and ends every test on an empty stand-in audio system.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { ca::control::reset(); }
  void TearDown() override {
    ca::control::reset();
    EXPECT_EQ(ca::control::live_strings(), 0u) << "a string of the stand-in was not released";
  }

  static ca::AudioObjectID add(std::string uid, std::string name, ca::UInt32 transport, ca::UInt32 outputs,
                               ca::UInt32 inputs, bool running = false) {
    auto id =
        ca::control::add_device({std::move(uid), std::move(name), transport, outputs, inputs, running, {}});
    EXPECT_TRUE(id.has_value());
    // A failed add has already failed the test through EXPECT_TRUE; returning kAudioObjectUnknown
    // lets the test go on running.
    return id.value_or(ca::kAudioObjectUnknown);
  }
};

}  // namespace buds_audio::testing
