/*
 * Builds a zero-terminated text in memory from a pluggable allocator, grows it as bytes are
 * appended, can escape text for a JSON string, and hands the block to the caller through release.
 * A failed allocation at construction or during growth leaves data_ null, after which every append
 * returns at once and release yields null.
 */
#include "output_buffer.hpp"

#include <cstring>

namespace buds_audio::shim {

OutputBuffer::OutputBuffer(Allocator allocator) : allocator_(allocator) {
  data_ = static_cast<char*>(allocator_.allocate(initial_capacity));
  if (data_ != nullptr) {
    capacity_ = initial_capacity;
    // The text is a valid empty string from the start, so text() can be read before any append.
    data_[0] = '\0';
  }
}

OutputBuffer::~OutputBuffer() {
  if (data_ != nullptr) allocator_.release(data_);
}

void OutputBuffer::append(const char* bytes, std::size_t length) {
  if (data_ == nullptr) return;
  // The +1 keeps room for the terminator. With capacity 1024, size 1000 and length 100, 1101 bytes
  // are needed, so the block grows to 2*(1024+100)+2 = 2250.
  if (size_ + length + 1 > capacity_) {
    const std::size_t grown = 2 * (capacity_ + length) + 2;
    void* moved = allocator_.reallocate(data_, grown);
    if (moved == nullptr) {
      // A failed realloc leaves the old block to us.
      allocator_.release(data_);
      data_ = nullptr;
      size_ = 0;
      capacity_ = 0;
      return;
    }
    data_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  data_[size_] = '\0';
}

void OutputBuffer::append(const char* text) { append(text, std::strlen(text)); }

void OutputBuffer::append_escaped(const char* text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20) {
      const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
      append(escaped, sizeof escaped);
    } else if (byte == '"' || byte == '\\') {
      const char escaped[] = {'\\', static_cast<char>(byte)};
      append(escaped, sizeof escaped);
    } else {
      append(p, 1);
    }
  }
}

char* OutputBuffer::release() {
  char* text = data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return text;
}

}  // namespace buds_audio::shim
