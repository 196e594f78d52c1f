#include "corvane_integration/desktop_facilities.hpp"

#include <cstdlib>

#include "corvane_integration/badge.hpp"

namespace corvane {

namespace {

constexpr auto kTrayTarget = "corvane_lib::tray";

// Stands in for the shortcuts where the desktop offers none: every registration is refused with
// the reason.
class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  explicit UnavailableShortcuts(std::string reason) : reason_(std::move(reason)) {}
  std::expected<void, std::string> register_shortcut(const Accelerator&) override {
    return std::unexpected(reason_);
  }
  std::expected<void, std::string> unregister_all() override { return {}; }

 private:
  std::string reason_;
};

// A login item that cannot be switched, for a session without a configuration folder.
class UnavailableLoginItem final : public LoginItem {
 public:
  std::expected<bool, std::string> is_enabled() override { return false; }
  std::expected<void, std::string> enable() override { return std::unexpected(reason()); }
  std::expected<void, std::string> disable() override { return {}; }

 private:
  static std::string reason() { return "neither XDG_CONFIG_HOME nor HOME names a folder"; }
};

}  // namespace

Desktop::Desktop(runtime::Logger log, Options options)
    : log_(std::move(log)),
      notifier_(std::make_shared<FreedesktopNotifier>(options.bus)),
      bus_(options.bus),
      tray_registration_options_(options.tray_registration) {
  const auto dir = options.autostart_dir ? options.autostart_dir
                                         : XdgAutostartLoginItem::autostart_dir_from(
                                               std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (dir) {
    login_item_ = std::make_unique<XdgAutostartLoginItem>(*dir, std::move(options.login_command));
  } else {
    login_item_ = std::make_unique<UnavailableLoginItem>();
  }
  if (auto x11 = X11GlobalShortcuts::connect()) {
    x11_shortcuts_ = x11->get();
    shortcuts_ = std::move(*x11);
  } else {
    shortcuts_ = std::make_unique<UnavailableShortcuts>("global shortcuts need an X display: " + x11.error());
  }
  if (auto idle = XssIdleSource::open()) idle_ = std::move(*idle);
}

Desktop::~Desktop() = default;

bool Desktop::create_tray(std::function<buds_service::Snapshot()> snapshot, TrayItem::Handlers handlers) {
  tray_snapshot_ = std::move(snapshot);
  tray_handlers_ = std::move(handlers);
  tray_watch_ = std::make_unique<StatusNotifierWatch>(bus_, [this] { tray_host_changed(); });
  // The one wait on the watcher, bounded, before anything is shown.
  auto built = build_tray(find_tray_host(bus_, tray_registration_options_.answer));
  if (built) return true;
  log_.warn(kTrayTarget, runtime::msg("system tray unavailable: {}", built.error()));
  return false;
}

void Desktop::tray_host_changed() {
  if (tray_ != nullptr) {
    if (tray_registration_) tray_registration_->check();
    return;
  }
  // Asked without waiting: the watcher that has just come may be busy or hung.
  find_tray_host_later(bus_, tray_registration_options_.answer, *tray_watch_, [this](TrayHostAnswer host) {
    if (tray_ != nullptr) return;
    if (auto built = build_tray(std::move(host))) {
      log_.info(kTrayTarget, "system tray available: the status-bar item is shown");
    } else {
      log_.debug(kTrayTarget, runtime::msg("system tray still unavailable: {}", built.error()));
    }
  });
}

std::expected<void, std::string> Desktop::build_tray(TrayHostAnswer host) {
  if (!host) return std::unexpected(host.error());
  if (*host == TrayHost::None) return std::unexpected(std::string("no status-notifier host is running"));
  // Qt asks the watcher a blocking question here and in showing the item: it has just answered.
  auto item = TrayItem::create(tray_snapshot_(), tray_handlers_, tray_icon_images());
  if (!item) return std::unexpected(item.error());
  tray_ = std::move(*item);
  shared_tray_.store(tray_.get());
  // Qt settles once, on the same question, whether the item speaks to a watcher or sits in an
  // XEmbed tray, which has no registration to keep.
  if (*host == TrayHost::StatusNotifier) {
    tray_registration_ = std::make_unique<TrayRegistration>(bus_, log_, tray_registration_options_);
    tray_registration_->check();
  }
  return {};
}

std::vector<buds_service::ServiceError> Desktop::apply_settings_effects(
    const buds_service::AppSettings& settings) {
  std::vector<buds_service::ServiceError> errors;
  if (auto error = apply_login_item(*login_item_, settings.launch_at_login))
    errors.push_back(std::move(*error));
  auto registration = register_shortcuts(*shortcuts_, settings.shortcuts, log_);
  shortcut_map_->replace(std::move(registration.map));
  for (auto& error : registration.errors) errors.push_back(std::move(error));
  return errors;
}

void Desktop::listen_shortcuts(std::function<void(ShortcutAction)> on_action) {
  if (x11_shortcuts_ == nullptr) return;
  x11_shortcuts_->listen([map = shortcut_map_, on_action = std::move(on_action)](std::uint32_t id) {
    if (const auto action = map->find(id)) on_action(*action);
  });
}

void Desktop::refresh_tray(const buds_service::Service& service) {
  if (TrayItem* tray = shared_tray_.load()) tray->post_update(service.snapshot());
}

ActionSinks Desktop::action_sinks(const buds_service::Service& service,
                                  std::function<std::optional<bool>()> main_window_visible) {
  ActionSinks sinks;
  sinks.notifier = notifier_;
  sinks.main_window_visible = std::move(main_window_visible);
  sinks.refresh_tray = [this, service] { refresh_tray(service); };
  return sinks;
}

DesktopEventSinks Desktop::event_sinks(const buds_service::Service& service) {
  DesktopEventSinks sinks;
  sinks.snapshot = [service] { return service.snapshot(); };
  sinks.settings = [service] { return service.settings(); };
  // The sinks are made before the status-bar item: look it up at each redraw.
  sinks.redraw_badge = [this](buds_service::Snapshot snapshot) {
    if (TrayItem* tray = shared_tray_.load()) tray->post_badge(std::move(snapshot));
  };
  sinks.notifier = notifier_;
  return sinks;
}

SystemWatchInputs Desktop::system_watch_inputs(const buds_service::Service& service) const {
  SystemWatchInputs inputs;
  inputs.settings = [service] { return service.settings().automation; };
  inputs.on_trigger = [service](buds_automation::Trigger trigger) {
    return service.on_trigger(std::move(trigger));
  };
  inputs.idle = idle_;
  inputs.make_process_list = [] { return std::make_unique<ProcProcessList>(); };
  return inputs;
}

}  // namespace corvane
