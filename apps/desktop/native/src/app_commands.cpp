/*
 * Adapts the App to the commands::Host interface that command handlers use. Service operations go
 * to the service stored in the app's shared state, and window actions go to the window helpers.
 * Quitting posts an exit instead of ending at once. connect_bridges gives each configured window's
 * bridge a dispatcher that passes every call, with the one shared host, to
 * commands::invoke_handler. Each dispatcher keeps the host alive through its shared_ptr.
 */
#include "corvane/app_commands.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <chrono>

#include "buds_service/service.hpp"
#include "corvane/app.hpp"
#include "corvane/events.hpp"
#include "corvane/folders.hpp"
#include "corvane/web_window.hpp"
#include "corvane/windows.hpp"

namespace corvane {
namespace {

using buds_service::ServiceError;
class AppCommandHost final : public commands::Host {
 public:
  explicit AppCommandHost(App& app) : app_(app) {}

  runtime::Runtime& rt() override { return app_.rt(); }
  [[nodiscard]] bool has_service() const override { return app_.state().service.has_value(); }

  [[nodiscard]] buds_service::Snapshot snapshot() override { return service().snapshot(); }
  buds_service::AppSettings update_settings(buds_service::AppSettings settings) override {
    return service().update_settings(std::move(settings));
  }
  [[nodiscard]] std::string export_diagnostics() override { return service().export_diagnostics(); }
  asio::awaitable<std::expected<void, ServiceError>> select_device(std::string id) override {
    // The service is held by value in the coroutine frame, so the awaited call does not reach back
    // into the app's state after it suspends.
    const buds_service::Service svc = service();
    co_return co_await svc.select_device(std::move(id));
  }
  asio::awaitable<std::expected<void, ServiceError>> set_setting(buds_core::Setting setting) override {
    const buds_service::Service svc = service();
    co_return co_await svc.set_setting(std::move(setting));
  }
  asio::awaitable<std::expected<void, ServiceError>> refresh_devices() override {
    const buds_service::Service svc = service();
    co_return co_await svc.refresh_devices();
  }
  asio::awaitable<std::expected<void, ServiceError>> open_control() override {
    const buds_service::Service svc = service();
    co_return co_await svc.open_control();
  }
  asio::awaitable<void> close_control() override {
    const buds_service::Service svc = service();
    co_await svc.close_control_by_user();
  }
  asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>> connect_to_computer()
      override {
    const buds_service::Service svc = service();
    co_return co_await svc.connect_steps(true);
  }
  asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>> release_to_phone() override {
    const buds_service::Service svc = service();
    co_return co_await svc.release_steps();
  }

  void apply_settings_effects(const buds_service::AppSettings& settings) override {
    // Until a settings_effects hook has been installed, the effects are skipped silently.
    if (app_.state().settings_effects) app_.state().settings_effects(settings);
  }
  void hide_quick_panel() override { hide_quick_window(app_); }
  void reveal_main_window() override { corvane::reveal_main_window(app_); }
  void navigate(std::string_view page) override {
    emit_to_windows(app_, kNavigateEvent, buds_service::to_compact_text(buds_service::Json(page)));
  }
  void quit(int status) override { app_.exit(status); }
  // A URL that fails to open is reported as text rather than thrown, leaving the handler to decide
  // what to do.
  std::expected<void, std::string> open_url(std::string_view url) override {
    const QUrl address(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    if (QDesktopServices::openUrl(address)) return {};
    return std::unexpected("the desktop has no handler that accepted " + std::string(url));
  }
  [[nodiscard]] std::optional<std::filesystem::path> download_folder() const override {
    return corvane::download_folder();
  }
  [[nodiscard]] std::uint64_t unix_seconds() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch gives a negative count. It is clamped to 0 so the unsigned
    // result does not wrap.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  }
  [[nodiscard]] const runtime::Logger& logger() const override { return app_.logger(); }

 private:
  // Precondition: a service must be present, since dereferencing an empty optional is undefined.
  // has_service lets callers check first.
  [[nodiscard]] buds_service::Service service() const { return *app_.state().service; }

  App& app_;
};

}  // namespace

// A shared_ptr, so every window's dispatcher can hold the same host.
std::shared_ptr<commands::Host> make_command_host(App& app) { return std::make_shared<AppCommandHost>(app); }

void connect_bridges(App& app, std::shared_ptr<commands::Host> host) {
  for (const context::WindowConfig& config : app.context().windows()) {
    // A configured window that no longer exists reads as null and is skipped.
    if (WebWindow* window = app.window(config.label)) {
      window->bridge()->set_dispatcher(
          [host](commands::Call call) { return commands::invoke_handler(host, std::move(call)); });
    }
  }
}

}  // namespace corvane
