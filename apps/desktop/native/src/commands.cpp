/*
 * Routes named IPC calls from the web pages to a Host and answers each through the call's reply
 * callback. Names in the dispatcher list run at once on the calling thread and reply before
 * invoke_handler returns. Names in the task list are spawned as coroutines on the host's run time
 * and reply when they finish. OnceReply sends at most one answer, and still sends one if the task
 * ends early. Arguments are read from a JSON object payload. Each failure becomes a Reply holding
 * either a serialized ServiceError or the invalid-args text.
 */
#include "corvane/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "buds_core/json.hpp"
#include "buds_service/automation_json.hpp"
#include "buds_service/json_read.hpp"
#include "runtime/write_file.hpp"

namespace corvane::commands {
namespace {

using buds_service::ServiceErrorKind;

constexpr std::string_view kGetSnapshot = "get_snapshot";
constexpr std::string_view kSelectDevice = "select_device";
constexpr std::string_view kSetSetting = "set_setting";
constexpr std::string_view kUpdateSettings = "update_settings";
constexpr std::string_view kRefreshDevices = "refresh_devices";
constexpr std::string_view kOpenControl = "open_control";
constexpr std::string_view kCloseControl = "close_control";
constexpr std::string_view kConnectToComputer = "connect_to_computer";
constexpr std::string_view kReleaseToPhone = "release_to_phone";
constexpr std::string_view kExportDiagnostics = "export_diagnostics";
constexpr std::string_view kSaveDiagnostics = "save_diagnostics";
constexpr std::string_view kOpenSystemSettings = "open_system_settings";
constexpr std::string_view kShowMainWindow = "show_main_window";
constexpr std::string_view kHideQuickPanel = "hide_quick_panel";
constexpr std::string_view kQuitApp = "quit_app";

// invoke_handler checks this list first; a name in neither list is not handled here.
constexpr std::array<std::string_view, 8> kDispatcherCommands{
    kGetSnapshot,        kUpdateSettings, kExportDiagnostics, kSaveDiagnostics,
    kOpenSystemSettings, kShowMainWindow, kHideQuickPanel,    kQuitApp};
// These names are spawned as tasks because their Host calls are awaited.
constexpr std::array<std::string_view, 7> kTaskCommands{kSelectDevice,  kSetSetting,   kRefreshDevices,
                                                        kOpenControl,   kCloseControl, kConnectToComputer,
                                                        kReleaseToPhone};

struct Pane {
  std::string_view id;
  std::string_view address;
};
// These are the pane ids open_system_settings accepts; settings_pane_address returns the matching
// address for the host to open, and any other id gives none.
constexpr std::array<Pane, 3> kPanes{{
    {"bluetooth", "x-apple.systempreferences:com.apple.BluetoothSettings"},
    {"privacy", "x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth"},
    {"sound", "x-apple.systempreferences:com.apple.Sound-Settings.extension"},
}};

// These are the page ids show_main_window accepts, checked through is_page_id.
constexpr std::array<std::string_view, 7> kPages{"dashboard",  "sound",    "controls", "connections",
                                                 "automation", "settings", "about"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The flag tells success; the value is the result, null when there is none.
Reply ok(Json value = nullptr) { return Reply{true, std::move(value)}; }
// A failure carries either the structured error, serialized, or a plain JSON string such as the
// invalid-args text.
Reply failure(const ServiceError& error) { return Reply{false, error.serialize()}; }
Reply failure(std::string text) { return Reply{false, Json(std::move(text))}; }

Reply from(const std::expected<void, ServiceError>& result) {
  return result ? ok() : failure(result.error());
}

Reply from(const std::expected<buds_automation::HandoffOutcome, ServiceError>& result) {
  return result ? ok(buds_service::serialize_handoff_outcome(*result)) : failure(result.error());
}

Reply no_service() { return failure(std::string("The earbuds service is not running yet.")); }

// A required named argument, or the invalid-args text.
std::expected<const Json*, std::string> argument(const Call& call, std::string_view key) {
  // A bytes payload has no keys, so any keyed read fails with a message naming both the command
  // and the key.
  if (std::holds_alternative<RawBytes>(call.payload)) {
    return std::unexpected(invalid_args(
        key, call.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.name,
                    key)));
  }
  const Json& args = std::get<Json>(call.payload);
  // A non-object payload (array, string, null) counts as missing the key. The returned pointer
  // points into call.payload and is valid only while the call lives.
  if (args.is_object()) {
    if (const auto found = args.find(key); found != args.end()) return &*found;
  }
  return std::unexpected(
      invalid_args(key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
}

// The one optional argument: absent when missing, null, or when the payload is not an object.
std::expected<std::optional<std::string>, std::string> optional_text(const Call& call, std::string_view key) {
  // This reuses argument's bytes-payload message, so both readers report it alike.
  if (std::holds_alternative<RawBytes>(call.payload)) return std::unexpected(argument(call, key).error());
  const Json& args = std::get<Json>(call.payload);
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  // An explicit null counts as absent. A present value that is not a string is an error, not
  // absent.
  if (found == args.end() || found->is_null()) return std::nullopt;
  auto text = buds_service::json_read::read_string(*found);
  if (!text) return std::unexpected(invalid_args(key, call.name, text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Example: {"id": 5} passes argument but fails read_string, giving invalid args for id with the
// reader's reason.
std::expected<std::string, std::string> text_argument(const Call& call, std::string_view key) {
  auto value = argument(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  auto text = buds_service::json_read::read_string(**value);
  if (!text) return std::unexpected(invalid_args(key, call.name, text.error()));
  return std::move(*text);
}

// Makes the reply once; a task that ends without one (aborted at exit, or an escaped exception)
// still answers, so no page waits for ever.
class OnceReply {
 public:
  explicit OnceReply(Responder responder) : responder_(std::move(responder)) {}
  OnceReply(const OnceReply&) = delete;
  OnceReply& operator=(const OnceReply&) = delete;
  // Still holding the responder means send never ran, for instance when the coroutine frame was
  // destroyed by an abort or an exception left task_body. The page then gets an Internal failure.
  ~OnceReply() {
    if (responder_) {
      send(failure(ServiceError{ServiceErrorKind::Internal, "The command ended without a result.", {}}));
    }
  }
  void send(Reply reply) {
    if (!responder_) return;
    // Clearing the member before the call makes any later send, and the destructor, do nothing.
    auto responder = std::exchange(responder_, nullptr);
    responder(std::move(reply));
  }

 private:
  Responder responder_;
};

asio::awaitable<Reply> task_body(Host& host, const Call& call) {
  const std::string_view name = call.name;
  // Every task command needs the service, so it is checked once before matching the name.
  if (!host.has_service()) co_return no_service();
  if (name == kSelectDevice) {
    auto id = text_argument(call, "id");
    if (!id) co_return failure(std::move(id.error()));
    co_return from(co_await host.select_device(std::move(*id)));
  }
  if (name == kSetSetting) {
    auto value = argument(call, "setting");
    if (!value) co_return failure(std::move(value.error()));
    auto setting = buds_core::setting_from_value(**value);
    if (!setting) co_return failure(invalid_args("setting", name, setting.error().message));
    co_return from(co_await host.set_setting(std::move(*setting)));
  }
  if (name == kRefreshDevices) co_return from(co_await host.refresh_devices());
  if (name == kOpenControl) co_return from(co_await host.open_control());
  // Closing yields no result, so once awaited it always replies ok.
  if (name == kCloseControl) {
    co_await host.close_control();
    co_return ok();
  }
  if (name == kConnectToComputer) co_return from(co_await host.connect_to_computer());
  // Only release_to_phone reaches here, since invoke_handler spawns only names from the task list.
  co_return from(co_await host.release_to_phone());
}

// The host is held by shared pointer and the call by value because the task outlives
// invoke_handler; task_body's call reference points into this frame.
asio::awaitable<void> run_task(std::shared_ptr<Host> host, Call call) {
  // It is created before the await, so an abort while suspended still sends the fallback reply.
  OnceReply reply(std::move(call.reply));
  reply.send(co_await task_body(*host, call));
}

Reply save_diagnostics(Host& host) {
  const std::optional<std::filesystem::path> folder = host.download_folder();
  if (!folder)
    return failure(ServiceError{ServiceErrorKind::Internal, "No Downloads folder found.", "unknown path"});
  // Example: unix_seconds 42 gives corvane-diagnostics-42.txt inside the Downloads folder.
  const std::filesystem::path path = *folder / diagnostics_file_name(host.unix_seconds());
  const std::string report = host.export_diagnostics();
  if (auto written = runtime::write_file_replacing(path, report, host.logger()); !written) {
    return failure(ServiceError{ServiceErrorKind::Internal, "Couldn't save the diagnostics file.",
                                written.error().message()});
  }
  // The reply carries the full path that was written.
  return ok(path.string());
}

Reply dispatcher_body(Host& host, const Call& call) {
  const std::string_view name = call.name;
  // Only these four need the service; the window and quit commands work before it starts.
  const bool needs_service = name == kGetSnapshot || name == kExportDiagnostics || name == kUpdateSettings ||
                             name == kSaveDiagnostics;
  if (needs_service && !host.has_service()) return no_service();
  if (name == kGetSnapshot) return ok(Json(host.snapshot()));
  if (name == kExportDiagnostics) return ok(host.export_diagnostics());
  if (name == kUpdateSettings) {
    auto value = argument(call, "settings");
    if (!value) return failure(std::move(value.error()));
    auto settings = buds_service::app_settings_from_json(**value);
    if (!settings) return failure(invalid_args("settings", name, settings.error()));
    // The reply and the side effects both use the settings returned by the host, which may differ
    // from what the page sent.
    buds_service::AppSettings stored = host.update_settings(std::move(*settings));
    host.apply_settings_effects(stored);
    return ok(Json(stored));
  }
  if (name == kSaveDiagnostics) return save_diagnostics(host);
  if (name == kOpenSystemSettings) {
    auto pane = text_argument(call, "pane");
    if (!pane) return failure(std::move(pane.error()));
    const auto address = settings_pane_address(*pane);
    if (!address)
      return failure(ServiceError{ServiceErrorKind::InvalidArgument, "Unknown settings page.", {}});
    if (auto opened = host.open_url(*address); !opened) {
      return failure(
          ServiceError{ServiceErrorKind::Internal, "Couldn't open system settings.", opened.error()});
    }
    return ok();
  }
  if (name == kShowMainWindow) {
    auto page = optional_text(call, "page");
    if (!page) return failure(std::move(page.error()));
    // The page is checked before any window changes, so an unknown page leaves the windows as they
    // were.
    if (*page && !is_page_id(**page)) {
      return failure(ServiceError{ServiceErrorKind::InvalidArgument, "Unknown page.", {}});
    }
    host.hide_quick_panel();
    host.reveal_main_window();
    // A missing or null page still reveals the main window but keeps its current page.
    if (*page) host.navigate(**page);
    return ok();
  }
  if (name == kHideQuickPanel) {
    host.hide_quick_panel();
    return ok();
  }
  // quit_app
  host.quit(0);
  // Any dispatcher name not matched above is quit_app, which always replies ok.
  return ok();
}

}  // namespace

// Example: key id, command select_device and reason R give "invalid args `id` for command
// `select_device`: R".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// For a name in neither list it returns false without calling the reply, leaving that call to the
// caller.
bool invoke_handler(const std::shared_ptr<Host>& host, Call call) {
  if (one_of(kDispatcherCommands, call.name)) {
    Reply reply = dispatcher_body(*host, call);
    call.reply(std::move(reply));
    return true;
  }
  if (one_of(kTaskCommands, call.name)) {
    // The name is copied first because call is moved into the task on the next line.
    const std::string name = call.name;
    runtime::spawn(host->rt(), run_task(host, std::move(call)), name);
    return true;
  }
  return false;
}

std::optional<std::string_view> settings_pane_address(std::string_view pane) {
  for (const Pane& p : kPanes) {
    if (p.id == pane) return p.address;
  }
  return std::nullopt;
}

bool is_page_id(std::string_view page) { return one_of(kPages, page); }

std::string diagnostics_file_name(std::uint64_t unix_seconds) {
  return fmt::format("corvane-diagnostics-{}.txt", unix_seconds);
}

}  // namespace corvane::commands
