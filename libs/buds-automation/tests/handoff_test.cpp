/*
 * Checks the handoff progress record: each kind of handoff starts with its own fixed list of
 * Pending steps, set changes one step's state, and finish turns every still unfinished step into a
 * "not reached" skip and stores the outcome. Steps are looked up by id in the record's own list,
 * so a step of the other flow is ignored and only the first match changes. Further tests pin
 * StepState's kind, detail and unfinished queries, HandoffOutcome's kind for each alternative, and
 * the wire and debug names of each enum, including an empty name for values past a table.
 */
#include "buds_automation/handoff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace buds_automation {
namespace {

// Collects step ids in list order so a whole flow can be compared with one expected vector; the
// order of the steps is part of what is checked.
std::vector<StepId> ids_of(const HandoffProgress& record) {
  std::vector<StepId> ids;
  for (const HandoffStep& step : record.steps) {
    ids.push_back(step.id);
  }
  return ids;
}

// The exact state finish gives each unfinished step; comparing with it checks the detail text as
// well as the kind.
const StepState kNotReachedState = StepState::Skipped{"not reached"};

TEST(HandoffProgress, NewRecordsHoldTheirFlowsStepsPending) {
  const HandoffProgress connect(HandoffKind::ConnectToComputer);
  EXPECT_EQ(connect.kind, HandoffKind::ConnectToComputer);
  EXPECT_EQ(ids_of(connect), (std::vector<StepId>{StepId::CheckPaired, StepId::ConnectLink,
                                                  StepId::VerifyLink, StepId::OpenControl, StepId::ReadStatus,
                                                  StepId::RouteOutput, StepId::RouteInput}));
  const HandoffProgress release(HandoffKind::ReleaseToPhone);
  EXPECT_EQ(release.kind, HandoffKind::ReleaseToPhone);
  EXPECT_EQ(ids_of(release),
            (std::vector<StepId>{StepId::SuppressReconnect, StepId::RestoreOutput, StepId::RestoreInput,
                                 StepId::CloseControl, StepId::DisconnectLink, StepId::VerifyRelease}));
  // Both new records have no outcome and every step Pending; the step's wire name labels any step
  // that fails the check.
  for (const HandoffProgress* record : {&connect, &release}) {
    EXPECT_FALSE(record->outcome.has_value());
    for (const HandoffStep& step : record->steps) {
      EXPECT_EQ(step.state, StepState{StepState::Pending{}}) << wire_name(step.id);
    }
  }
}

TEST(HandoffProgress, FinishSkipsUnreachedStepsAndStoresTheOutcome) {
  HandoffProgress record(HandoffKind::ConnectToComputer);
  record.set(StepId::CheckPaired, StepState::Done{});
  record.set(StepId::ConnectLink, StepState::Done{});
  record.set(StepId::VerifyLink, StepState::Running{});
  const HandoffOutcome outcome =
      HandoffOutcome::ConnectFailed{"The earbuds did not connect to this computer."};
  record.finish(outcome);

  // Seven steps in the connect flow, in the order checked in the first test; the indices below
  // rely on that order.
  ASSERT_EQ(record.steps.size(), 7u);
  EXPECT_EQ(record.steps[0].state, StepState{StepState::Done{}});
  EXPECT_EQ(record.steps[1].state, StepState{StepState::Done{}});
  // Index 2 was Running and indices 3 to 6 were still Pending; both count as unfinished, so all
  // five become the not-reached skip, while the two Done steps keep their state.
  for (std::size_t i = 2; i < record.steps.size(); ++i) {
    EXPECT_EQ(record.steps[i].state, kNotReachedState) << wire_name(record.steps[i].id);
  }
  EXPECT_EQ(record.outcome, outcome);
}

// RouteOutput belongs only to the connect flow and VerifyRelease only to the release flow, so
// setting either on the other kind's record must leave the whole record, steps and outcome alike,
// equal to the copy taken before.
TEST(HandoffProgress, SetOnAStepOfTheOtherFlowChangesNothing) {
  HandoffProgress record(HandoffKind::ReleaseToPhone);
  record.set(StepId::SuppressReconnect, StepState::Done{});
  const HandoffProgress before = record;
  record.set(StepId::RouteOutput, StepState::Failed{"boom"});
  EXPECT_EQ(record, before);

  HandoffProgress connect(HandoffKind::ConnectToComputer);
  const HandoffProgress connect_before = connect;
  connect.set(StepId::VerifyRelease, StepState::Done{});
  EXPECT_EQ(connect, connect_before);
}

// set is a plain overwrite: a Done step can become Failed, then Pending again, then Warning. Index
// 3 is OpenControl in the connect flow's order.
TEST(HandoffProgress, SetReplacesAnyStateWithoutCheckingTheTransition) {
  HandoffProgress record(HandoffKind::ConnectToComputer);
  record.set(StepId::OpenControl, StepState::Done{});
  record.set(StepId::OpenControl, StepState::Failed{"controls unavailable"});
  EXPECT_EQ(record.steps[3].state, StepState{StepState::Failed{"controls unavailable"}});
  record.set(StepId::OpenControl, StepState::Pending{});
  EXPECT_EQ(record.steps[3].state, StepState{StepState::Pending{}});
  record.set(StepId::OpenControl, StepState::Warning{"slow"});
  EXPECT_EQ(record.steps[3].state, StepState{StepState::Warning{"slow"}});
  // Only the targeted step changes; every other step keeps its initial Pending state.
  for (std::size_t i = 0; i < record.steps.size(); ++i) {
    if (i != 3) {
      EXPECT_EQ(record.steps[i].state, StepState{StepState::Pending{}});
    }
  }
}

TEST(HandoffProgress, SetChangesOnlyTheFirstStepWithTheId) {
  HandoffProgress record(HandoffKind::ReleaseToPhone);
  // Appending a second SuppressReconnect step makes the id appear twice; set must stop at the
  // first one, at the front, and leave the appended step at the back Pending.
  record.steps.push_back(HandoffStep{StepId::SuppressReconnect, StepState::Pending{}});
  record.set(StepId::SuppressReconnect, StepState::Done{});
  EXPECT_EQ(record.steps.front().state, StepState{StepState::Done{}});
  EXPECT_EQ(record.steps.back().state, StepState{StepState::Pending{}});
}

TEST(HandoffProgress, FinishAgainReplacesTheOutcomeAndLeavesTheSteps) {
  HandoffProgress record(HandoffKind::ReleaseToPhone);
  record.set(StepId::SuppressReconnect, StepState::Done{});
  record.finish(HandoffOutcome::ReleaseFailed{"No Galaxy Buds selected."});
  const std::vector<HandoffStep> steps = record.steps;
  // The first finish already skipped every unfinished step, so the second finds nothing left to
  // change in the steps and only replaces the outcome.
  record.finish(HandoffOutcome::Released{});
  EXPECT_EQ(record.steps, steps);
  EXPECT_EQ(record.outcome, HandoffOutcome{HandoffOutcome::Released{}});
}

// Every step holds a final state, several with their own detail, including a Skipped whose detail
// is not "not reached"; finish must rewrite none of them, so the steps still equal the copy taken
// before.
TEST(HandoffProgress, FinishKeepsFinalStatesWithTheirDetails) {
  HandoffProgress record(HandoffKind::ReleaseToPhone);
  record.set(StepId::SuppressReconnect, StepState::Done{});
  record.set(StepId::RestoreOutput, StepState::Skipped{"nothing to restore"});
  record.set(StepId::RestoreInput, StepState::Warning{"audio device not found"});
  record.set(StepId::CloseControl, StepState::Done{});
  record.set(StepId::DisconnectLink, StepState::Failed{"not available on this system"});
  record.set(StepId::VerifyRelease, StepState::Skipped{"custom"});
  const std::vector<HandoffStep> steps = record.steps;
  record.finish(HandoffOutcome::ReleaseUnsupported{"Open System Settings"});
  EXPECT_EQ(record.steps, steps);
}

TEST(HandoffProgress, CopiesAreDeep) {
  HandoffProgress record(HandoffKind::ConnectToComputer);
  record.set(StepId::CheckPaired, StepState::Failed{"No Galaxy Buds selected."});
  record.finish(HandoffOutcome::Connected{false, "The connection to the earbuds' controls was lost."});
  HandoffProgress copy = record;
  // Changing the original's failure detail and clearing its control error through the variants
  // must not show in the copy, so the copy holds its own strings and outcome.
  std::get<StepState::Failed>(record.steps[0].state.value).detail = "changed";
  std::get<HandoffOutcome::Connected>(record.outcome->value).control_error = std::nullopt;
  EXPECT_EQ(*copy.steps[0].state.detail(), "No Galaxy Buds selected.");
  EXPECT_EQ(std::get<HandoffOutcome::Connected>(copy.outcome->value).control_error,
            "The connection to the earbuds' controls was lost.");
}

TEST(StepState, KindDetailAndUnfinished) {
  // Each case pairs a state with its expected kind, detail and unfinished flag; a null detail
  // means the state has no detail at all. Only Pending and Running count as unfinished.
  const struct {
    StepState state;
    StepStateKind kind;
    const char* detail;
    bool unfinished;
  } cases[] = {
      {StepState::Pending{}, StepStateKind::Pending, nullptr, true},
      {StepState::Running{}, StepStateKind::Running, nullptr, true},
      {StepState::Done{}, StepStateKind::Done, nullptr, false},
      {StepState::Skipped{"a"}, StepStateKind::Skipped, "a", false},
      {StepState::Warning{"b"}, StepStateKind::Warning, "b", false},
      {StepState::Failed{"c"}, StepStateKind::Failed, "c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.kind(), c.kind);
    EXPECT_EQ(c.state.unfinished(), c.unfinished);
    if (c.detail == nullptr) {
      EXPECT_EQ(c.state.detail(), nullptr);
    } else {
      ASSERT_NE(c.state.detail(), nullptr);
      EXPECT_EQ(*c.state.detail(), c.detail);
    }
  }
  // A default-made StepState is Pending.
  EXPECT_EQ(StepState{}.kind(), StepStateKind::Pending);
}

// Each outcome alternative maps to the kind of the same name; Connected takes two fields, the
// others at most one text.
TEST(HandoffOutcome, KindFollowsTheAlternative) {
  EXPECT_EQ(HandoffOutcome(HandoffOutcome::Connected{true, std::nullopt}).kind(),
            HandoffOutcomeKind::Connected);
  EXPECT_EQ(HandoffOutcome(HandoffOutcome::ConnectFailed{"x"}).kind(), HandoffOutcomeKind::ConnectFailed);
  EXPECT_EQ(HandoffOutcome(HandoffOutcome::Released{}).kind(), HandoffOutcomeKind::Released);
  EXPECT_EQ(HandoffOutcome(HandoffOutcome::ReleaseUnverified{"x"}).kind(),
            HandoffOutcomeKind::ReleaseUnverified);
  EXPECT_EQ(HandoffOutcome(HandoffOutcome::ReleaseUnsupported{"x"}).kind(),
            HandoffOutcomeKind::ReleaseUnsupported);
  EXPECT_EQ(HandoffOutcome(HandoffOutcome::ReleaseFailed{"x"}).kind(), HandoffOutcomeKind::ReleaseFailed);
}

TEST(EnumNames, WireAndDebugNames) {
  const std::string_view step_wire[] = {"checkPaired",   "connectLink",  "verifyLink",   "openControl",
                                        "readStatus",    "routeOutput",  "routeInput",   "suppressReconnect",
                                        "restoreOutput", "restoreInput", "closeControl", "disconnectLink",
                                        "verifyRelease"};
  // The table lists every step id in enum order, so its size must equal the enum's count and index
  // i cast back gives the matching id.
  ASSERT_EQ(std::size(step_wire), buds_core::enum_count<StepId>);
  for (std::size_t i = 0; i < buds_core::enum_count<StepId>; ++i) {
    const auto id = static_cast<StepId>(i);
    EXPECT_EQ(wire_name(id), step_wire[i]);
    std::string upper(step_wire[i]);
    // The debug name is the wire name with its first letter upper-cased, for example "checkPaired"
    // becomes "CheckPaired"; the shift works because every wire name here starts with a lower-case
    // ASCII letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(debug_name(id), upper);
  }
  EXPECT_EQ(wire_name(HandoffKind::ConnectToComputer), "connectToComputer");
  EXPECT_EQ(wire_name(HandoffKind::ReleaseToPhone), "releaseToPhone");
  EXPECT_EQ(debug_name(HandoffKind::ReleaseToPhone), "ReleaseToPhone");
  EXPECT_EQ(wire_name(StepStateKind::Pending), "pending");
  EXPECT_EQ(wire_name(StepStateKind::Failed), "failed");
  EXPECT_EQ(debug_name(StepStateKind::Skipped), "Skipped");
  EXPECT_EQ(wire_name(HandoffOutcomeKind::ConnectFailed), "connectFailed");
  EXPECT_EQ(wire_name(HandoffOutcomeKind::ReleaseUnsupported), "releaseUnsupported");
  EXPECT_EQ(debug_name(HandoffOutcomeKind::ReleaseUnverified), "ReleaseUnverified");
  // A value no table holds gets an empty name instead of a read past the table.
  EXPECT_EQ(wire_name(static_cast<StepId>(200)), "");
  // HandoffOutcomeKind has six kinds, 0 to 5, so 6 is the first value past its table.
  EXPECT_EQ(debug_name(static_cast<HandoffOutcomeKind>(6)), "");
}

}  // namespace
}  // namespace buds_automation
