// The analysis work plan and the run's progress publishing, on the virtual clock.
#include "app_model_test_support.h"
#include "appmodel/analysis_run_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using testing::ModelFixture;
using Phase = SourceProcessingPhase;

// Goes phase by phase, not recording by recording: for two ids both get their first phase before
// either gets its second.
std::vector<SourceProcessingQueueEntry> allPhases(const std::vector<Uuid>& ids) {
  std::vector<SourceProcessingQueueEntry> entries;
  for (auto phase : allSourceProcessingPhases) {
    for (const auto& id : ids) entries.push_back({id, phase});
  }
  return entries;
}

// The expected fractions rest on weights that grow with length. An hour of recording weighs 224 in
// all: 200 to transcribe, 13 to identify speakers and 11 to select the audio source. The half-hour
// recording weighs half of that, 112, which makes the total 336.
TEST(AnalysisWorkPlan, WeightsStepsByLengthAndPhase) {
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  AnalysisWorkPlan plan(allPhases({first, second}), {{first, 3600}, {second, 1800}});
  EXPECT_EQ(plan.fraction(), 0.0);
  EXPECT_EQ(plan.recordingCount(), 2);

  plan.complete(first, Phase::transcribe);
  EXPECT_DOUBLE_EQ(*plan.fraction(), 200.0 / 336);
  EXPECT_EQ(plan.recordingsDone(), 0);  // still waiting for identification
  // Half of the second recording's transcription, which weighs 100, adds 50 to the 200 already
  // done.
  plan.setPartial(second, Phase::transcribe, 0.5);
  EXPECT_DOUBLE_EQ(*plan.fraction(), 250.0 / 336);

  // Never down, clamped, nothing after completion, unplanned steps ignored.
  plan.setPartial(second, Phase::transcribe, 0.4);
  EXPECT_DOUBLE_EQ(*plan.fraction(), 250.0 / 336);
  // A value that is not a number must leave the progress alone instead of spoiling the sum.
  plan.setPartial(second, Phase::transcribe, std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(*plan.fraction(), 250.0 / 336);
  // Counts as 1.0, so the whole 100 of this step is in: 200 + 100 = 300.
  plan.setPartial(second, Phase::transcribe, 1.5);
  EXPECT_DOUBLE_EQ(*plan.fraction(), 300.0 / 336);
  // Completing a step already reported in full adds nothing, and the lower report after it is
  // ignored.
  plan.complete(second, Phase::transcribe);
  plan.setPartial(second, Phase::transcribe, 0.1);
  EXPECT_DOUBLE_EQ(*plan.fraction(), 300.0 / 336);
  // Comparing whole plans also catches a change that would not show in the fraction.
  const AnalysisWorkPlan before = plan;
  plan.complete(Uuid::random(), Phase::transcribe);
  plan.setPartial(Uuid::random(), Phase::identifySpeakers, 0.5);
  EXPECT_EQ(plan, before);

  // With these two steps the first recording has all three phases behind it and counts as done.
  // The second has only been transcribed and does not.
  plan.complete(first, Phase::identifySpeakers);
  plan.complete(first, Phase::selectAudioSource);
  EXPECT_EQ(plan.recordingsDone(), 1);
}

// An empty plan has a fraction of 0, while a single recording of unusable length takes the
// fraction away from the whole plan, even though the other one has a good length of 60 s. Counting
// finished recordings does not depend on lengths and goes on.
TEST(AnalysisWorkPlan, EmptyAndUnusableLengths) {
  const AnalysisWorkPlan empty({}, {});
  EXPECT_EQ(empty.fraction(), 0.0);
  EXPECT_EQ(empty.recordingsDone(), 0);
  EXPECT_EQ(empty.recordingCount(), 0);
  for (double duration : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    const Uuid id = Uuid::random();
    const Uuid other = Uuid::random();
    AnalysisWorkPlan plan({{id, Phase::transcribe}, {other, Phase::transcribe}}, {{id, duration}, {other, 60}});
    plan.complete(id, Phase::transcribe);
    EXPECT_EQ(plan.fraction(), std::nullopt) << duration;
    EXPECT_EQ(plan.recordingsDone(), 1);
  }
}

// Adds to the model fixture a count of the writes to the published progress. Its members go before
// those of the base, so the observation, which captures this fixture, ends before the fixture's
// model is let go.
struct ProgressFixture : ModelFixture {
  std::shared_ptr<AnalysisRunProgress> start(AnalysisWorkPlan plan) {
    // Making the progress publishes at once. The observer is added only afterwards, so that first
    // publish is not in the count and writes starts from 0.
    auto progress = AnalysisRunProgress::make(model, projectID, std::move(plan));
    token = model->projectAnalysisProgress.observe([this](ObservedChange change) {
      // Counts only the notice that follows a change, so that one write is not counted for its
      // other notices.
      if (change == ObservedChange::didChange) ++writes;
    });
    return progress;
  }
  // None means that the project has no entry at all, which differs from an entry whose fraction is
  // none.
  std::optional<ProjectAnalysisProgress> published() const {
    const auto& map = model->projectAnalysisProgress.get();
    auto found = map.find(projectID);
    if (found == map.end()) return std::nullopt;
    return found->second;
  }

  Uuid projectID = Uuid::random();
  int writes = 0;
  ObservationToken token;
};

TEST(AnalysisRunProgress, PublishesAtOnceThenCoalescesToOneTrailingWrite) {
  ProgressFixture fixture;
  const Uuid id = Uuid::random();
  auto progress = fixture.start(AnalysisWorkPlan(allPhases({id}), {{id, 3600}}));
  EXPECT_EQ(fixture.published(), (ProjectAnalysisProgress{0.0, 0, 1, std::nullopt, std::nullopt, std::nullopt}));

  // Ten reports within 0.1 s: one write about 0.25 s after the last publish.
  for (int i = 1; i <= 10; ++i) {
    progress->noteMeasured(DedavaMiningPipeline::Phase::transcribing(i / 10.0), id, Phase::transcribe);
    fixture.main.advance(10ms);
  }
  EXPECT_EQ(fixture.writes, 0);
  // The loop used 100 ms, so this brings the time since the first publish to 249 ms, one short of
  // the interval.
  fixture.main.advance(149ms);
  EXPECT_EQ(fixture.writes, 0);
  fixture.main.advance(1ms);
  EXPECT_EQ(fixture.writes, 1);
  // The trailing write carries the latest report, 1.0 of the transcription, and not the one that
  // started the wait.
  EXPECT_DOUBLE_EQ(*fixture.published()->fraction, 200.0 / 224);
  fixture.main.advance(1s);
  EXPECT_EQ(fixture.writes, 1);

  // Long after a publish a report goes out at once; other pipeline phases
  // publish nothing.
  progress->noteStepCompleted(id, Phase::transcribe);
  // The fraction stays at 200/224 here, so the write does not depend on a changed fraction.
  EXPECT_EQ(fixture.writes, 2);
  fixture.main.advance(1s);
  progress->noteMeasured(DedavaMiningPipeline::Phase::extractingAudio(0.5), id, Phase::identifySpeakers);
  progress->noteMeasured(DedavaMiningPipeline::Phase::inspecting(), id, Phase::identifySpeakers);
  EXPECT_EQ(fixture.writes, 2);

  // A step of a re-imported recording counts for the planned one.
  const Uuid reimported = Uuid::random();
  // Maps the new id to the planned one; without the entry the step would belong to no planned
  // recording and be ignored.
  progress->plannedIDs[reimported] = id;
  progress->noteStepCompleted(reimported, Phase::identifySpeakers);
  EXPECT_EQ(fixture.writes, 3);
  EXPECT_DOUBLE_EQ(*fixture.published()->fraction, 213.0 / 224);

  // No time has passed since the last publish, so this report has to wait. Finishing now checks
  // that a write still due does not bring the removed entry back.
  progress->noteStepCompleted(id, Phase::selectAudioSource);
  progress->finish();
  EXPECT_EQ(fixture.published(), std::nullopt);
  // Taken after finish, because removing the entry may itself count as a write.
  const int afterFinish = fixture.writes;
  progress->publishNow();
  progress->setDetail(id, "late");
  fixture.main.advance(1s);
  EXPECT_EQ(fixture.writes, afterFinish);
  EXPECT_EQ(fixture.published(), std::nullopt);
}

// The detail shown is the one set last among the recordings not yet cleared. Clearing is final: a
// recording that sets a detail again afterwards is not shown.
TEST(AnalysisRunProgress, DetailsOfSeveralRecordings) {
  ProgressFixture fixture;
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  auto progress = fixture.start(AnalysisWorkPlan(allPhases({a, b, c}), {{a, 60}, {b, 60}, {c, 60}}));
  // Waits a second before reading, so that a write held back by the interval has gone out.
  auto shown = [&] {
    fixture.main.advance(1s);
    return fixture.published()->currentDetail;
  };
  progress->setDetail(a, "Matching A");
  EXPECT_EQ(shown(), "Matching A");
  progress->clearDetail(a);
  EXPECT_EQ(shown(), std::nullopt);
  progress->setDetail(a, "Matching A again");
  EXPECT_EQ(shown(), std::nullopt);
  progress->setDetail(b, "Matching B");
  progress->setDetail(c, "Matching C");
  EXPECT_EQ(shown(), "Matching C");
  progress->setDetail(b, "Matching B, later");
  EXPECT_EQ(shown(), "Matching B, later");
  progress->clearDetail(c);
  // Clearing C leaves B's text in place, since B's was set later and is still valid.
  EXPECT_EQ(shown(), "Matching B, later");
  progress->clearDetail(b);
  EXPECT_EQ(shown(), std::nullopt);
}

TEST(AnalysisRunProgress, ZeroLengthGivesNoFractionAndAGoneModelNoWrite) {
  auto fixture = std::make_unique<ProgressFixture>();
  const Uuid id = Uuid::random();
  auto progress = fixture->start(AnalysisWorkPlan({{id, Phase::transcribe}}, {{id, 0}}));
  EXPECT_EQ(fixture->published()->fraction, std::nullopt);
  progress->noteStepCompleted(id, Phase::transcribe);
  fixture->main.advance(1s);
  EXPECT_EQ(fixture->published()->fraction, std::nullopt);
  EXPECT_EQ(fixture->published()->recordingsDone, 1);

  // The observation is dropped before the model whose property it watches. The progress object is
  // kept on purpose, to report once more without a model.
  fixture->token.reset();
  fixture->model.reset();
  progress->noteStepCompleted(id, Phase::transcribe);  // nothing to publish into
  fixture->main.advance(1s);
}

}  // namespace
}  // namespace dedava
