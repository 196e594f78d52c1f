/*
 * Keeps the status-bar item registered with the StatusNotifierWatcher over D-Bus and reports
 * whether the watcher lists it. A round starts with start or a change of the watcher's owner, and
 * each round registers the item and then reads the watcher's properties to see whether it is
 * listed. Failures retry on a single-shot timer whose wait doubles up to a ceiling, while a
 * separate timer warns when listing takes too long. At most one call is in flight; a round counter
 * makes answers from an earlier round be dropped, and on_change fires when the state or host flag
 * changes.
 */
#include "corvane_integration/tray/tray_registration.hpp"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <algorithm>
#include <optional>
#include <string>

#include "corvane_integration/peer_text.hpp"
#include "corvane_integration/tray/tray_host.hpp"

namespace corvane {

namespace {

constexpr auto kTarget = "corvane_lib::tray";

// Watchers name an item by its bus name, some with its object path after it.
bool names(const QString& named, const QString& item) {
  // Item ":1.5" is named by ":1.5" and by ":1.5/StatusNotifierItem", but not by ":1.50": the slash
  // keeps a mere prefix from matching.
  return named == item || named.startsWith(item + QLatin1Char('/'));
}

bool lists(const QStringList& items, const QString& item) {
  return std::ranges::any_of(items, [&](const QString& listed) { return names(listed, item); });
}

// What the watcher said of itself, read by the signature its answer carries: anything but one
// a{sv} is no answer, and a property of another type counts as absent.
struct WatcherProperties {
  QStringList items;
  bool host = false;
};

// Needs exactly one argument with signature a{sv}; a missing or mistyped items list stays empty,
// and a host flag that is not a bool reads as false.
std::optional<WatcherProperties> read_watcher_properties(const QDBusMessage& reply) {
  if (reply.signature() != QLatin1String("a{sv}") || reply.arguments().size() != 1) return std::nullopt;
  const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
  WatcherProperties read;
  const QVariant items = properties.value(QStringLiteral("RegisteredStatusNotifierItems"));
  if (items.metaType() == QMetaType::fromType<QStringList>()) read.items = items.toStringList();
  const QVariant host = properties.value(QStringLiteral("IsStatusNotifierHostRegistered"));
  read.host = host.metaType() == QMetaType::fromType<bool>() && host.toBool();
  return read;
}

}  // namespace

TrayRegistration::TrayRegistration(QDBusConnection bus, QString item, runtime::Logger log,
                                   TrayRegistrationOptions options, std::function<void()> on_change)
    : bus_(std::move(bus)),
      item_(std::move(item)),
      log_(std::move(log)),
      options_(options),
      on_change_(std::move(on_change)),
      wait_(options.delay) {
  retry_.setSingleShot(true);
  // A retry sends whichever step the last failure left in next_.
  QObject::connect(&retry_, &QTimer::timeout, this, [this] { send(next_); });
  leaving_.setSingleShot(true);
  // While leaving_ runs, check_after_leaving only sets left_meanwhile_; when it ends, one more
  // check covers them all.
  QObject::connect(&leaving_, &QTimer::timeout, this, [this] {
    if (std::exchange(left_meanwhile_, false)) check_after_leaving();
  });
  warn_.setSingleShot(true);
  QObject::connect(&warn_, &QTimer::timeout, this, [this] {
    constexpr auto kNotListed =
        "the status-notifier watcher has not listed the status-bar item for a minute: asking again";
    // The watcher's own error text is logged only in the Silent and NotListed states, and only
    // when there is some.
    if (const auto said = peer_error()) {
      log_.warn(kTarget, kNotListed, runtime::field("reason", reason()),
                runtime::field("error", runtime::display(*said)), runtime::field("tries", tries_));
    } else {
      log_.warn(kTarget, kNotListed, runtime::field("reason", reason()), runtime::field("tries", tries_));
    }
  });
}

void TrayRegistration::start() {
  new_round();
  send(Step::Register);
}

// An empty owner means the watcher left the bus: nothing is sent until a new owner appears.
void TrayRegistration::watcher_changed(const QString& owner) {
  new_round();
  if (owner.isEmpty()) {
    set_state(WatcherState::Absent);
    return;
  }
  set_state(WatcherState::Asking);
  send(Step::Register);
}

// A check during an outstanding call is kept in recheck_, and the answer or the retry logic serves
// it.
void TrayRegistration::check() {
  if (in_flight_) {
    recheck_ = true;
    return;
  }
  // A registration waiting for its retry goes now: asking first would only learn that the item
  // is not listed, and register after a longer wait.
  const Step step = retry_.isActive() ? next_ : Step::Ask;
  retry_.stop();
  send(step);
}

void TrayRegistration::check_after_leaving() {
  if (leaving_.isActive()) {
    left_meanwhile_ = true;
    return;
  }
  // Starts the merge window before checking, so leaves arriving during it collapse into one later
  // check.
  leaving_.start(options_.merge_leaving);
  check();
}

void TrayRegistration::item_announced(const QString& item) {
  // An announcement of this item is ignored while it is already listed.
  if (names(item, item_) && state_ != WatcherState::Listed) check();
}

void TrayRegistration::new_round() {
  // Bumping round_ orphans any call in flight, whose answer send's callback then drops; the
  // backoff and try count start over.
  ++round_;
  retry_.stop();
  warn_.stop();
  tries_ = 0;
  wait_ = options_.delay;
  in_flight_ = false;
  recheck_ = false;
}

void TrayRegistration::send(Step step) {
  QDBusMessage call;
  if (step == Step::Register) {
    log_.debug(kTarget, "registering the status-bar item with the status-notifier watcher",
               runtime::field("item", item_.toStdString()));
    call = status_notifier_watcher_call(QStringLiteral("RegisterStatusNotifierItem"));
    call << item_;
  } else {
    call = status_notifier_watcher_properties();
  }
  // The warning timer starts only with a round's first try, so it measures from then and not from
  // each retry.
  if (tries_++ == 0) warn_.start(options_.warn_after);
  in_flight_ = true;
  auto* pending =
      new QDBusPendingCallWatcher(bus_.asyncCall(call, static_cast<int>(options_.answer.count())), this);
  // The round is captured by value, so an answer is handled only if no new round started since the
  // call went out.
  QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, step, round = round_] {
    pending->deleteLater();
    if (round != round_) return;
    in_flight_ = false;
    answered(step, pending->reply());
  });
}

