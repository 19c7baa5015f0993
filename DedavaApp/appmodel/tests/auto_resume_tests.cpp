// Automatic resume of interrupted analysis after a project is opened, with
// fake stages on the virtual clock and the system log captured.
#include "analysis_run_fakes.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using Phase = SourceProcessingPhase;
using Scope = SourceProcessingRunScope;

// Holds a model on a virtual clock with fake stages that record the runs they are asked for. A
// test opens a project, schedules the resume, moves the clock forward, and then reads
// `stages->runs` and `systemLines`.
struct ResumeFixture {
  // The same manual executor is passed for both executor arguments, so all the model's work waits
  // for the test to move the clock.
  explicit ResumeFixture(bool autoResume = true) : model(AppModel::make(main, main, config(autoResume))) {
    stages = std::make_shared<testing::FakeStages>(main, model);
    model->analysisStages = stages;
    model->systemLog = [this](const std::string& line) { systemLines.push_back(line); };
  }
  static AppLaunchConfig config(bool autoResume) {
    AppLaunchConfig config;
    config.autoResumeAnalysisOnOpen = autoResume;
    return config;
  }
  // Opens the project with a document registered for it.
  void open(const Project& opened) {
    project = opened;
    model->projects.set({project});
    // The resume looks for this document again when its waiting time is over. Without the entry it
    // would be abandoned and no test could see a run.
    model->documentsByProjectID.modify(
        [&](auto& documents) { documents[project.id] = std::make_shared<DedavaDocument>(project); });
  }
  // Moves in steps of 100 ms, so a delay that begins during one step can run out in a later one.
  // 2900ms takes 29 steps, and an amount that is not a multiple of 100 is rounded up: 250ms moves
  // the clock by 300.
  void advance(std::chrono::milliseconds by) {
    for (auto passed = 0ms; passed < by; passed += 100ms) main.advance(100ms);
  }

  // Declared before the model because the model is built with it; members are created in this
  // order and destroyed in reverse, so the clock also outlives the model.
  ManualMainExecutor main;
  std::shared_ptr<AppModel> model;
  std::shared_ptr<testing::FakeStages> stages;
  std::vector<std::string> systemLines;
  Project project;
};

// Makes a recording whose analysis stopped in `phase`. The full-analysis scope lets a resume go on
// to later phases: one stopped at identifying speakers also gets its audio selection.
SourceAsset interrupted(const std::string& name, Phase phase) {
  SourceAsset asset = testing::recording(name, MediaFile::Kind::audio);
  asset.markAutomaticResumePhase(phase, SourceAsset::AutomaticResumeScope::fullAnalysis);
  return asset;
}

// The recording could be resumed, so the setting alone is what stops it. The skip is logged with
// its reason, unlike the silent cases in the last test.
TEST(AutoResume, OffLogsThatItWasSkippedAndResumesNothing) {
  ResumeFixture f(false);
  f.open(testing::projectOf({interrupted("a.wav", Phase::transcribe)}));
  f.model->scheduleAnalysisAutoResume(f.project.id);
  // Goes well past the three-second wait, so a run that was wrongly scheduled would have started
  // by now.
  f.advance(5000ms);
  EXPECT_EQ(f.systemLines, (std::vector<std::string>{"Dedava: autoResume skipped (autoResumeAnalysisOnOpen off) "
                                                     "project=" + f.project.id.text()}));
  EXPECT_TRUE(f.stages->runs.empty());
}

