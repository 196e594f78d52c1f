#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace runtime {

// Why a file was not read.
struct ReadFileError {
  enum class Kind : std::uint8_t {
    // The operating system refused: no such file, no permission, a folder, ...
    Unavailable,
    // A FIFO, a device, a socket: reading one could block for ever or never end.
    NotRegular,
    // A regular file larger than the limit.
    TooLarge,
  };

  Kind kind = Kind::Unavailable;
  // Unavailable: the system's error.
  std::error_code code;
  // "No such file or directory (os error 2)", "not a regular file", "larger than 1048576 bytes"
  std::string message;

  friend bool operator==(const ReadFileError&, const ReadFileError&) = default;
};

// The whole content of a regular file of at most `max_bytes`. Anything else is refused without
// being opened for reading, so a FIFO or a device in the file's place never blocks or floods the
// caller; a file that grows past the limit while it is read is refused too.
[[nodiscard]] std::expected<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                                          std::size_t max_bytes);

}  // namespace runtime
