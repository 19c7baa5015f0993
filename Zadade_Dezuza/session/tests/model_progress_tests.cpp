// The progress mirror on the virtual clock: its ticks, and what one tick
// copies from the application model into the run record.
#include "model_test_support.h"

#include "appmodel/tests/app_model_test_support.h"
#include "counting_listener.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;
using testing::CountingListener;
using testing::SessionFixture;
using Phase = DezuzaFlow::Phase;
using PipelinePhase = DedavaMiningPipeline::Phase;

// One tick: the mirror's first, which runs at once.
void tick(SessionFixture& s, const std::shared_ptr<DezuzaFlow>& flow) {
  // Starting only queues the work. Running until idle lets the first tick through, and as the
  // clock is not moved, no second one follows.
  s.model->startProgressMirror(flow);
  s.main.runUntilIdle();
  // The second run until idle lets the cancelled mirror end, so the next call of this helper does
  // not meet an older one.
  s.model->progressTask->cancel();
  s.main.runUntilIdle();
}

TEST(SessionProgressMirror, TicksAtOnceThenEveryTenthOfASecondAtLeastAndIdleTicksTellNobody) {
  SessionFixture s;
  s.remakeModel([](DezuzaConfiguration& configuration, DezuzaModel::Neighbours&) {
    // An interval of zero is the hard case: without a lower bound the mirror would tick without
    // pause on the virtual clock.
    configuration.progressPollInterval = DezuzaConfiguration::Seconds(0);
  });
  const auto flow = s.attachSession();
  flow->setPhase(Phase::importing);
  auto importing = [&](std::int64_t completed, std::optional<std::string> file) {
    s.appModel->projectImportProgress.set({{s.project.id, {5, completed, std::move(file)}}});
  };
  importing(2, "interview-b.mov");
  s.model->startProgressMirror(flow);
  s.main.runUntilIdle();
  EXPECT_EQ(flow->statusDetail.get(), "Importing 2/5 — interview-b.mov");
  EXPECT_EQ(flow->importCompleted.get(), 2);
  EXPECT_EQ(flow->importTotal.get(), 5);

  // An empty file name must leave out the dash as well, giving "Importing 3/5".
  importing(3, "");
  // 99 ms is just short of the tenth of a second, so the old text has to stand; one more
  // millisecond brings the next tick.
  s.main.advance(99ms);
  EXPECT_EQ(flow->statusDetail.get(), "Importing 2/5 — interview-b.mov");
  s.main.advance(1ms);
  EXPECT_EQ(flow->statusDetail.get(), "Importing 3/5");

  // The listeners are added after the last change, so they count only what idle ticks report.
  CountingListener status(testing::observing(flow->statusDetail));
  CountingListener completed(testing::observing(flow->importCompleted));
  CountingListener reports(testing::observing(flow->sourceReports));
  CountingListener failed(testing::observing(flow->analysisFailedSourceIDs));
  CountingListener notes(testing::observing(flow->audioNotes));
  // Long enough for three more ticks. With nothing new to copy, none of the five properties may
  // announce a change.
  s.main.advance(300ms);
  EXPECT_EQ(status.count() + completed.count() + reports.count() + failed.count() + notes.count(), 0);

  s.model->progressTask->cancel();
  s.main.runUntilIdle();
  EXPECT_TRUE(s.model->progressTask->isDone());
}

