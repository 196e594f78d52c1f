#pragma once

#include <cstddef>
#include <cstdlib>

namespace buds_audio::shim {

// The growing zero-terminated text the device list is written into, in memory of the C allocator
// so that cva_free can release it with free.
class OutputBuffer {
 public:
  struct Allocator {
    void* (*allocate)(std::size_t);
    void* (*reallocate)(void*, std::size_t);
    void (*release)(void*);
  };
  static constexpr Allocator standard{&std::malloc, &std::realloc, &std::free};
  static constexpr std::size_t initial_capacity = 1024;

  explicit OutputBuffer(Allocator allocator = standard);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // False once an allocation failed; every later append does nothing.
  [[nodiscard]] bool ok() const { return data_ != nullptr; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] const char* text() const { return data_; }

  void append(const char* bytes, std::size_t length);
  void append(const char* text);
  // json_append_escaped: the zero-terminated bytes as the inside of a JSON string.
  void append_escaped(const char* text);

  // Hands the text over to the caller, who frees it; null when an allocation failed.
  [[nodiscard]] char* release();

 private:
  Allocator allocator_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace buds_audio::shim
