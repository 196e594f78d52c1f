/*
 * Keeps one running program per user through a lock file and a Unix socket in XDG_RUNTIME_DIR.
 * claim tries the lock; a launch that finds it taken encodes its arguments and working folder as a
 * length-prefixed JSON message and forwards it over the socket until the running program answers
 * kAck or the patience runs out. A launch that takes the lock still tries the socket once, and
 * keeps the lock only when nobody listens. MessageReader turns such a message, fed in pieces, back
 * into a Launch.
 */
#include "corvane/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

namespace corvane::single_instance {
namespace {

std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

// The frame is four length bytes, most significant first, followed by compact JSON; invalid UTF-8
// is replaced instead of throwing. Example: a 300-byte body gets the header bytes 0, 0, 1, 44.
std::optional<std::string> encode(const Launch& launch) {
  const nlohmann::json body{{"args", launch.args}, {"cwd", launch.cwd}};
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A body that is too large gives nothing instead of a truncated message.
  if (text.size() > kMaxMessage) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string out;
  out.reserve(kHeaderSize + text.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out += text;
  return out;
}

// Parsing without exceptions turns bad JSON into a discarded value, which fails the object check;
// a single non-string argument rejects the whole message.
std::optional<Launch> decode_body(std::string_view body) {
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto args = json.find("args");
  const auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

// Once the state is Done or Refused, further bytes are ignored and the same state is returned.
MessageReader::State MessageReader::feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return state_;
  buffer_.append(bytes);
  // The length is read once, as soon as the header is complete; a length above kMaxMessage refuses
  // the message before any of the body arrives.
  if (!length_ && buffer_.size() >= kHeaderSize) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kHeaderSize; ++i) n = (n << 8) | static_cast<unsigned char>(buffer_[i]);
    if (n > kMaxMessage) {
      state_ = State::Refused;
      buffer_.clear();
      return state_;
    }
    length_ = n;
  }
  // Example: a length of 10 completes at kHeaderSize + 10 buffered bytes; extra bytes refuse the
  // message, and fewer keep NeedMore.
  if (length_ && buffer_.size() >= kHeaderSize + *length_) {
    if (buffer_.size() > kHeaderSize + *length_) {
      state_ = State::Refused;  // one message per connection
    } else {
      launch_ = decode_body(std::string_view(buffer_).substr(kHeaderSize));
      state_ = launch_ ? State::Done : State::Refused;
    }
    buffer_.clear();
  }
  return state_;
}

// The folder must be absolute, must exist, must be a directory owned by the effective user, and
// must have no group or other permission bits set.
std::expected<Paths, std::string> paths(std::optional<std::string_view> xdg_runtime_dir,
                                        std::string_view identifier) {
  if (!xdg_runtime_dir || xdg_runtime_dir->empty()) {
    return std::unexpected(
        "XDG_RUNTIME_DIR is not set; the single-instance socket needs the user's private runtime folder");
  }
  const std::filesystem::path folder(*xdg_runtime_dir);
  if (!folder.is_absolute()) return std::unexpected("XDG_RUNTIME_DIR is not an absolute path");
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return std::unexpected(os_error("XDG_RUNTIME_DIR " + folder.string(), errno));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected("XDG_RUNTIME_DIR " + folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return std::unexpected("XDG_RUNTIME_DIR " + folder.string() + " is not private to this user");
  }
  Paths p{folder, folder / (std::string(identifier) + ".lock"), folder / (std::string(identifier) + ".sock")};
  // The socket path and its terminating null must fit in sun_path.
  if (p.socket.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("the socket path in XDG_RUNTIME_DIR is too long");
  }
  return p;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept = default;
InstanceLock::~InstanceLock() = default;

std::expected<std::optional<InstanceLock>, std::string> InstanceLock::try_acquire(
    const std::filesystem::path& lock_file) {
  // O_NOFOLLOW refuses a symbolic link at the lock path, and a new file is created readable and
  // writable by the user only.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error("cannot open " + lock_file.string(), errno));
  InstanceLock lock(fd);
  if (::fchmod(fd, S_IRUSR | S_IWUSR | S_ISVTX) != 0)
    return std::unexpected(os_error("cannot keep " + lock_file.string(), errno));
  // This is a non-blocking exclusive lock: success yields the lock, EWOULDBLOCK means another
  // process holds it and yields an empty optional, and any other error fails.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<InstanceLock>(std::move(lock));
  if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
  return std::unexpected(os_error("cannot lock " + lock_file.string(), errno));
}

namespace {

constexpr std::string_view kNoAnswer = "the running Corvane did not answer";

// A blocking connect on a local socket waits while the listener's backlog is full (a stopped or
// hung program), and a send while its buffer is; the socket's send time-out bounds both. False
// once the deadline has passed (a zero time-out would mean no bound at all).
bool bound_blocking_calls(int fd, std::chrono::steady_clock::time_point deadline) {
  // Example: 1.5 s left gives tv_sec 1 and tv_usec 500000.
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  timeout.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) == 0;
}

// One attempt: connect, send, wait for the answer, all until `deadline`.
std::expected<void, std::string> send_once(const std::filesystem::path& socket, const std::string& message,
                                           std::chrono::steady_clock::time_point deadline, bool& may_retry) {
  may_retry = false;
  const runtime::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(os_error("socket", errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (!bound_blocking_calls(fd.get(), deadline)) return std::unexpected(std::string(kNoAnswer));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == EAGAIN) return std::unexpected(std::string(kNoAnswer));
    // Only a missing socket file or a refused connection lets forward try again.
    may_retry = errno == ENOENT || errno == ECONNREFUSED;
    return std::unexpected(os_error("cannot reach the running Corvane", errno));
  }
  std::size_t sent = 0;
  while (sent < message.size()) {
    if (!bound_blocking_calls(fd.get(), deadline)) return std::unexpected(std::string(kNoAnswer));
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; after a partial send the
    // loop continues from the bytes already sent.
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return std::unexpected(std::string(kNoAnswer));
      return std::unexpected(os_error("cannot send to the running Corvane", errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  // Waits for a single answer byte with poll, which the send time-out does not cover; EINTR
  // retries with whatever time is left.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string(kNoAnswer));
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(std::string(kNoAnswer));
    char answer = 0;
    const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
    if (n == 1 && answer == kAck) return {};
    // A closed connection, a read error or any byte other than kAck all count as a refusal.
    return std::unexpected("the running Corvane refused the launch");
  }
}

}  // namespace

namespace {
constexpr std::string_view kTooLong = "the command line is too long to hand to the running Corvane";
}  // namespace

std::expected<void, std::string> forward(const std::filesystem::path& socket, const Launch& launch,
                                         std::chrono::milliseconds patience) {
  const auto message = encode(launch);
  if (!message) return std::unexpected(std::string(kTooLong));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  constexpr auto kRetryPause = std::chrono::milliseconds(50);
  // Example: with a patience of 5 s, a missing socket is retried every 50 ms until less than 50 ms
  // would remain, and then the last error is returned.
  for (;;) {
    bool may_retry = false;
    auto sent = send_once(socket, *message, deadline, may_retry);
    if (sent || !may_retry || std::chrono::steady_clock::now() + kRetryPause >= deadline) return sent;
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::expected<std::optional<InstanceLock>, std::string> claim(const Paths& paths, const Launch& launch,
                                                              std::chrono::milliseconds patience) {
  // An error on the lock ends the claim; a lock held elsewhere makes this launch a forwarder,
  // which returns no lock on success.
  auto lock = InstanceLock::try_acquire(paths.lock);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (!lock->has_value()) {
    if (auto sent = forward(paths.socket, launch, patience); !sent)
      return std::unexpected(std::move(sent.error()));
    return std::optional<InstanceLock>();
  }
  // One try: a program that is still starting holds its lock, so with the lock taken nobody listening
  // means nobody runs. Too long a command line is sent as nothing, should anybody answer.
  const auto message = encode(launch);
  bool nobody_listens = false;
  auto sent = send_once(paths.socket, message.value_or(std::string()),
                        std::chrono::steady_clock::now() + patience, nobody_listens);
  // A missing socket or a refused connection means no program is running, so this launch keeps the
  // lock, even when its command line is too long.
  if (nobody_listens) return std::move(*lock);
  // Someone is listening: only now does a command line that is too long become an error, and
  // otherwise the answered launch ends this one as a forward would.
  if (!message) return std::unexpected(std::string(kTooLong));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::optional<InstanceLock>();
}

}  // namespace corvane::single_instance
