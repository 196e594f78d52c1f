#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Seconds since the user's last input; none when the system cannot say.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  [[nodiscard]] virtual std::optional<double> idle_seconds() = 0;
};

// The running processes' names, read anew at each call.
class ProcessList {
 public:
  virtual ~ProcessList() = default;
  [[nodiscard]] virtual std::vector<std::string> refresh() = 0;
};

// The X screen-saver extension's idle time of the display.
class XssIdleSource final : public IdleSource {
 public:
  // `display` as DISPLAY names it; none: the DISPLAY variable. Fails without a display or the
  // extension.
  [[nodiscard]] static std::expected<std::unique_ptr<XssIdleSource>, std::string> open(
      const char* display = nullptr);
  ~XssIdleSource() override;
  XssIdleSource(const XssIdleSource&) = delete;
  XssIdleSource& operator=(const XssIdleSource&) = delete;

  [[nodiscard]] std::optional<double> idle_seconds() override;

 private:
  struct State;
  explicit XssIdleSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The user's own processes from the proc file system. Each gives two names, as the user might
// know it: the kernel's process name ("comm", at most 15 bytes) and the base name of its first
// argument (the full program name, as "Microsoft Teams" or "zoom.us"). Text that is not UTF-8 is
// read with replacement characters. Processes of other users, and those that end while being
// read, are left out.
class ProcProcessList final : public ProcessList {
 public:
  explicit ProcProcessList(std::filesystem::path root = "/proc", std::optional<uid_t> owner = std::nullopt);

  [[nodiscard]] std::vector<std::string> refresh() override;

 private:
  std::filesystem::path root_;
  uid_t owner_;
};

}  // namespace corvane