void TrayRegistration::answered(Step step, const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ErrorMessage) {
    switch (watcher_failure(reply)) {
      case WatcherFailure::Gone:
        // The next owner of the name starts a round of its own.
        new_round();
        set_state(WatcherState::Absent);
        return;
      case WatcherFailure::Silent:
        // A registration it has not answered waits in its queue: only ask, until it answers.
        return again(Step::Ask, WatcherState::Silent, "the status-notifier watcher does not answer",
                     dbus_error_text(reply));
      case WatcherFailure::Refused:
        return again(Step::Register, WatcherState::NotListed,
                     "the status-notifier watcher refuses the status-bar item", dbus_error_text(reply));
    }
  }
  if (step == Step::Register) {
    // The question that follows serves any check asked for meanwhile.
    recheck_ = false;
    // A successful registration is always followed by a properties read, which decides whether the
    // item is listed.
    return send(Step::Ask);
  }
  const auto properties = read_watcher_properties(reply);
  if (!properties) {
    return again(Step::Register, WatcherState::NotListed,
                 "the status-notifier watcher answers its properties in another shape",
                 reply.signature().toStdString());
  }
  if (lists(properties->items, item_)) {
    listed(properties->host);
    if (std::exchange(recheck_, false)) check();
    return;
  }
  again(Step::Register, WatcherState::NotListed,
        "the status-notifier watcher does not list the status-bar item");
}

void TrayRegistration::listed(bool host) {
  warn_.stop();
  if (state_ != WatcherState::Listed) {
    // Info level only after more than two tries: a plain register-then-ask counts two and stays at
    // debug level.
    if (tries_ > 2) {
      log_.info(kTarget, "the status-notifier watcher lists the status-bar item",
                runtime::field("tries", tries_));
    } else {
      log_.debug(kTarget, "the status-notifier watcher lists the status-bar item");
    }
  }
  tries_ = 0;
  wait_ = options_.delay;
  set_state(WatcherState::Listed, host);
}

// Stores the reason for reason() and peer_error, then schedules the given step. With a delay of
// 500 ms and a longest of 8 s, the waits go 500, 1000, 2000, 4000, 8000, 8000 ms.
void TrayRegistration::again(Step step, WatcherState state, std::string why, std::string said) {
  why_ = std::move(why);
  said_ = std::move(said);
  log_.debug(kTarget, "the status-notifier watcher does not list the status-bar item yet: asking again later",
             runtime::field("reason", why_), runtime::field("error", runtime::display(peer_text(said_))),
             runtime::field("wait_ms", wait_.count()));
  set_state(state);
  // Asked for while the call was on its way: at once.
  if (std::exchange(recheck_, false)) return send(Step::Ask);
  next_ = step;
  retry_.start(wait_);
  wait_ = std::min(wait_ * 2, options_.longest);
}

void TrayRegistration::set_state(WatcherState state, bool host) {
  // Listeners are called only on a real change of state or host flag.
  if (state == state_ && host == host_) return;
  state_ = state;
  host_ = host;
  if (on_change_) on_change_();
}

std::optional<std::string> TrayRegistration::peer_error() const {
  const bool told = state_ == WatcherState::Silent || state_ == WatcherState::NotListed;
  if (!told || said_.empty()) return std::nullopt;
  return peer_text(said_);
}

// Listed without a registered host reads the same as Absent.
std::string TrayRegistration::reason() const {
  switch (state_) {
    case WatcherState::Absent:
      return "no status-notifier host is running";
    case WatcherState::Asking:
      return "the status-notifier watcher has not answered yet";
    case WatcherState::Silent:
    case WatcherState::NotListed:
      return why_;
    case WatcherState::Listed:
      return host_ ? "the status-notifier watcher lists the status-bar item"
                   : "no status-notifier host is running";
  }
  return {};
}

}  // namespace corvane