// One recording was interrupted and one video lacks only its audio selection. They are handled by
// two separate runs, the interrupted work first.
TEST(AutoResume, InterruptedPhasesResumeAfterThreeSecondsBeforePendingSelections) {
  ResumeFixture f;
  SourceAsset a = interrupted("a.wav", Phase::identifySpeakers);
  a.analysisState = SourceAsset::AnalysisState::transcribed;
  SourceAsset cam = testing::recording("cam.mp4", MediaFile::Kind::video);
  // Transcribed and with its speakers identified, the video has nothing to resume and counts only
  // as a pending selection.
  cam.analysisState = SourceAsset::AnalysisState::transcribed;
  cam.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
  f.open(testing::projectOf({a, cam}));
  f.model->scheduleAnalysisAutoResume(f.project.id);
  f.main.runUntilIdle();
  ASSERT_EQ(f.systemLines.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix check; the number of
  // pending selections after it is left open.
  EXPECT_EQ(f.systemLines[0].rfind("Dedava: autoResume project=" + f.project.id.text() +
                                       " resumeCounts={identifySpeakers:1} pendingAudioSelection=",
                                   0),
            0u)
      << f.systemLines[0];
  // No time has passed so far, so this stops at 2.9 seconds, just short of the wait, and nothing
  // may have started.
  f.advance(2900ms);
  EXPECT_TRUE(f.stages->runs.empty());
  // Long enough for the wait and for both runs, since the second one follows the first.
  f.advance(60000ms);
  ASSERT_EQ(f.stages->runs.size(), 2u);
  EXPECT_EQ(f.stages->runs[0].second,
            Scope::assetPhases({{a.id, {Phase::identifySpeakers, Phase::selectAudioSource}}}));
  EXPECT_EQ(f.stages->runs[1].second, Scope::phases({Phase::selectAudioSource}));
}

// With no interrupted phase the counts are empty and the first of the two runs falls away, leaving
// only the selection for the whole project.
TEST(AutoResume, OnlyPendingSelectionsGetOnlyTheDefaultSelection) {
  ResumeFixture f;
  SourceAsset cam = testing::recording("cam.mp4", MediaFile::Kind::video);
  cam.analysisState = SourceAsset::AnalysisState::transcribed;
  cam.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
  f.open(testing::projectOf({cam, testing::recording("rec.wav")}));
  f.model->scheduleAnalysisAutoResume(f.project.id);
  f.advance(60000ms);
  ASSERT_EQ(f.systemLines.size(), 1u);
  EXPECT_NE(f.systemLines[0].find(" resumeCounts={} pendingAudioSelection="), std::string::npos);
  ASSERT_EQ(f.stages->runs.size(), 1u);
  EXPECT_EQ(f.stages->runs[0].second, Scope::phases({Phase::selectAudioSource}));
}

// The document is removed at 1.5 seconds, halfway through the wait. The check is made when the
// wait ends, so the first log line was already written and a second one explains why no run
// follows.
TEST(AutoResume, ClosingTheDocumentWithinTheSettleTimeAbandonsIt) {
  ResumeFixture f;
  f.open(testing::projectOf({interrupted("a.wav", Phase::transcribe)}));
  f.model->scheduleAnalysisAutoResume(f.project.id);
  f.advance(1500ms);
  f.model->documentsByProjectID.modify([&](auto& documents) { documents.erase(f.project.id); });
  f.advance(5000ms);
  ASSERT_EQ(f.systemLines.size(), 2u);
  EXPECT_EQ(f.systemLines[1],
            "Dedava: autoResume abandoned project=" + f.project.id.text() + " document detached before resume");
  EXPECT_TRUE(f.stages->runs.empty());
}

// The file names decide here: each recording carries a resume marker and would otherwise be
// resumed. These projects are passed over without even a log line.
TEST(AutoResume, SyntheticAndPackageImportsAndProjectsBeingAnalysedAreNeverResumed) {
  const std::vector<std::vector<std::string>> projects{
      {"dedava-synth-a.wav", "dedava-synth-b.wav"},
      {"dedava-bad-import-a.wav"},
      {"old.dedavaproj"},
  };
  for (const auto& names : projects) {
    SCOPED_TRACE(names.front());
    ResumeFixture f;
    std::vector<SourceAsset> assets;
    for (const auto& name : names) assets.push_back(interrupted(name, Phase::transcribe));
    f.open(testing::projectOf(assets));
    f.model->scheduleAnalysisAutoResume(f.project.id);
    f.advance(5000ms);
    EXPECT_TRUE(f.systemLines.empty());
    EXPECT_TRUE(f.stages->runs.empty());
  }
  // One ordinary recording among synthetic ones makes the project a real one.
  EXPECT_FALSE(AppModel::isSyntheticQAProject(
      testing::projectOf({testing::recording("dedava-synth-a.wav"), testing::recording("talk.wav")})));

  // The same recording is resumable in other tests, so the entry among the projects being analysed
  // is the only cause. It has to be there before the resume is scheduled.
  ResumeFixture busy;
  busy.open(testing::projectOf({interrupted("a.wav", Phase::transcribe)}));
  busy.model->analyzingProjectIDs.modify([&](auto& ids) { ids.insert(busy.project.id); });
  busy.model->scheduleAnalysisAutoResume(busy.project.id);
  busy.advance(5000ms);
  EXPECT_TRUE(busy.systemLines.empty());
  EXPECT_TRUE(busy.stages->runs.empty());
}

}  // namespace
}  // namespace dedava
