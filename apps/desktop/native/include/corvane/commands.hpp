#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "buds_automation/handoff.hpp"
#include "buds_core/setting.hpp"
#include "buds_service/error.hpp"
#include "buds_service/json.hpp"
#include "buds_service/settings.hpp"
#include "buds_service/snapshot.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

// The fifteen commands the pages call, and the dispatcher that runs them.
namespace corvane::commands {

using buds_service::Json;
using buds_service::ServiceError;

// A payload that is not a JSON value: the bytes as they came.
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<Json, RawBytes>;

// The one reply of a call: the success value, or the failure value (a ServiceError object, or a
// string for an argument failure).
struct Reply {
  bool ok = true;
  Json value;
};
// Takes exactly one reply; callable from any thread.
using Responder = std::function<void(Reply)>;

struct Call {
  std::string name;
  Payload payload;
  Responder reply;
};

// What the commands act on: the service's operations and the shell's. The program's host runs
// them on the running application; tests give a fake.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // Where task commands run.
  virtual runtime::Runtime& rt() = 0;
  // False until the set-up hook has registered the service.
  [[nodiscard]] virtual bool has_service() const = 0;

  [[nodiscard]] virtual buds_service::Snapshot snapshot() = 0;
  virtual buds_service::AppSettings update_settings(buds_service::AppSettings settings) = 0;
  [[nodiscard]] virtual std::string export_diagnostics() = 0;
  virtual asio::awaitable<std::expected<void, ServiceError>> select_device(std::string id) = 0;
  virtual asio::awaitable<std::expected<void, ServiceError>> set_setting(buds_core::Setting setting) = 0;
  virtual asio::awaitable<std::expected<void, ServiceError>> refresh_devices() = 0;
  virtual asio::awaitable<std::expected<void, ServiceError>> open_control() = 0;
  virtual asio::awaitable<void> close_control() = 0;
  virtual asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>>
  connect_to_computer() = 0;
  virtual asio::awaitable<std::expected<buds_automation::HandoffOutcome, ServiceError>>
  release_to_phone() = 0;

  // Theme, login item, global shortcuts; their problems go to the windows as error events.
  virtual void apply_settings_effects(const buds_service::AppSettings& settings) = 0;
  virtual void hide_quick_panel() = 0;
  virtual void reveal_main_window() = 0;
  // "buds://navigate" to every window with the page id.
  virtual void navigate(std::string_view page) = 0;
  // Ends the event loop with this status once the current call has replied.
  virtual void quit(int status) = 0;
  // Asks the desktop to open the address with its default handler; the failure's text.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // Where the desktop keeps downloads (corvane::download_folder); none without a home folder.
  [[nodiscard]] virtual std::optional<std::filesystem::path> download_folder() const = 0;
  // Whole seconds since the Unix epoch by the wall clock, 0 before it.
  [[nodiscard]] virtual std::uint64_t unix_seconds() const = 0;
  // Where the commands report what they do not return to the page.
  [[nodiscard]] virtual const runtime::Logger& logger() const = 0;
};

// The text of an argument that cannot be read: "invalid args `{key}` for command `{command}`: {reason}".
[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command,
                                       std::string_view reason);

// Runs the command the call names. For one of the fifteen it returns true and the reply has been
// made (commands that complete here) or will be made by the task it started; for any other name
// it returns false without replying.
bool invoke_handler(const std::shared_ptr<Host>& host, Call call);

// The System Settings address of a pane ("bluetooth", "privacy", "sound"); none for any other.
[[nodiscard]] std::optional<std::string_view> settings_pane_address(std::string_view pane);

// Whether the text is one of the main window's seven page ids.
[[nodiscard]] bool is_page_id(std::string_view page);

// "corvane-diagnostics-{seconds}.txt"
[[nodiscard]] std::string diagnostics_file_name(std::uint64_t unix_seconds);

}  // namespace corvane::commands
