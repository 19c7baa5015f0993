// The clipping worker over a session model in mock mode with a real package:
// when it reads, in which order, what the final pass settles and logs, and
// how it stops. The reading itself is scripted.
#include "clipfinding/clip_finder.h"

#include "clipfinding/tests/finding_test_support.h"

#include "readings/record_store.h"
#include "runtime/package_folder.h"
#include "session/tests/run_test_support.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

using Identification = SourceAsset::SpeakerIdentificationState;
using AudioSelection = SourceAsset::AutomaticAudioSelectionState;
using Kind = DezuzaEnrichmentState::Kind;

// Holds a session, its flow and the scripted reading step. The step keeps a pointer to this
// fixture, so the fixture must stay in place and outlive the worker's use of it.
struct WorkerFixture {
  WorkerFixture() : flow(s.attachSession()) {}

  // A transcribed recording with a timed transcript, added to the project.
  SourceAsset& add(const std::string& name, const std::function<void(SourceAsset&)>& change = {}) {
    SourceAsset recording = talk();
    recording.displayName = name;
    const Transcript spoken({segment(0, 1, 2, "hello"), segment(1, 3, 4, "there")}, "en", "model", "generation-1");
    recording.transcript = spoken;
    // The transcript is cached under the id that talk() made, before `change` runs, so a change
    // that replaced the id would cut the recording off from its cached transcript.
    s.appModel->cacheResidentTranscript(spoken, recording.id);
    if (change) change(recording);
    recordings.push_back(recording);
    // The full list is handed over at every call, so the order of add() calls is the project order
    // the first test relies on.
    s.setRecordings(recordings);
    // This refers into a vector that a later add() may reallocate. The tests therefore copy the
    // result into a SourceAsset value before adding the next recording.
    return recordings.back();
  }

  // Each reading is noted by name and answers with a complete record, or
  // with what `answer` makes of it.
  DezuzaClipFinder::ReadingStep step() {
    // The lambda is itself a coroutine, and its captures live in the closure rather than in the
    // coroutine frame, so the closure has to outlast a suspended reading. `input` is taken by
    // value and does live in the frame, which keeps the reference passed to `answer` valid across
    // the co_await.
    return [this](DezuzaClipFinder::ReaderInput input, std::optional<TranscriptReader::Record>, bool,
                  std::shared_ptr<LlamaCompleting>, std::shared_ptr<DezuzaFlow>, Uuid,
                  std::filesystem::path) -> Task<TranscriptReader::Record> {
      // Noted before the answer is awaited, so a try that throws or is cancelled still counts in
      // `read`. The retry test counts its tries this way.
      read.push_back(input.asset.displayName);
      if (answer) co_return co_await answer(input);
      co_return TranscriptReader::Record(input.asset.id, dedava::testing::sampleServingIdentity());
    };
  }
  std::function<Task<TranscriptReader::Record>(const DezuzaClipFinder::ReaderInput&)> answer;

  void start() { DezuzaClipFinder::startClippingWorker(*s.model, flow, step()); }
  // Also false when no worker task exists yet, so driving before the task appears keeps waiting.
  bool workerDone() const { return s.model->clippingWorkerTask && s.model->clippingWorkerTask->isDone(); }
  // Pumps and moves the virtual clock half a second at a time until `done` or `polls` polls.
  void drive(const std::function<bool()>& done, int polls = 400) {
    // With the default 400 polls this covers 200 seconds of virtual time. Running out of polls is
    // not reported, so tests that depend on the end check workerDone() again afterwards.
    for (int i = 0; i < polls && !done(); ++i) {
      s.main.pumpUntil(done, std::chrono::milliseconds(20));
      s.main.advance(DezuzaClipFinder::pollInterval);
    }
  }
  Kind state(const SourceAsset& recording) const {
    const auto& enrichment = flow->enrichment.get();
    const auto entry = enrichment.find(recording.id);
    // A recording without an entry reads as transcribed, so this answer does not tell a missing
    // entry from one stored with that kind.
    return entry == enrichment.end() ? Kind::transcribed : entry->second.state.kind;
  }
  // Uses at(), so unlike state() it needs a recording that already has an entry.
  std::string text(const SourceAsset& recording) const { return flow->enrichment.get().at(recording.id).state.text; }

  // Must stay declared above `flow`: members are built in declaration order, and the constructor
  // gets the flow from this session.
  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  std::vector<SourceAsset> recordings;
  std::vector<std::string> read;
};

