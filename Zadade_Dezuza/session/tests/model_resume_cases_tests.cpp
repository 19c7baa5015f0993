// Resuming reopened sessions over real packages: an owed recording in the
// freedesktop Trash, packages made under the other setup and the override,
// a cancel while the previous session still drains, and the journal's spend
// on the spend line.
#include "run_test_support.h"

#include "foundation/file_url.h"
#include "readings/record_store.h"
#include "remotellm/llm_reasoning_journal.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::RunFixture;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;

// A finished session over two recordings, with its ordering owed on demand;
// `leave` ends the run the way Back to Library does.
struct Finished : RunFixture {
  Finished() {
    installOwedOrdering();
    a = dropped(testing::recordingClip("session-resume-a.mp4", 440), "a.mp4");
    b = dropped(testing::recordingClip("session-resume-b.mp4", 660), "b.mp4");
    first = start({a, b});
    driveRun();
    EXPECT_EQ(first->phase(), Phase::complete);
    package = *first->packageURL.get();
  }
  void installOwedOrdering() {
    s.remakeModel([owed = owed](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
      neighbours.orderingOwed = [owed](const Uuid&) { return *owed; };
    });
  }
  void leave() {
    s.model->tearDownCurrentFlow();
    s.model->flow.set(nullptr);
    drive([&] { return !s.model->flowDrainTask || s.model->flowDrainTask->isDone(); });
    s.model->writeLock.reset();
  }
  // A new application model of these launch settings, as after a restart.
  void relaunch(AppLaunchConfig config) {
    leave();
    AppLaunchConfig mocks;
    mocks.useMocks = true;
    s.makeModels(AppModel::make(s.main, s.pool, std::move(config), AppServices::resolve(mocks)),
                 testing::SessionFixture::failureLogBesideLibrary);
    s.appModel->userDefaults = &s.settings;
    s.appModel->mediaCache = MediaCache::fixed(s.folder.path() / "cache");
    s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) { worker.install(neighbours); });
    installOwedOrdering();
  }
  std::shared_ptr<DezuzaFlow> open(std::vector<Phase>* phases = nullptr) {
    s.model->openLibrarySession(package, "Talk");
    const auto flow = s.model->flow.get();
    ObservationToken token;
    if (phases) {
      token = flow->observePhase([flow, phases](ObservedChange change) {
        if (change == ObservedChange::didChange) phases->push_back(flow->phase());
      });
    }
    driveRun();
    return flow;
  }

  std::shared_ptr<bool> owed = std::make_shared<bool>(false);
  fs::path a, b, package;
  std::shared_ptr<DezuzaFlow> first;
};

// Owed work under the other setup is refused without a timing record; the
// override lets it resume.
TEST(SessionResume, AMockMadePackageUnderRealServicesIsRefusedUnlessOverridden) {
  Finished f;
  *f.owed = true;
  const std::size_t reopenRecords = testing::stageRecords(f.package, "flow.reopen").size();
  AppLaunchConfig real;
  real.useMocks = false;
  f.relaunch(real);
  auto flow = f.open();
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::libraryOpen);
  EXPECT_EQ(flow->failure.get()->message,
            DezuzaModel::mismatchedOpenMessage(Project::PackageProvenance::qaMock, Project::PackageProvenance::user,
                                               "strongest-first ordering is unfinished"));
  EXPECT_EQ(testing::stageRecords(f.package, "flow.reopen").size(), reopenRecords);

  real.allowServiceMismatch = true;
  f.relaunch(real);
  std::vector<Phase> phases;
  flow = f.open(&phases);
  EXPECT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::clipping, Phase::complete}));
  EXPECT_EQ(testing::stageRecords(f.package, "flow.reopen").size(), reopenRecords + 1);
}

// Moves the file into the user's freedesktop Trash with its record.
fs::path trash(const fs::path& file, const fs::path& dataHome) {
  const fs::path trashed = dataHome / "Trash" / "files" / file.filename();
  fs::create_directories(trashed.parent_path());
  fs::create_directories(dataHome / "Trash" / "info");
  fs::rename(file, trashed);
  std::ofstream(dataHome / "Trash" / "info" / (file.filename().string() + ".trashinfo"))
      << "[Trash Info]\nPath=" << fileURLText(file).substr(7) << "\nDeletionDate=2026-01-01T10:00:00\n";
  return trashed;
}

// Both recordings in the Trash: only the one that owes analysis blocks the
// opening and is named.
TEST(SessionResume, AnOwedRecordingInTheTrashBlocksAndOneOwingNothingDoesNot) {
  Finished f;
  const fs::path dataHome = f.s.folder.path() / "data";
  dedava::testing::ScopedEnvironmentValue trashHome("XDG_DATA_HOME", dataHome.string());
  f.leave();
  Project owing = DedavaProjectPackage::readMetadataOnly(f.package);
  ASSERT_EQ(owing.sourceAssets.size(), 2u);
  for (const SourceAsset& recording : owing.sourceAssets) {
    ASSERT_TRUE(recording.referenceBookmark) << recording.displayName;
  }
  owing.sourceAssets[0].analysisState = SourceAsset::AnalysisState::imported;
  DedavaProjectPackage::write(owing, f.package, false, false);
  for (const SourceAsset& recording : owing.sourceAssets) trash(recording.url, dataHome);

  const auto flow = f.open();
  ASSERT_TRUE(flow->failure.get());
  EXPECT_EQ(flow->failure.get()->stage, Stage::libraryOpen);
  const std::string& message = flow->failure.get()->message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 0) << message;
  EXPECT_TRUE(message.starts_with(owing.sourceAssets[0].displayName + " is in the Trash. Put it back from the Trash"))
      << message;
  EXPECT_TRUE(message.ends_with(", then click Retry.")) << message;
  EXPECT_EQ(flow->unreachableRecordingIDs.get(), (std::set<Uuid>{owing.sourceAssets[0].id}));
}

