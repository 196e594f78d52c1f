#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/unique_fd.hpp"

// One running program per user: the first launch holds a lock file and listens on a local socket,
// both in the user's private runtime folder; a later launch sends its arguments there and ends.
namespace corvane::single_instance {

// A second launch as the running program receives it.
struct Launch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// The longest message body accepted; a longer one is refused unread.
inline constexpr std::size_t kMaxMessage = 64 * 1024;
inline constexpr std::size_t kHeaderSize = 4;
// The byte the running program answers once it has taken a message.
inline constexpr char kAck = '\x06';

// A message: the body's length in 4 bytes, big-endian, then the body, a JSON object
// {"args": [...], "cwd": "..."}. Arguments that are not valid UTF-8 are carried with U+FFFD in
// place of the bad bytes. None when the body would exceed kMaxMessage.
[[nodiscard]] std::optional<std::string> encode(const Launch& launch);

// Collects the bytes of one message as they arrive.
class MessageReader {
 public:
  enum class State : std::uint8_t { NeedMore, Done, Refused };

  // Takes the next bytes; after Done or Refused nothing more is read.
  State feed(std::string_view bytes);
  [[nodiscard]] State state() const { return state_; }
  // The message once Done.
  [[nodiscard]] const std::optional<Launch>& launch() const { return launch_; }

 private:
  State state_ = State::NeedMore;
  std::string buffer_;
  std::optional<std::size_t> length_;
  std::optional<Launch> launch_;
};

[[nodiscard]] std::optional<Launch> decode_body(std::string_view body);

struct Paths {
  std::filesystem::path folder;
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// The lock file and the socket inside the runtime folder: "$XDG_RUNTIME_DIR", which must be an
// absolute path to a folder of this user that nobody else can enter. Never a shared temporary
// folder.
[[nodiscard]] std::expected<Paths, std::string> paths(std::optional<std::string_view> xdg_runtime_dir,
                                                      std::string_view identifier);

// The held lock: an open lock file with an exclusive advisory lock, released when closed (also
// when the process dies, so a stale socket is recognised by the lock being free).
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // The lock when free; none when another process holds it; an error text when the file cannot
  // be opened, kept or locked. The file gets its sticky bit, which tells the session's clean-up of
  // the runtime folder to leave it however long it goes unread.
  [[nodiscard]] static std::expected<std::optional<InstanceLock>, std::string> try_acquire(
      const std::filesystem::path& lock_file);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  runtime::UniqueFd fd_;
};

// Sends the launch to the program listening at `socket` and waits for its answer; tries again
// while the running program is still starting to listen. The whole exchange, connecting to a
// program that accepts nothing included, ends within `patience`.
[[nodiscard]] std::expected<void, std::string> forward(const std::filesystem::path& socket,
                                                       const Launch& launch,
                                                       std::chrono::milliseconds patience);

// Decides what this launch is: the lock when it is to run the program; none once its arguments
// were handed to the running program (within `patience`); an error text otherwise. A launch that
// gets the lock still hands its arguments over when a program answers on the socket: its lock
// file may have been removed (and a new one taken) while it ran.
[[nodiscard]] std::expected<std::optional<InstanceLock>, std::string> claim(
    const Paths& paths, const Launch& launch, std::chrono::milliseconds patience);

}  // namespace corvane::single_instance
