#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "buds_audio_platform/core_audio.hpp"

namespace buds_audio::coreaudio {

struct StandinString {
  std::atomic<long> references{1};
  std::string text;
};

}  // namespace buds_audio::coreaudio

namespace buds_audio::coreaudio::detail {

// A new string holding one reference for the caller.
CFStringRef make_string(std::string text);
[[nodiscard]] std::size_t live_strings();

}  // namespace buds_audio::coreaudio::detail
