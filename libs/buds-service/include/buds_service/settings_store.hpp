#pragma once

#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "buds_service/known_devices.hpp"
#include "buds_service/settings.hpp"
#include "runtime/log.hpp"

namespace buds_service {

// Why a settings file could not be written: the operating system's error, or the text of a
// failure it did not report.
struct IoError {
  std::error_code code;
  // "Permission denied (os error 13)"
  std::string message;

  friend bool operator==(const IoError&, const IoError&) = default;
};

// The two settings files: "settings.json" at the given location and "known-devices.json" beside
// it. Without a location nothing is read and nothing is written.
//
// Each file is written whole through a private temporary file beside it and a rename, so a reader
// sees the old text or the new one (runtime::write_file_replacing). Saves of the same file may
// come from several tasks at once: the store runs them one after another (a lock per file, shared
// by copies of the store), so the copy written last is the one that stays.
class SettingsStore {
 public:
  // No location.
  SettingsStore();
  // `logger` receives the one warning about an invalid settings file.
  explicit SettingsStore(std::optional<std::filesystem::path> location, runtime::Logger logger = {});

  [[nodiscard]] const std::optional<std::filesystem::path>& location() const noexcept { return location_; }
  // The settings location with its file name replaced by "known-devices.json".
  [[nodiscard]] std::optional<std::filesystem::path> known_devices_location() const;

  // The sanitised settings from the file, or the defaults: silently when the file cannot be read
  // (or there is no location), with one warning when its content is invalid or when it is no
  // settings file at all (not a regular file, or larger than 1 MiB: never read). Never fails.
  [[nodiscard]] AppSettings load() const;

  // Writes the whole record.
  [[nodiscard]] std::expected<void, IoError> save(const AppSettings& settings) const;

  // Writes the record that `current` returns, calling it once this save's turn has come. A caller
  // whose record may change meanwhile copies it here, under its own lock, so that the copy written
  // last is always the newest: a copy taken before the wait could be older than one another task
  // has written in the meantime.
  [[nodiscard]] std::expected<void, IoError> save_current(const std::function<AppSettings()>& current) const;

  // The remembered earbuds from their file; an empty list when there is no location or the file
  // cannot be read or is invalid. Nothing is logged, except one warning for a file that is not a
  // regular file or is larger than 1 MiB, which is never read.
  [[nodiscard]] std::vector<KnownDevice> load_known_devices() const;

  [[nodiscard]] std::expected<void, IoError> save_known_devices(
      const std::vector<KnownDevice>& devices) const;
  // The remembered earbuds that `current` returns, copied in this save's turn as `save_current`.
  [[nodiscard]] std::expected<void, IoError> save_current_known_devices(
      const std::function<std::vector<KnownDevice>()>& current) const;

 private:
  struct Locks;

  std::optional<std::filesystem::path> location_;
  runtime::Logger logger_;
  std::shared_ptr<Locks> locks_;
};

}  // namespace buds_service

template <>
struct fmt::formatter<buds_service::IoError> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const buds_service::IoError& error, FormatContext& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(error.message, ctx);
  }
};
