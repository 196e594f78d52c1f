#include "runtime/read_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "runtime/unique_fd.hpp"

namespace runtime {
namespace {

ReadFileError os_error(int error) {
  const std::error_code code(error, std::system_category());
  return {ReadFileError::Kind::Unavailable, code, fmt::format("{} (os error {})", code.message(), error)};
}

ReadFileError not_regular() { return {ReadFileError::Kind::NotRegular, {}, "not a regular file"}; }

ReadFileError too_large(std::size_t max_bytes) {
  return {ReadFileError::Kind::TooLarge, {}, fmt::format("larger than {} bytes", max_bytes)};
}

// A folder is only unreadable, as the system reports it; other special files are refused.
std::expected<void, ReadFileError> check_kind(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular());
  return {};
}

}  // namespace

std::expected<std::string, ReadFileError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error(errno));
  if (auto kind = check_kind(info); !kind) return std::unexpected(std::move(kind.error()));
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::unexpected(too_large(max_bytes));

  // Non-blocking, so that a FIFO put in the file's place since the check cannot hold the open;
  // the check is then repeated on what was opened.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(os_error(errno));
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (auto kind = check_kind(info); !kind) return std::unexpected(std::move(kind.error()));

  std::string text;
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large(max_bytes));
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace runtime
