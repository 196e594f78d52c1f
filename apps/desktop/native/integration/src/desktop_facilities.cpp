#include "corvane_integration/desktop_facilities.hpp"

#include <cstdlib>

#include "corvane_integration/tray/badge.hpp"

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
      tray_registration_options_(options.tray_registration),
      tray_ready_within_(options.tray_ready_within) {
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

void Desktop::create_tray(std::function<buds_service::Snapshot()> snapshot, TrayItem::Handlers handlers,
                          std::function<void(bool)> on_ready) {
  on_tray_ready_ = std::move(on_ready);
  auto item = TrayItem::create(bus_, snapshot(), std::move(handlers), tray_icon_images(), {.log = log_});
  if (!item) {
    log_.warn(kTrayTarget, runtime::msg("system tray unavailable: {}", item.error()));
    return tray_decided(false);
  }
  tray_ = std::move(*item);
  shared_tray_.store(tray_.get());
  tray_registration_ = std::make_unique<TrayRegistration>(
      bus_, tray_->bus_name(), log_, tray_registration_options_, [this] { tray_changed(); });
  tray_watch_ = std::make_unique<StatusNotifierWatch>(
      bus_, StatusNotifierWatch::Handlers{
                .on_owner = [this](const QString& owner) { tray_registration_->watcher_changed(owner); },
                .on_host = [this] { tray_registration_->check(); },
                .on_item = [this](const QString& item) { tray_registration_->item_announced(item); },
                .on_peer_left = [this] { peer_left(); },
            });
  tray_ready_bound_.setSingleShot(true);
  QObject::connect(&tray_ready_bound_, &QTimer::timeout, &tray_ready_bound_, [this] { tray_decided(false); });
  tray_ready_bound_.start(tray_ready_within_);
  tray_->on_xembed_change([this] { tray_changed(); });
  tray_registration_->start();
  tray_changed();
}

// Some watchers never say that their host left, and only their properties tell: while the XEmbed
// icon waits on a host that shows the item, any connection leaving the bus is a reason to ask.
void Desktop::peer_left() {
  if (tray_registration_->state() == WatcherState::Listed && tray_registration_->host() &&
      tray_->xembed_tray_available())
    tray_registration_->check_after_leaving();
}

void Desktop::tray_changed() {
  const WatcherState state = tray_registration_->state();
  // One icon for the user: the XEmbed one only while no status-notifier host shows the item.
  const bool host_shows = state == WatcherState::Listed && tray_registration_->host();
  tray_->show_in_xembed_tray(!host_shows);
  if (tray_->in_xembed_tray() || host_shows) {
    if (tray_ready_ == false && !std::exchange(tray_shown_late_, true))
      log_.info(kTrayTarget, "system tray available: the status-bar item is shown");
    return tray_decided(true);
  }
  // Nothing can show the item now: no need to wait for the bound.
  if ((state == WatcherState::Absent || state == WatcherState::Listed) && !tray_->xembed_tray_available())
    tray_decided(false);
}

void Desktop::tray_decided(bool ready) {
  tray_ready_bound_.stop();
  if (tray_ready_) return;
  tray_ready_ = ready;
  if (!ready && tray_registration_) {
    // The reason is ours; what the watcher said comes only as an escaped field.
    std::string reason = tray_registration_->reason();
    // An XEmbed tray that owns its selection and does not dock the item, as one frozen at login,
    // is what was missing; with no watcher at all, it is the only tray there is.
    if (tray_->xembed_tray_available() && !tray_->in_xembed_tray()) {
      constexpr auto kNotDocked = "the XEmbed tray has not docked the status-bar item";
      reason = tray_registration_->state() == WatcherState::Absent
                   ? std::string(kNotDocked)
                   : kNotDocked + std::string(", and ") + reason;
    }
    if (const auto said = tray_registration_->peer_error()) {
      log_.warn(kTrayTarget, runtime::msg("system tray unavailable: {}", reason),
                runtime::field("error", runtime::display(*said)));
    } else {
      log_.warn(kTrayTarget, runtime::msg("system tray unavailable: {}", reason));
    }
  }
  if (on_tray_ready_) std::exchange(on_tray_ready_, nullptr)(ready);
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