TEST(SessionProgressMirror, AnalysisTexts) {
  struct Row {
    const char* name;
    int recordings;
    ProjectAnalysisProgress progress;
    std::vector<PipelinePhase> inFlight;
    std::string status;
  };
  // A fraction of 0.456 is shown as 45%, cut off and not rounded. The file name appears for a
  // single recording but not for several, and without a phase the count of finished recordings is
  // all that can be added.
  const std::vector<Row> rows{
      {"phase of the entry",
       1,
       {0.3, 0, 1, "Talk.mp4", SourceProcessingPhase::transcribe, std::nullopt},
       {},
       "Talk.mp4 · transcribing"},
      {"phase in flight",
       1,
       {0.3, 0, 1, "Talk.mp4", SourceProcessingPhase::transcribe, std::nullopt},
       {PipelinePhase::transcribing(0.456)},
       "Talk.mp4 · transcribing 45%"},
      {"several recordings",
       3,
       {0.3, 0, 3, "Talk.mp4", SourceProcessingPhase::transcribe, std::nullopt},
       {PipelinePhase::transcribing(0.456)},
       "Transcribing 45%"},
      {"no fraction",
       3,
       {std::nullopt, 1, 3, std::nullopt, std::nullopt, std::nullopt},
       {},
       "Reading the recordings… · 1 of 3 recordings done"},
      {"nothing to say", 1, {0.5, 0, 1, std::nullopt, std::nullopt, std::nullopt}, {}, "Reading the recording…"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SessionFixture s;
    const auto flow = s.attachSession();
    flow->setPhase(Phase::analyzing);
    std::vector<SourceAsset> recordings;
    for (int i = 0; i < row.recordings; ++i)
      recordings.push_back(dedava::testing::recording("r" + std::to_string(i) + ".wav"));
    s.setRecordings(recordings);
    s.model->refreshSourceReports(*flow);
    std::vector<AppModel::InFlight> inFlight;
    // The phase belongs to the first recording, r0.wav, yet the expected text says "Talk.mp4": the
    // name comes from the progress entry and only the phase from here.
    for (const auto& phase : row.inFlight) inFlight.push_back({recordings[0].url, "r0.wav", phase});
    s.appModel->inFlight.set(inFlight);
    s.appModel->projectAnalysisProgress.set({{s.project.id, row.progress}});
    tick(s, flow);
    EXPECT_EQ(flow->statusDetail.get(), row.status);
    // The fraction is copied as it is, including its absence, whatever the text says.
    EXPECT_EQ(flow->analysisFraction.get(), row.progress.fraction);

    // The language model loading wins over the analysis text of the same tick.
    s.appModel->llmLoadingSince.set(s.main.wallNow() - 150s);
    // 150 s is two and a half minutes and reads as "2 min", as only whole minutes are shown. The
    // time is measured on the fixture's clock.
    tick(s, flow);
    EXPECT_EQ(flow->statusDetail.get(), "Loading the AI model… still loading after 2 min");
  }
}

// A session in the middle of clipping: the long recording has been read, the short one is being
// read. Tests add the reader's activity or the ordering and then tick once.
struct ClippingSession {
  ClippingSession() {
    flow = s.attachSession();
    // Twice the length of the other, so that a share weighted by length differs from a plain count
    // of recordings.
    long_ = dedava::testing::recording("long.wav", MediaFile::Kind::audio, 3600);
    short_ = dedava::testing::recording("short.wav", MediaFile::Kind::audio, 1800);
    s.setRecordings({long_, short_});
    flow->enrichment.set({{long_.id, {DezuzaEnrichmentState::complete(), std::nullopt, {}, {}}},
                          {short_.id, {DezuzaEnrichmentState::clipping(), std::nullopt, {}, {}}}});
    s.model->refreshSourceReports(*flow);
    flow->setPhase(Phase::clipping);
  }
  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  SourceAsset long_;
  SourceAsset short_;
};

TEST(SessionProgressMirror, ReadingFillsNineTenthsAndNeverFalls) {
  ClippingSession c;
  DezuzaReaderActivity activity;
  activity.sourceID = c.short_.id;
  activity.sections = 1;
  activity.step = DezuzaReaderActivity::Step::openingCheck(3);  // half of the recording's reading
  c.flow->readerActivity.set(activity);
  tick(c.s, c.flow);
  EXPECT_EQ(c.flow->statusDetail.get(), "Checking where 3 clips start");
  // The long recording weighs 1510 and the short one 785, together 2295. All of the first and half
  // of the second make 1510 + 392.5 = 1902.5, and nine tenths of that share is about 0.746.
  EXPECT_NEAR(*c.flow->clippingFraction.get(), 0.9 * 1902.5 / 2295, 1e-12);
  EXPECT_NEAR(*c.flow->clippingFraction.get(), 0.746, 1e-3);

  // Higher than the 0.746 this activity is worth, so the tick has to keep 0.8 and not step back.
  c.flow->clippingFraction.set(0.8);
  tick(c.s, c.flow);
  EXPECT_EQ(c.flow->clippingFraction.get(), 0.8);

  // Without a length the share can't be measured: the count of recordings read instead.
  c.s.appModel->mutateProject(c.s.project.id, [](Project& project) {
    project.sourceAssets[1].duration = 0;
    return true;
  });
  // With more than one section the text gains "Section 2 of 5"; the single section above was not
  // mentioned.
  activity.sections = 5;
  activity.section = 2;
  c.flow->readerActivity.set(activity);
  tick(c.s, c.flow);
  EXPECT_EQ(c.flow->statusDetail.get(), "Section 2 of 5 · Checking where 3 clips start · 1 of 2 recordings read");
  // Never falling holds between measured values only. When the share can't be measured, the
  // earlier 0.8 is cleared and not kept.
  EXPECT_EQ(c.flow->clippingFraction.get(), std::nullopt);
}

TEST(SessionProgressMirror, OrderingFillsTheLastTenth) {
  ClippingSession c;
  // A start time for the ordering is what moves the run from reading to the last tenth.
  c.flow->orderingStartedAt.set(c.s.main.wallNow());
  c.flow->clippingFraction.set(0.5);
  // 10240 fills half of the last tenth: 0.9 + 0.05 = 0.95. The 0.5 set above is simply overtaken.
  c.flow->streamed = LLMStreamProgress::Reading{10240, std::nullopt};
  tick(c.s, c.flow);
  EXPECT_EQ(c.flow->statusDetail.get(), "Putting the strongest clips first");
  EXPECT_DOUBLE_EQ(*c.flow->clippingFraction.get(), 0.95);
  c.flow->streamed = LLMStreamProgress::Reading{40000, std::nullopt};
  tick(c.s, c.flow);
  // 40000 is almost four times the amount that filled half, so the share has to be capped for the
  // fraction to end at 1.0.
  EXPECT_DOUBLE_EQ(*c.flow->clippingFraction.get(), 1.0);
}

TEST(SessionProgressMirror, ARunWithoutAProjectIsLeftAlone) {
  SessionFixture s;
  // Only made and set as the open run, never attached, so it has no project ID to look progress up
  // by.
  const auto flow = s.model->makeFlow({"/recordings/a.mov"});
  s.model->flow.set(flow);
  flow->setPhase(Phase::importing);
  tick(s, flow);
  // The importing phase alone changes nothing; the first status text stays.
  EXPECT_EQ(flow->statusDetail.get(), DezuzaFlow::startingText);
}

}  // namespace
}  // namespace dedava::dezuza
