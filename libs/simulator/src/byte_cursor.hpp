#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace simulator {

// Reads bytes in order; reading past the end gives 0 and sets the error, which stays set.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8() {
    if (offset_ >= bytes_.size()) {
      failed_ = true;
      return 0;
    }
    return bytes_[offset_++];
  }

  [[nodiscard]] bool ok() const { return !failed_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace simulator
