/*
 * Holds the state behind the system watch decisions: the last wall-clock reading for spotting
 * sleep, whether the idle trigger has fired, and the meeting apps seen at the last check. Each
 * check compares a new reading with that state, so triggers fire on a change rather than on every
 * tick.
 */
#include "corvane_integration/system_watch_decisions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

using buds_automation::Trigger;

SystemWatchDecisions::SystemWatchDecisions(std::chrono::system_clock::time_point started,
                                           ProcessListFactory make_process_list)
    : last_wall_(started), make_process_list_(std::move(make_process_list)) {}

std::optional<SystemWatchDecisions::Wake> SystemWatchDecisions::check_wake(
    std::chrono::system_clock::time_point now) {
  // A clock that moves backwards gives a zero gap; last_wall_ is updated either way.
  const auto gap = now > last_wall_ ? now - last_wall_ : std::chrono::system_clock::duration::zero();
  last_wall_ = now;
  if (gap <= kWakeGap) return std::nullopt;
  // A wake re-arms the idle trigger, so idling after sleep can release again.
  idle_fired_ = false;
  return Wake{std::chrono::duration_cast<std::chrono::seconds>(gap)};
}

std::optional<Trigger> SystemWatchDecisions::check_idle(const buds_automation::AutomationSettings& settings,
                                                        std::optional<double> idle_seconds) {
  const std::uint32_t threshold = settings.release_when_idle_minutes;
  // A zero threshold turns the check off; a missing, NaN, infinite or negative reading is ignored
  // and leaves idle_fired_ unchanged.
  if (threshold == 0 || !idle_seconds || !std::isfinite(*idle_seconds) || *idle_seconds < 0)
    return std::nullopt;
  constexpr double kMaxMinutes = std::numeric_limits<std::uint32_t>::max();
  // For example, 179.9 s becomes 179 s, then 2 whole minutes; the clamp keeps the cast within
  // uint32 range.
  const double whole_minutes = std::floor(std::floor(*idle_seconds) / 60.0);
  const auto minutes = static_cast<std::uint32_t>(std::min(whole_minutes, kMaxMinutes));
  // Fires once per idle stretch. With a threshold of 10, idle at 12 fires, idle at 5 does nothing,
  // and idle under one minute re-arms through the line below.
  if (minutes >= threshold && !idle_fired_) {
    idle_fired_ = true;
    return Trigger::Idle{minutes};
  }
  if (minutes < threshold && minutes == 0) idle_fired_ = false;
  return std::nullopt;
}

std::vector<Trigger> SystemWatchDecisions::check_meeting_apps(
    const buds_automation::AutomationSettings& settings) {
  // Turning this off drops the process list and the seen set, so after re-enabling, apps already
  // running are reported again.
  if (!settings.suggest_on_meeting_apps) {
    process_list_.reset();
    apps_seen_.clear();
    return {};
  }
  // The list is created on the first enabled check; with no factory, no names are ever found.
  if (!process_list_ && make_process_list_) process_list_ = make_process_list_();
  const std::vector<std::string> names =
      process_list_ ? process_list_->refresh() : std::vector<std::string>{};
  const std::set<std::string> unique_names(names.begin(), names.end());
  std::set<std::string> found;
  for (const std::string& name : unique_names) {
    if (const auto entry = buds_automation::matching_meeting_app(settings.meeting_apps, name)) {
      found.emplace(*entry);
    }
  }
  std::vector<Trigger> triggers;
  // In the settings' order, so that the suggestions come in the order the user listed them.
  for (const std::string& entry : settings.meeting_apps) {
    // An app triggers only when newly found since the last check; the none_of guard skips an entry
    // listed twice in the settings.
    if (found.contains(entry) && !apps_seen_.contains(entry) &&
        std::none_of(triggers.begin(), triggers.end(), [&](const Trigger& t) {
          return std::get<Trigger::MeetingAppStarted>(t.value).app == entry;
        })) {
      triggers.emplace_back(Trigger::MeetingAppStarted{entry});
    }
  }
  // The seen set becomes the current set, so an app that quits and starts again triggers once
  // more.
  apps_seen_ = std::move(found);
  return triggers;
}

}  // namespace corvane