// Cancelled while the previous session still drains: the opening ends
// without a failure and takes no lock.
TEST(SessionResume, ACancelDuringTheDrainWaitEndsSilently) {
  Finished f;
  f.leave();
  auto release = std::make_shared<bool>(false);
  f.s.model->flowDrainTask = spawn(f.s.main, [](std::shared_ptr<bool> released) -> Task<void> {
    while (!*released) co_await sleepFor(std::chrono::milliseconds(100));
  }(release));
  f.s.model->openLibrarySession(f.package, "Talk");
  const auto flow = f.s.model->flow.get();
  f.drive([&] { return flow->statusDetail.get() == DezuzaModel::drainWaitingText; });
  f.s.model->runTask->cancel();
  *release = true;
  f.driveRun();
  EXPECT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  EXPECT_NE(flow->phase(), Phase::failed);
  EXPECT_NE(flow->phase(), Phase::complete);
  EXPECT_FALSE(f.s.model->writeLock);
  EXPECT_TRUE(testing::anotherProcessCanLock(f.package));
}

// What the package's journal says was spent shows on the reopened run.
TEST(SessionResume, TheJournalsSpendShowsOnTheSpendLine) {
  Finished f;
  f.leave();
  for (const double cost : {0.25, 0.05}) {
    LLMReasoningJournal::Record record;
    record.recordedAt = std::chrono::system_clock::now();
    record.stage = "clipping";
    record.transportOutcome = "answered";
    record.requestBodySHA256 = std::string(64, '0');
    record.costUSD = cost;
    LLMReasoningJournal::write(record, LLMReasoningJournal::directory(f.package) / "clipping");
  }
  const auto flow = f.open();
  EXPECT_EQ(flow->phase(), Phase::complete);
  EXPECT_EQ(flow->spend().answers, 2);
  ASSERT_TRUE(flow->spendLine());
  EXPECT_TRUE(flow->spendLine()->starts_with("$0.3000 spent so far")) << *flow->spendLine();
}

// A transcribed recording owes analysis while its speaker identification
// or its audio choice has not finished; the finished run's recordings owe
// nothing.
TEST(SessionOwedWork, TranscribedRecordingsOweAnalysisByTheirPhases) {
  Finished f;
  const Project finished = *f.s.model->currentProject();
  ASSERT_EQ(finished.sourceAssets.size(), 2u);
  EXPECT_TRUE(f.s.model->owedAnalysis(finished).empty());
  using Speakers = SourceAsset::SpeakerIdentificationState;
  using Audio = SourceAsset::AutomaticAudioSelectionState;
  const std::vector<std::function<void(SourceAsset&)>> unfinished = {
      [](SourceAsset& r) { r.speakerIdentificationState = Speakers::notStarted; },
      [](SourceAsset& r) { r.speakerIdentificationState = Speakers::identifying; },
      [](SourceAsset& r) { r.automaticAudioSelectionState = Audio::notStarted; },
      [](SourceAsset& r) { r.automaticAudioSelectionState = Audio::selecting; },
  };
  for (std::size_t index = 0; index < unfinished.size(); ++index) {
    f.s.appModel->mutateProject(finished.id, [&](Project& project) {
      project.sourceAssets = finished.sourceAssets;
      unfinished[index](project.sourceAssets[1]);
      return true;
    });
    const auto owed = f.s.model->owedAnalysis(*f.s.model->currentProject());
    ASSERT_EQ(owed.size(), 1u) << "case " << index;
    EXPECT_EQ(owed[0].id, finished.sourceAssets[1].id) << "case " << index;
  }
}

// Owed clipping of a transcribed recording by its stored reading record: a
// record of the reader's current input owes only while unfinished; one of
// another input does not (its clips stand until a fresh reading is asked for).
TEST(SessionOwedWork, ClippingOwedByTheCurrentRecord) {
  testing::SessionFixture s;
  s.remakeModel([](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    neighbours.readerInputDigest = [](const Uuid&, const Uuid&) { return std::string("current input"); };
  });
  s.attachSession();
  struct Case {
    std::string digest;
    bool finished;
    bool owes;
  };
  const std::vector<Case> cases = {
      {"current input", false, true}, {"current input", true, false}, {"other input", false, false}};
  std::vector<SourceAsset> recordings;
  std::vector<Uuid> owed;
  for (const Case& c : cases) {
    SourceAsset recording;
    recording.id = Uuid::random();
    recording.analysisState = SourceAsset::AnalysisState::transcribed;
    TranscriptReader::Record record(recording.id, dedava::testing::sampleServingIdentity());
    record.inputDigest = c.digest;
    if (!c.finished) {
      TranscriptReader::SectionRecord unread;
      unread.renderDigest = "render";
      record.sections.push_back(unread);
      ASSERT_FALSE(record.isComplete());
    }
    TranscriptReader::RecordStore::save(record, s.package);
    ASSERT_TRUE(TranscriptReader::RecordStore::load(s.package, recording.id).currentRecord()) << c.digest;
    recordings.push_back(recording);
    if (c.owes) owed.push_back(recording.id);
  }
  s.setRecordings(recordings);
  std::vector<Uuid> found;
  for (const SourceAsset& recording : s.model->owedClipping(*s.model->currentProject(), s.package)) {
    found.push_back(recording.id);
  }
  EXPECT_EQ(found, owed);
}

}  // namespace
}  // namespace dedava::dezuza
