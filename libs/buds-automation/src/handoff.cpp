/*
 * Implements the step record of one handoff run. The constructor seeds one pending step for each
 * StepId of the flow, in flow order. set overwrites one step's state, and finish closes out any
 * unfinished steps before it stores the outcome.
 */
#include "buds_automation/handoff.hpp"

namespace buds_automation {
inline namespace handoff {

const std::string* StepState::detail() const noexcept {
  if (const auto* skipped = std::get_if<Skipped>(&value)) {
    return &skipped->detail;
  }
  if (const auto* warning = std::get_if<Warning>(&value)) {
    return &warning->detail;
  }
  if (const auto* failed = std::get_if<Failed>(&value)) {
    return &failed->detail;
  }
  return nullptr;
}

HandoffProgress::HandoffProgress(HandoffKind flow) : kind(flow) {
  const std::span<const StepId> ids = steps_of(flow);
  steps.reserve(ids.size());
  for (const StepId id : ids) {
    steps.push_back(HandoffStep{id, StepState::Pending{}});
  }
}

void HandoffProgress::set(StepId id, StepState state) {
  for (HandoffStep& step : steps) {
    // Each flow's list holds each id once, so the first match is the only match.
    if (step.id == id) {
      step.state = std::move(state);
      return;
    }
  }
}

void HandoffProgress::finish(HandoffOutcome result) {
  for (HandoffStep& step : steps) {
    if (step.state.unfinished()) {
      step.state = StepState::Skipped{std::string(kNotReached)};
    }
  }
  outcome = std::move(result);
}

}  // namespace handoff
}  // namespace buds_automation