TEST(ClippingWorkerTest, ReadsNothingUntilAnalysisSettlesThenInProjectOrder) {
  WorkerFixture f;
  const SourceAsset first =
      f.add("First.mov", [](SourceAsset& a) { a.analysisState = SourceAsset::AnalysisState::inspected; });
  const SourceAsset second = f.add("Second.mov");
  f.start();
  // The condition never holds, so all six polls run, three seconds of virtual time. Second.mov is
  // transcribed from the start and still is not read, which shows that the worker waits instead of
  // skipping past First.mov.
  f.drive([] { return false; }, 6);
  EXPECT_TRUE(f.read.empty());
  EXPECT_FALSE(f.workerDone());

  // The first recording is analysed after the second, yet read first.
  f.s.appModel->mutateProject(f.s.project.id, [](Project& project) {
    // front() is First.mov, because it was added first. Its new state has to be in the project
    // before analysisSettled is set below, or the final pass would meet it while still merely
    // inspected.
    project.sourceAssets.front().analysisState = SourceAsset::AnalysisState::transcribed;
    return true;
  });
  f.s.model->analysisSettled = true;
  f.drive([&] { return f.workerDone(); });
  ASSERT_TRUE(f.workerDone());
  // Comparing the whole list also catches a recording that is read twice.
  EXPECT_EQ(f.read, (std::vector<std::string>{"First.mov", "Second.mov"}));
  EXPECT_EQ(f.state(first), Kind::complete);
  EXPECT_EQ(f.state(second), Kind::complete);
  EXPECT_EQ(f.s.model->clippingWorkerFinishes, 1);
}

TEST(ClippingWorkerTest, TheFinalPassSettlesWhatCanNeverBeRead) {
  WorkerFixture f;
  const SourceAsset identifying =
      f.add("Identifying.mov", [](SourceAsset& a) { a.speakerIdentificationState = Identification::identifying; });
  const SourceAsset selecting = f.add("Selecting.mov", [](SourceAsset& a) {
    a.speakerIdentificationState = Identification::identified;
    a.automaticAudioSelectionState = AudioSelection::selecting;
  });
  const SourceAsset failedWithText = f.add("Failed.mov", [](SourceAsset& a) {
    a.speakerIdentificationState = Identification::failed;
    a.failureMessage = "The voices could not be told apart.";
  });
  const SourceAsset failedSilently =
      f.add("Silent.mov", [](SourceAsset& a) { a.speakerIdentificationState = Identification::failed; });
  const SourceAsset unreadable =
      f.add("Broken.mov", [](SourceAsset& a) { a.analysisState = SourceAsset::AnalysisState::unreadable; });
  const SourceAsset unfinished = f.add("Unfinished.mov");
  // The last one's reading fails with an error of no known kind: it fails with that text and is logged.
  f.answer = [](const DezuzaClipFinder::ReaderInput&) -> Task<TranscriptReader::Record> {
    throw std::runtime_error("The reader stopped.");
    // Never reached, but it makes the lambda a coroutine. Without a co_ keyword it would be a
    // plain function, and the exception would leave the call itself instead of being stored in the
    // task and rethrown when awaited.
    co_return TranscriptReader::Record(Uuid::random(), dedava::testing::sampleServingIdentity());
  };
  // Set before the start, so the worker has no more analysis to wait for and goes on to settle the
  // five recordings that cannot be read.
  f.s.model->analysisSettled = true;
  ::testing::internal::CaptureStderr();
  f.start();
  f.drive([&] { return f.workerDone(); });
  // Taken before the ASSERT below, which returns from the test on failure and would leave stderr
  // captured for the tests that follow.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f.workerDone());
  EXPECT_EQ(f.s.model->clippingWorkerFinishes, 1);
  EXPECT_EQ(f.read, (std::vector<std::string>{"Unfinished.mov"}));
  const std::string a(DezuzaClipFinder::nothingToClipText);
  EXPECT_EQ(f.state(identifying), Kind::refused);
  EXPECT_EQ(f.text(identifying), a);
  EXPECT_EQ(f.state(selecting), Kind::refused);
  EXPECT_EQ(f.text(selecting), a);
  // The recording's own failureMessage is preferred; speakersFailedText stands in when there is
  // none, as with Silent.mov.
  EXPECT_EQ(f.text(failedWithText), "The voices could not be told apart.");
  EXPECT_EQ(f.text(failedSilently), std::string(DezuzaClipFinder::speakersFailedText));
  EXPECT_EQ(f.state(unreadable), Kind::transcribed);  // its analysis says why
  EXPECT_EQ(f.state(unfinished), Kind::failed);
  EXPECT_EQ(f.text(unfinished), "The reader stopped.");
  EXPECT_NE(log.find("Dezuza: source " + unfinished.id.text() + " clipping failed: The reader stopped."),
            std::string::npos)
      << log;
  // A refusal is an expected outcome and leaves no log line, unlike the failed reading checked
  // just above.
  EXPECT_EQ(log.find("Dezuza: source " + identifying.id.text()), std::string::npos);
}

