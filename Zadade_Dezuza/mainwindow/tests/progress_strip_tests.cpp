// The progress card's headlines, waiting notes, rail, elapsed text and bar.
#include "mainwindow/dezuza_progress_strip.h"

#include "session/tests/model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {
namespace {

using Phase = DezuzaFlow::Phase;
using Strip = DezuzaProgressStrip;
using StepKind = Strip::Step::Kind;

TEST(ProgressStripTest, HeadlinesAndWaitingNotes) {
  // Used in every phase where clips arrive one by one or where waiting for several recordings no
  // longer matters.
  const std::string general =
      "Clips appear in the list as soon as each one is ready. You can watch and export them while the rest are found.";
  // The count is part of the sentence, so it has to agree with the 3 recordings in the table rows.
  const std::string firstOfThree =
      "The first clips appear once all 3 recordings are read. After that each clip shows in the list when it's "
      "ready, and you can watch and export it while the rest are found.";
  const struct {
    Phase phase;
    // A count of 0 or 1 reads as a single recording. With 3, importing puts the number in the
    // title, analyzing just uses the plural, and both switch to the longer note; clipping goes
    // back to the general one, because by then the recordings are read.
    std::int64_t recordings;
    std::string title;
    std::string note;
  } cases[] = {
      {Phase::starting, 0, "Starting up", general},
      {Phase::importing, 0, "Importing the recording", general},
      {Phase::importing, 1, "Importing the recording", general},
      {Phase::importing, 3, "Importing 3 recordings", firstOfThree},
      {Phase::analyzing, 1, "Reading your recording", general},
      {Phase::analyzing, 3, "Reading your recordings", firstOfThree},
      {Phase::clipping, 3, "Finding clips", general},
      {Phase::complete, 3, "Done", general},
      {Phase::failed, 3, "Failed", general},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Strip::phaseTitle(c.phase, c.recordings), c.title);
    EXPECT_EQ(Strip::waitingNote(c.phase, c.recordings), c.note) << c.title;
  }
}

TEST(ProgressStripTest, RailPerPhase) {
  const struct {
    Phase phase;
    // Starting shares the first step with importing, so the rail looks the same in both. A failure
    // leaves all three steps ahead, with none marked as current or done.
    std::array<StepKind, 3> kinds;
  } cases[] = {
      {Phase::starting, {StepKind::current, StepKind::ahead, StepKind::ahead}},
      {Phase::importing, {StepKind::current, StepKind::ahead, StepKind::ahead}},
      {Phase::analyzing, {StepKind::done, StepKind::current, StepKind::ahead}},
      {Phase::clipping, {StepKind::done, StepKind::done, StepKind::current}},
      {Phase::complete, {StepKind::done, StepKind::done, StepKind::done}},
      {Phase::failed, {StepKind::ahead, StepKind::ahead, StepKind::ahead}},
  };
  for (const auto& c : cases) {
    const auto rail = Strip::rail(c.phase);
    for (int index = 0; index < 3; ++index) {
      EXPECT_EQ(rail[index].kind, c.kinds[index]) << Strip::phaseTitle(c.phase, 1) << " " << index;
    }
    EXPECT_EQ(rail[2].name, "Find clips");
  }
  // Activity is not tied to a current step: a complete run has none and still shows it, a failed
  // one doesn't.
  EXPECT_FALSE(Strip::showsActivity(Phase::failed));
  EXPECT_TRUE(Strip::showsActivity(Phase::complete));
}

TEST(ProgressStripTest, ElapsedTextAndBar) {
  SessionFixture s;
  auto flow = s.model->makeFlow({"/r/a.mov"});
  const auto start = flow->startedAt.get();
  // The current time is passed in, so the test needs no waiting: 61 s becomes 1 min 1 s.
  EXPECT_EQ(Strip::elapsedText(*flow, start + std::chrono::seconds(61)), "Running for 1 min 1 s");
  // A clock that reads earlier than the start gives 0 s rather than a negative time.
  EXPECT_EQ(Strip::elapsedText(*flow, start - std::chrono::seconds(30)), "Running for 0 s");

  const struct {
    Phase phase;
    std::optional<double> analysis;
    std::optional<double> clipping;
    bool shown;
    // The two fractions differ in the rows that show a bar, so reading the wrong one would fail:
    // analyzing takes 0.25, clipping 0.75. With no analysis fraction the bar still shows, but
    // without a value, and doesn't borrow the 0.75 from clipping.
    std::optional<double> fraction;
  } cases[] = {
      {Phase::starting, 0.5, 0.5, false, std::nullopt}, {Phase::importing, 0.5, 0.5, false, std::nullopt},
      {Phase::analyzing, 0.25, 0.75, true, 0.25},       {Phase::analyzing, std::nullopt, 0.75, true, std::nullopt},
      {Phase::clipping, 0.25, 0.75, true, 0.75},        {Phase::complete, 1.0, 1.0, false, std::nullopt},
      {Phase::failed, 0.5, 0.5, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // One flow serves all rows, so both fractions are set each time, even to nullopt, to leave
    // nothing over from the row before.
    flow->analysisFraction.set(c.analysis);
    flow->clippingFraction.set(c.clipping);
    flow->setPhase(c.phase);
    const auto bar = Strip::bar(*flow);
    EXPECT_EQ(bar.has_value(), c.shown) << Strip::phaseTitle(c.phase, 1);
    // A hidden bar has no fraction to compare, and the empty optional must not be read.
    if (bar) EXPECT_EQ(bar->fraction, c.fraction) << Strip::phaseTitle(c.phase, 1);
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing
