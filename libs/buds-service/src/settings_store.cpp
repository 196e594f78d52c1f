#include "buds_service/settings_store.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/read_file.hpp"
#include "runtime/write_file.hpp"

namespace buds_service {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "buds_service::settings";
constexpr std::string_view kKnownDevicesFileName = "known-devices.json";

IoError os_error(std::error_code code) {
  return IoError{code, fmt::format("{} (os error {})", code.message(), code.value())};
}

// A settings file is a few kilobytes; anything larger is not one, and reading it whole could
// exhaust the memory.
constexpr std::size_t kMaxFileSize = 1 << 20;

// The whole file, or none when it cannot be read. A missing file, no permission or a folder are
// silent; what cannot be a settings file at all (a FIFO, a device, a huge file) is reported.
std::optional<std::string> read_file(const fs::path& path, const runtime::Logger& logger,
                                     std::string_view unreadable) {
  auto text = runtime::read_regular_file(path, kMaxFileSize);
  if (text) return std::move(*text);
  if (text.error().kind != runtime::ReadFileError::Kind::Unavailable) {
    logger.warn(kLogTarget,
                runtime::msg("{}: {} is {}", unreadable, path.filename().string(), text.error().message));
  }
  return std::nullopt;
}

// Creates the folder, then writes the file whole (runtime::write_file_replacing): a reader sees the
// old text or the new one, and a link planted beside the file is never written through.
std::expected<void, IoError> write_whole(const fs::path& target, std::string_view text,
                                         const runtime::Logger& logger) {
  std::error_code error;
  if (const auto folder = target.parent_path(); !folder.empty()) {
    fs::create_directories(folder, error);
    if (error) return std::unexpected(os_error(error));
  }
  if (auto written = runtime::write_file_replacing(target, text, logger); !written) {
    return std::unexpected(os_error(written.error()));
  }
  return {};
}

// One save of a file, run in its turn among the saves of the same file: `text` is built once the
// turn has come, so a caller that copies its record there always has the newest copy written last.
std::expected<void, IoError> save_in_turn(std::mutex& turn, const fs::path& target,
                                          const runtime::Logger& logger,
                                          const std::function<std::string()>& text) {
  std::lock_guard lock(turn);
  return write_whole(target, text(), logger);
}

}  // namespace

struct SettingsStore::Locks {
  std::mutex settings;
  std::mutex known_devices;
};

SettingsStore::SettingsStore() : SettingsStore(std::nullopt) {}

SettingsStore::SettingsStore(std::optional<fs::path> location, runtime::Logger logger)
    : location_(std::move(location)), logger_(std::move(logger)), locks_(std::make_shared<Locks>()) {}

std::optional<fs::path> SettingsStore::known_devices_location() const {
  if (!location_) return std::nullopt;
  return fs::path(*location_).replace_filename(kKnownDevicesFileName);
}

AppSettings SettingsStore::load() const {
  if (!location_) return AppSettings::defaults();
  const auto text = read_file(*location_, logger_, "settings file unreadable, using defaults");
  if (!text) return AppSettings::defaults();
  auto settings = app_settings_from_text(*text);
  if (!settings) {
    logger_.warn(kLogTarget, runtime::msg("settings file unreadable, using defaults: {}", settings.error()));
    return AppSettings::defaults();
  }
  return std::move(*settings).sanitized();
}

std::expected<void, IoError> SettingsStore::save(const AppSettings& settings) const {
  return save_current([&settings] { return settings; });
}

std::expected<void, IoError> SettingsStore::save_current(const std::function<AppSettings()>& current) const {
  if (!location_) return {};
  return save_in_turn(locks_->settings, *location_, logger_,
                      [&current] { return settings_file_text(current()); });
}

std::vector<KnownDevice> SettingsStore::load_known_devices() const {
  const auto location = known_devices_location();
  if (!location) return {};
  const auto text = read_file(*location, logger_, "known earbuds file unreadable, remembering none");
  if (!text) return {};
  auto devices = known_devices::from_text(*text);
  if (!devices) return {};
  return std::move(*devices);
}

std::expected<void, IoError> SettingsStore::save_known_devices(
    const std::vector<KnownDevice>& devices) const {
  return save_current_known_devices([&devices] { return devices; });
}

std::expected<void, IoError> SettingsStore::save_current_known_devices(
    const std::function<std::vector<KnownDevice>()>& current) const {
  const auto location = known_devices_location();
  if (!location) return {};
  return save_in_turn(locks_->known_devices, *location, logger_,
                      [&current] { return known_devices::file_text(current()); });
}

}  // namespace buds_service