TEST(ClippingWorkerTest, AnUnfinishedReadingFailsWithItsSectionMessage) {
  WorkerFixture f;
  const SourceAsset recording = f.add("Talk.mov");
  f.s.model->analysisSettled = true;
  f.answer = [](const DezuzaClipFinder::ReaderInput& input) -> Task<TranscriptReader::Record> {
    TranscriptReader::Record record(input.asset.id, dedava::testing::sampleServingIdentity());
    record.sections.push_back(unreadSection(2));
    // The reading returns normally here instead of throwing, so the worker has to find the unread
    // section in the record itself. This flag supplies the reason given in parentheses in the
    // message.
    record.isCancelled = true;
    co_return record;
  };
  ::testing::internal::CaptureStderr();
  f.start();
  f.drive([&] { return f.workerDone(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.state(recording), Kind::failed);
  EXPECT_EQ(f.text(recording),
            "The transcript could not be read (reading was cancelled). No clips are kept. Retry reads it again.");
  EXPECT_NE(log.find("Dezuza: source " + recording.id.text() + " clipping failed: The transcript"), std::string::npos);

  // Ended by quitting: nothing is recorded.
  WorkerFixture quitting;
  const SourceAsset other = quitting.add("Talk.mov");
  quitting.s.model->analysisSettled = true;
  quitting.answer = [&quitting](const DezuzaClipFinder::ReaderInput& input) -> Task<TranscriptReader::Record> {
    // Called from inside the reading, so the program is already ending when the worker receives
    // the record. The same unread section led to a failure above; here the state stays at
    // clipping.
    quitting.s.model->markProgramEnding();
    TranscriptReader::Record record(input.asset.id, dedava::testing::sampleServingIdentity());
    record.sections.push_back(unreadSection(2));
    co_return record;
  };
  quitting.start();
  quitting.drive([&] { return quitting.workerDone(); });
  EXPECT_EQ(quitting.state(other), Kind::clipping);
}

// The first two rows differ in `settled` alone: speakers not started means failed once analysis
// has settled, but refused before that. The last row is refused even when settled, because its
// audio selection is still running.
TEST(ClippingWorkerTest, ARecordingReadyButNeverReadFailsWithTextC) {
  const struct {
    Identification speakers;
    AudioSelection audio;
    bool settled;
    Kind expected;
  } cases[] = {
      {Identification::notStarted, AudioSelection::notStarted, true, Kind::failed},
      {Identification::notStarted, AudioSelection::notStarted, false, Kind::refused},
      {Identification::skipped, AudioSelection::selected, true, Kind::failed},
      {Identification::identified, AudioSelection::selecting, true, Kind::refused},
  };
  for (const auto& c : cases) {
    // A fresh session for each row, so that no enrichment entry or log text carries over.
    WorkerFixture f;
    const SourceAsset recording = f.add("Talk.mov", [&](SourceAsset& a) {
      a.speakerIdentificationState = c.speakers;
      a.automaticAudioSelectionState = c.audio;
    });
    f.s.model->analysisSettled = c.settled;
    ::testing::internal::CaptureStderr();
    // Calls the settling step directly, with no worker started and no reading step involved, so
    // the outcome depends on the recording's states and the settled flag.
    DezuzaClipFinder(f.s.model).settleUnadvanceableSources(*f.s.model, *f.flow);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.state(recording), c.expected);
    if (c.expected == Kind::failed) {
      EXPECT_EQ(f.text(recording), std::string(DezuzaClipFinder::unfinishedText));
      EXPECT_NE(log.find("Dezuza: source " + recording.id.text() + " clipping failed: Clipping stopped"),
                std::string::npos);
    } else {
      EXPECT_EQ(f.text(recording), std::string(DezuzaClipFinder::nothingToClipText));
      EXPECT_TRUE(log.empty()) << log;
    }
  }
}

TEST(ClippingWorkerTest, ACancelMidReadLeavesTheRecordingClippingAndLogsNothing) {
  WorkerFixture f;
  const SourceAsset recording = f.add("Talk.mov");
  f.s.model->analysisSettled = true;
  bool reading = false;
  f.answer = [&](const DezuzaClipFinder::ReaderInput&) -> Task<TranscriptReader::Record> {
    reading = true;
    // Far longer than the 200 seconds one drive() covers, so the reading cannot end by the sleep
    // running out. Should the sleep simply return when cancelled, the throw after it still ends
    // the reading as a cancellation.
    co_await sleepFor(std::chrono::hours(1));
    throw CancelledError();
  };
  ::testing::internal::CaptureStderr();
  f.start();
  // Waits until the reading has begun; a cancel sent earlier would test a worker that had not
  // reached the recording.
  f.drive([&] { return reading; });
  f.s.model->clippingWorkerTask->cancel();
  f.drive([&] { return f.workerDone(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f.workerDone());
  EXPECT_EQ(f.state(recording), Kind::clipping);
  EXPECT_EQ(log.find("clipping failed"), std::string::npos) << log;
  // The task is done but is not counted as a finish: a cancelled worker ends without completing
  // its run.
  EXPECT_EQ(f.s.model->clippingWorkerFinishes, 0);
}

// A reading cancelled from elsewhere while the worker goes on is taken again
// after a pause that grows, never at once: over a minute of the clock, a
// handful of tries instead of one every turn of the loop. Once a reading ends,
// the recording completes and the worker finishes.
TEST(ClippingWorkerTest, AReadingCancelledFromElsewhereIsRetriedAfterGrowingPauses) {
  WorkerFixture f;
  const SourceAsset recording = f.add("Talk.mov");
  f.s.model->analysisSettled = true;
  bool cancelledElsewhere = true;
  f.answer = [&](const DezuzaClipFinder::ReaderInput& input) -> Task<TranscriptReader::Record> {
    // The exception comes from the reading while the worker's own task is not cancelled, which is
    // what separates this case from the test above. The flag is captured by reference, so clearing
    // it later changes the next try.
    if (cancelledElsewhere) throw CancelledError();
    co_return TranscriptReader::Record(input.asset.id, dedava::testing::sampleServingIdentity());
  };
  f.start();
  f.drive([] { return false; }, 120);  // a minute in half-second steps
  EXPECT_FALSE(f.workerDone());
  EXPECT_EQ(f.state(recording), Kind::clipping);
  // Pauses of 0.5, 1, 2, 4, 8, 16 and 30 s: at most eight tries in a minute.
  EXPECT_GE(f.read.size(), 2u);
  // Tries fall at about 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 seconds, and the next would come at
  // 61.5. That makes seven within the minute, so the bound of eight leaves room for one more.
  EXPECT_LE(f.read.size(), 8u);

  cancelledElsewhere = false;
  // The 200 seconds available here exceed the longest pause of 30, so the next try comes within
  // this call.
  f.drive([&] { return f.workerDone(); });
  ASSERT_TRUE(f.workerDone());
  EXPECT_EQ(f.state(recording), Kind::complete);
  EXPECT_EQ(f.s.model->clippingWorkerFinishes, 1);
}

TEST(ClippingWorkerTest, AChangedInputIsOutdatedAndAReplacedRunStopsBeforeOrdering) {
  WorkerFixture f;
  const SourceAsset recording = f.add("Talk.mov");
  f.s.model->analysisSettled = true;
  // A complete stored reading of another input.
  TranscriptReader::Record stored(recording.id, dedava::testing::sampleServingIdentity());
  // Made-up digests that cannot match the ones derived from the recording, so the stored reading
  // counts as one of different input.
  stored.inputDigest = std::string(64, 'd');
  stored.generationDigest = std::string(64, 'e');
  TranscriptReader::SectionRecord section = unreadSection(2);
  // Gives the section an answer, although an empty one. Left as unreadSection() makes it, the
  // record would be an unfinished reading instead of a complete one.
  section.discovery = TranscriptReader::Discovery::decodedEmpty();
  stored.sections = {section};
  TranscriptReader::RecordStore::save(stored, f.s.package);
  // The flow must already say complete, so that the worker checks the stored reading against the
  // present input.
  DezuzaClipFinder::updateEnrichment(*f.flow, recording.id,
                                     [](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::complete(); });
  f.start();
  f.drive([&] { return f.workerDone(); });
  // An outdated reading is reported and not redone unasked; the step is never called.
  EXPECT_TRUE(f.read.empty());
  EXPECT_EQ(f.state(recording), Kind::outdated);
  EXPECT_EQ(f.text(recording),
            "Talk.mov's transcript, its speakers or the recorder it plays changed after it was "
            "read." +
                std::string(ClippingError::rereadSentence));

  // Replaced while re-deriving: no ordering (its status never shows).
  WorkerFixture g;
  const SourceAsset done = g.add("Talk.mov");
  g.s.model->analysisSettled = true;
  DezuzaClipFinder::updateEnrichment(*g.flow, done.id,
                                     [](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::complete(); });
  // The model now holds another flow while g.flow keeps the old one, and start() passes that old
  // flow to the worker. The run has therefore been replaced before its worker begins.
  g.s.model->flow.set(g.s.model->makeFlow({}));
  g.start();
  g.drive([&] { return g.workerDone(); });
  // The worker still finishes normally; what it leaves out is the ordering, so the old flow has no
  // moments.
  EXPECT_EQ(g.s.model->clippingWorkerFinishes, 1);
  EXPECT_EQ(g.flow->moments.get().size(), 0u);
  EXPECT_NE(g.flow->statusDetail.get(), std::string(DezuzaClipFinder::orderingStatus));
}

TEST(ClippingWorkerTest, AGoneSessionFolderFailsTheRun) {
  WorkerFixture f;
  f.add("Talk.mov");
  f.s.model->analysisSettled = true;
  f.answer = [](const DezuzaClipFinder::ReaderInput&) -> Task<TranscriptReader::Record> {
    // This error fails the whole run, whereas the std::runtime_error in the final-pass test failed
    // a single recording.
    throw DedavaPackageMissingError("/gone");
    co_return TranscriptReader::Record(Uuid::random(), dedava::testing::sampleServingIdentity());
  };
  f.start();
  f.drive([&] { return f.workerDone(); });
  // An ASSERT, because the next line dereferences the failure.
  ASSERT_TRUE(f.flow->failure.get());
  EXPECT_EQ(f.flow->failure.get()->stage, DezuzaFailure::Stage::sessionGone);
}

// A whole run of two generated recordings with the worker in the session
// model's seams: both recordings are read, one after the other (the canned
// double has no discovery answer, so each fails with its own logged
// message), and the run completes.
TEST(ClippingWorkerTest, ARunOfTwoRecordingsCompletesWithTheWorkerInTheSeams) {
  RunFixture r;
  // The neighbours are filled in while the model is still being made, so they get a box whose
  // pointer is set afterwards. It must be set before the run starts. The pointer is weak so that
  // neighbours held by the model do not keep that model alive.
  auto box = std::make_shared<std::weak_ptr<DezuzaModel>>();
  r.s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
    DezuzaClipFinder::fillNeighbours(neighbours, box);
  });
  *box = r.s.model;
  const auto flow = r.start({r.dropped(recordingClip("worker-run-a.mp4", 440), "a.mp4"),
                             r.dropped(recordingClip("worker-run-b.mp4", 660), "b.mp4")});
  r.driveRun();
  // The streamed message is evaluated only if the check fails, so the failure is not dereferenced
  // when there is none.
  EXPECT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  EXPECT_EQ(flow->phase(), DezuzaFlow::Phase::complete);
  EXPECT_EQ(r.s.model->clippingWorkerFinishes, 1);
  // Guards the loop below, which would pass without checking anything if the project were empty.
  ASSERT_EQ(r.s.model->currentProject()->sourceAssets.size(), 2u);
  for (const SourceAsset& recording : r.s.model->currentProject()->sourceAssets) {
    const auto& enrichment = flow->enrichment.get();
    ASSERT_TRUE(enrichment.contains(recording.id)) << recording.displayName;
    EXPECT_EQ(enrichment.at(recording.id).state.kind, DezuzaEnrichmentState::Kind::failed) << recording.displayName;
  }
  // Both recordings failed, yet the run is complete and no ordering is left to do for the project.
  EXPECT_FALSE(r.s.model->neighbours().orderingOwed(*flow->projectID.get()));
}

}  // namespace
}  // namespace dedava::dezuza::testing
