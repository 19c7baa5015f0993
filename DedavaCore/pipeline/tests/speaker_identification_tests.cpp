// The speaker-identification stage: every way diarizeAsset ends, with a
// scripted diarizer for what the real one cannot be made to do (malformed
// turns, errors, a wait to cancel), reference-transcript naming end to end,
// and one run of the real local diarizer.
#include "foundation/json_codec.h"
#include "pipeline/tests/pipeline_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace dedava {
namespace {

using namespace dedava::testing;
namespace fs = std::filesystem;

// Answers with its script, fails, or waits until it is stopped.
class ScriptedDiarizer final : public SpeakerDiarizer {
 public:
  // answer returns the given turns, fail throws an ordinary runtime_error, and waitForStop blocks
  // and then ends with CancelledError.
  enum class Mode { answer, fail, waitForStop };

  explicit ScriptedDiarizer(std::vector<SpeakerTurn> turns, Mode mode = Mode::answer)
      : turns_(std::move(turns)), mode_(mode) {}

  DiarizationResult diarize(const fs::path& audioFile, std::optional<int> numSpeakers, const Progress& progress,
                            const std::stop_token& stopToken) override {
    // The facts the tests ask about are recorded before the mode is looked at, so they are
    // available even when the call ends in an exception.
    ++calls;
    // Has to be checked during the call: the pipeline deletes its working WAV afterwards, so a
    // later look could not tell whether the file had been there.
    audioExisted = fs::exists(audioFile);
    {
      // A path cannot be a std::atomic, so it is guarded by the mutex, while the flags and the
      // counter do without one.
      std::lock_guard lock(mutex_);
      audioFile_ = audioFile;
    }
    askedForSpeakerCount = numSpeakers.has_value();
    // The callback may be empty. This single 0.5 is the second of the two diarizing reports that
    // the test of a successful run expects; the pipeline itself sends the 0 before it.
    if (progress) progress(0.5);
    if (mode_ == Mode::fail) throw std::runtime_error("The speaker model could not be loaded.");
    if (mode_ == Mode::waitForStop) {
      // Raised just before the wait, so a thread that polls it knows the pipeline is inside
      // diarize() when it requests the stop.
      started = true;
      // Thirty seconds is the upper limit of the wait. The throw after it means that this mode
      // does not return a result even if no stop arrives.
      cancellableSleep(std::chrono::seconds(30), stopToken);
      throw CancelledError();
    }
    DiarizationResult result;
    result.turns = turns_;
    // Adds one embedding per turn, alternating between two vectors at right angles. With
    // twoTurns(), S1 gets {1, 0} and S2 gets {0, 1}, so the two voices are clearly different.
    for (std::size_t index = 0; index < turns_.size(); ++index) {
      result.embeddings.push_back(index % 2 == 0 ? std::vector<float>{1, 0} : std::vector<float>{0, 1});
    }
    return result;
  }

  // Atomic because the cancelling test reads started from a second thread while diarize() is
  // running.
  std::atomic<int> calls = 0;
  std::atomic<bool> audioExisted = false;
  std::atomic<bool> askedForSpeakerCount = false;
  std::atomic<bool> started = false;

  // Returns a copy made under the lock, so the caller holds no reference to guarded data.
  fs::path audioFile() const {
    std::lock_guard lock(mutex_);
    return audioFile_;
  }

 private:
  mutable std::mutex mutex_;
  fs::path audioFile_;
  std::vector<SpeakerTurn> turns_;
  Mode mode_;
};

Transcript threeRows() {
  // The rows carry no speakerId, so a label seen after a run was put there by that run. Their
  // number appears in the expected text "none of the 3 transcript rows".
  return Transcript({segment(0, 0, 10, "The bridge opened in the spring."),
                     segment(1, 10, 20, "The first cars crossed it before noon."),
                     segment(2, 20, 30, "Nobody expected such a crowd on the first day.")},
                    "en", "mock");
}

// The change of speaker at 15 s falls in the middle of the row from 10 to 20 s, which has 5 s of
// each voice. The first and last rows lie wholly inside one turn, and those are the ones whose
// labels the tests check.
std::vector<SpeakerTurn> twoTurns() { return {{"S1", 0, 15}, {"S2", 15, 30}}; }

// Sets up a recording as it stands after transcription, ready for diarizeAsset(). scratch must
// stay the first member, because the two paths below are built from it during initialisation.
struct Stage {
  ScratchFolder scratch{"speakers"};
  fs::path package = scratch.path() / "session.dedavaproj";
  fs::path audioFolder = scratch.path() / "audio";
  SourceAsset asset;

  // Passing std::nullopt leaves the asset without a transcript, so the pipeline has to look for
  // the sidecar. No sidecar is written here, so one found after a run came from that run or from
  // the test itself.
  explicit Stage(std::optional<Transcript> transcript = threeRows()) {
    fs::create_directories(package);
    fs::create_directories(audioFolder);
    asset.id = Uuid::random();
    asset.url = speechVideo();
    // Deliberately unlike the real file name, pipeline-speech-40s.mp4. That shows which name is
    // used where: failure messages carry talk.mp4, while a successful result carries the name of
    // the file.
    asset.displayName = "talk.mp4";
    asset.kind = MediaFile::Kind::video;
    asset.duration = 40;
    asset.analysisState = State::transcribed;
    asset.transcript = std::move(transcript);
  }

  DedavaMiningPipeline pipeline(std::shared_ptr<SpeakerDiarizer> diarizer,
                                std::vector<SpeakerTranscriptAligner::ReferenceLine> reference = {}) const {
    // The transcriber is needed just to build the pipeline, and there is no cache. The last
    // argument sends the working WAV to audioFolder, where workingAudioIsGone() can look for
    // leftovers.
    return DedavaMiningPipeline(std::make_shared<MockTranscriber>(), nullptr, std::move(diarizer), std::move(reference),
                                std::nullopt, audioFolder);
  }
  fs::path sidecar() const { return DedavaProjectPackage::transcriptURL(package, asset.id); }
  // A folder that never held a WAV passes too, so the tests pair this with
  // ScriptedDiarizer::audioExisted where a diarizer ran.
  bool workingAudioIsGone() const { return filesStartingWith(audioFolder, SourceAudio::artifactNamePrefix).empty(); }
};

// message does double duty: it is the expected failure text of both the recording and the project,
// and it decides whether the last phase must be failed or done.
struct Outcome {
  State state;
  SpeakerState speakers;
  std::optional<std::string> message;
  std::optional<SourceProcessingPhase> failedPhase;
  bool keepsTranscript;
  bool updated;
};

// Fits runs that end without identified speakers, since it requires project.speakers to be empty.
// A failed ASSERT leaves this function but not the calling test, so callers must not rely on it to
// guard what they do next.
void expectOutcome(const Project& project, const Recorder& recorder, const Outcome& expected, const std::string& name) {
  ASSERT_EQ(project.sourceAssets.size(), 1u) << name;
  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recording.analysisState, expected.state) << name;
  EXPECT_EQ(recording.speakerIdentificationState, expected.speakers) << name;
  EXPECT_EQ(recording.failureMessage, expected.message) << name;
  EXPECT_EQ(project.failureMessage, expected.message) << name;
  EXPECT_EQ(recording.failedProcessingPhase, expected.failedPhase) << name;
  EXPECT_EQ(recording.transcript.has_value(), expected.keepsTranscript) << name;
  EXPECT_TRUE(project.speakers.empty()) << name;
  EXPECT_EQ(recorder.updates().size(), expected.updated ? 1u : 0u) << name;
  auto phases = recorder.phases();
  ASSERT_FALSE(phases.empty()) << name;
  // Each run checked here starts by inspecting the recording, even one that then fails because its
  // transcript is missing.
  EXPECT_EQ(phases.front(), Phase::inspecting()) << name;
  EXPECT_EQ(phases.back(), expected.message ? Phase::failed(*expected.message) : Phase::done()) << name;
  // The project sent through the callback must be the same as the one returned, so a listener and
  // the caller see one result.
  if (expected.updated) EXPECT_EQ(recorder.updates().front(), project) << name;
}

TEST(SpeakerIdentification, EndsBeforeTheDiarizerRuns) {
  // Matches the third case below: one window, 3 - 0 = 3.0 s, and the display name from Stage.
  const std::string refusedText =
      "Transcription produced no words for talk.mp4: the recognizer refused 1 decoded window covering 3.0s "
      "(nemotron.repetition). That is a failed decode, not silence — the words are very probably there. Retry to "
      "transcribe it again.";
  struct Case {
    std::string name;
    std::optional<Transcript> transcript;
    Outcome outcome;
  };
  // The two empty transcripts differ just in the peak of their unread range. A peak of 0.0 means
  // digital silence, so the run ends as noSpeech with identification skipped. A peak of 0.4 means
  // there was sound the recognizer refused, so the run fails and points back to transcribe.
  const std::vector<Case> cases = {
      {"missing saved transcript", std::nullopt,
       {State::failed, SpeakerState::notStarted, "Diarization failed: saved transcript is missing.",
        SourceProcessingPhase::identifySpeakers, false, false}},
      {"empty, no refused windows", emptyTranscript({unreadRange(0, 3, 0.0f)}),
       {State::noSpeech, SpeakerState::skipped, std::nullopt, std::nullopt, true, true}},
      {"empty, refused windows", emptyTranscript({unreadRange(0, 3, 0.4f)}),
       {State::failed, SpeakerState::notStarted, refusedText, SourceProcessingPhase::transcribe, true, true}},
  };
  for (const Case& c : cases) {
    Stage stage(c.transcript);
    // Scripted with usable turns, so a run that wrongly reached it would come back with speakers.
    // The count of 0 calls below confirms that it is not reached.
    auto diarizer = std::make_shared<ScriptedDiarizer>(twoTurns());
    Recorder recorder;
    Project project = stage.pipeline(diarizer).diarizeAsset(stage.asset.url, stage.asset, stage.package, {},
                                                            recorder.progress(), recorder.projectUpdate());
    expectOutcome(project, recorder, c.outcome, c.name);
    EXPECT_EQ(diarizer->calls, 0) << c.name;
    // The comparison covers both directions: the refused case must log its text as an error, and
    // the other cases must not log that text.
    EXPECT_EQ(recorder.logged("ERROR: " + refusedText), c.name == "empty, refused windows") << c.name;
  }

  // A stale sidecar must be transcribed again.
  Stage stale(std::nullopt);
  // Starts from a valid transcript and changes just the schema version, so nothing else can be the
  // reason for the refusal. The sidecar's folder has to be created first, because Stage creates
  // the package folder alone.
  Json json = threeRows().toJson();
  json["schemaVersion"] = 10;
  fs::create_directories(stale.sidecar().parent_path());
  DurableFile::write(DedavaProjectPackage::encode(json), stale.sidecar());
  Recorder recorder;
  Project project = stale.pipeline(nullptr).diarizeAsset(stale.asset.url, stale.asset, stale.package, {},
                                                         recorder.progress(), recorder.projectUpdate());
  // The failed phase is transcribe here but identifySpeakers for a missing sidecar, so a stale
  // file sends the user back one stage further.
  expectOutcome(project, recorder,
                {State::failed, SpeakerState::notStarted, std::string(TranscriptStaleSchemaError::message),
                 SourceProcessingPhase::transcribe, false, false},
                "stale sidecar");
}

TEST(SpeakerIdentification, ARecordingThatCannotBeProbed) {
  Stage stage;
  // An empty file makes the probe fail, while the asset still has its transcript and its duration
  // of 40 s.
  stage.asset.url = stage.scratch.write("talk.mp4", "");
  Recorder recorder;
  Project project = stage.pipeline(std::make_shared<ScriptedDiarizer>(twoTurns()))
                        .diarizeAsset(stage.asset.url, stage.asset, stage.package, {}, recorder.progress(),
                                      recorder.projectUpdate());
  const SourceAsset& recording = project.sourceAssets.front();
  ASSERT_TRUE(recording.failureMessage);
  EXPECT_EQ(recording.failureMessage->rfind("Inspect failed: ", 0), 0u);
  EXPECT_EQ(recording.analysisState, State::unreadable);
  EXPECT_DOUBLE_EQ(recording.duration, 40);  // the stored recording's
  // The text after the prefix depends on the probe, so the recording's own message is passed in.
  // What this checks is that the project and the last phase repeat it. The transcript held in
  // memory is not handed back.
  expectOutcome(project, recorder,
                {State::unreadable, SpeakerState::notStarted, recording.failureMessage, std::nullopt, false, false},
                "unreadable");

  std::stop_source stop;
  stop.request_stop();
  TaskContext task;
  task.stopToken = stop.get_token();
  Recorder cancelled;
  // Passes a readable recording in place of the empty one, so that the stop request made
  // beforehand ends the run and not a failed probe.
  Project abandoned = stage.pipeline(nullptr).diarizeAsset(speechVideo(), stage.asset, stage.package, {},
                                                           cancelled.progress(), cancelled.projectUpdate(), task);
  EXPECT_TRUE(DedavaMiningPipeline::isAbandonedRun(abandoned));
  EXPECT_TRUE(cancelled.updates().empty());
}

TEST(SpeakerIdentification, FailuresOfIdentificationProper) {
  // The display name is part of the message, so the user can tell which recording failed.
  const std::string prefix = "Speaker identification failed for talk.mp4: ";
  struct Case {
    std::string name;
    // Null in the case where naming rests on the reference transcript alone.
    std::shared_ptr<ScriptedDiarizer> diarizer;
    std::vector<SpeakerTranscriptAligner::ReferenceLine> reference;
    std::string message;
    // Tells whether the message also appears as an ERROR log line. Malformed turns and diarizer
    // errors are logged; a reference that matches nothing is reported to the user but not logged.
    bool logged;
  };
  // Turns are counted from 1 in the messages: in the second case the turn at index 1 starts at
  // -0.5 s and is named "turn 2", although the turn before it is fine. The last case has good
  // turns and still fails, because the reference given with them matches no row.
  const std::vector<Case> cases = {
      {"a turn without length", std::make_shared<ScriptedDiarizer>(std::vector<SpeakerTurn>{{"S1", 1.0, 1.0}}), {},
       prefix + "the diarizer returned malformed turns (turn 1 runs 1.0–1.0 s)", true},
      {"a turn before the start",
       std::make_shared<ScriptedDiarizer>(std::vector<SpeakerTurn>{{"S1", 0, 2}, {"S2", -0.5, 3}}), {},
       prefix + "the diarizer returned malformed turns (turn 2 runs -0.5–3.0 s)", true},
      {"a turn without speaker", std::make_shared<ScriptedDiarizer>(std::vector<SpeakerTurn>{{"", 0, 2}}), {},
       prefix + "the diarizer returned malformed turns (turn 1 has no speaker)", true},
      {"diarizer error", std::make_shared<ScriptedDiarizer>(twoTurns(), ScriptedDiarizer::Mode::fail), {},
       prefix + "The speaker model could not be loaded.", true},
      {"reference matching nothing", nullptr, {{"Ann", "Tomatoes need a sunny corner and plenty of water."}},
       prefix + "the reference transcript matched none of the 3 transcript rows. Check the reference transcript and "
                "retry.",
       false},
      {"diarizer, then a reference matching nothing", std::make_shared<ScriptedDiarizer>(twoTurns()),
       {{"Ann", "Tomatoes need a sunny corner and plenty of water."}},
       prefix + "the reference transcript matched none of the 3 transcript rows. Check the reference transcript and "
                "retry.",
       false},
  };
  for (const Case& c : cases) {
    // A new stage for each case, so a sidecar or a leftover WAV from one case cannot affect the
    // next.
    Stage stage;
    Recorder recorder;
    Project project = stage.pipeline(c.diarizer, c.reference)
                          .diarizeAsset(stage.asset.url, stage.asset, stage.package, {}, recorder.progress(),
                                        recorder.projectUpdate());
    const SourceAsset& recording = project.sourceAssets.front();
    EXPECT_EQ(recording.failureMessage, c.message) << c.name;
    EXPECT_EQ(project.failureMessage, c.message) << c.name;
    EXPECT_EQ(recording.analysisState, State::failed) << c.name;
    // Identification that ran and failed is marked failed. A run that was cancelled, or that ended
    // before this step, stays at notStarted.
    EXPECT_EQ(recording.speakerIdentificationState, SpeakerState::failed) << c.name;
    EXPECT_EQ(recording.failedProcessingPhase, SourceProcessingPhase::identifySpeakers) << c.name;
    // The rows come back as they went in, without labels. This also holds for the last case, where
    // the diarizer had already returned usable turns.
    EXPECT_EQ(recording.transcript, threeRows()) << c.name;
    EXPECT_TRUE(project.speakers.empty()) << c.name;
    // The failure is announced as a project update even though no sidecar is written.
    EXPECT_EQ(recorder.updates().size(), 1u) << c.name;
    EXPECT_EQ(recorder.phases().back(), Phase::failed(c.message)) << c.name;
    EXPECT_EQ(recorder.logged("ERROR: " + c.message), c.logged) << c.name;
    EXPECT_FALSE(fs::exists(stage.sidecar())) << c.name;
    EXPECT_TRUE(stage.workingAudioIsGone()) << c.name;
    // In the reference-only case there is no diarizer to ask.
    if (c.diarizer) EXPECT_TRUE(c.diarizer->audioExisted) << c.name;
  }
}

TEST(SpeakerIdentification, CancellingDuringDiarizationSavesNothing) {
  Stage stage;
  auto diarizer = std::make_shared<ScriptedDiarizer>(twoTurns(), ScriptedDiarizer::Mode::waitForStop);
  std::stop_source stop;
  TaskContext task;
  task.stopToken = stop.get_token();
  // Waits for started, so the stop falls inside diarize(). An earlier stop could end the run as
  // abandoned, which is a different outcome. The thread is declared after diarizer and stop, which
  // it captures by reference, so it is joined before they are destroyed.
  std::jthread canceller([&] {
    while (!diarizer->started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  // Built as the application builds it: the working WAV goes to the private temporary folder.
  DedavaMiningPipeline pipeline(std::make_shared<MockTranscriber>(), nullptr, diarizer, {}, std::nullopt);
  Recorder recorder;
  Project project = pipeline.diarizeAsset(stage.asset.url, stage.asset, stage.package, {}, recorder.progress(),
                                          recorder.projectUpdate(), task);
  // With no audio folder given, the WAV belongs in the private temporary folder. The path was
  // recorded during the call; by now the file itself must be gone.
  EXPECT_EQ(diarizer->audioFile().parent_path(), Locations::privateTemporary());
  EXPECT_TRUE(diarizer->audioExisted);
  EXPECT_FALSE(fs::exists(diarizer->audioFile()));
  // A cancelled run keeps the transcript and leaves identification at notStarted, so it can be run
  // again. Unlike a failed identification, it sends no project update.
  expectOutcome(project, recorder,
                {State::failed, SpeakerState::notStarted,
                 "Speaker identification was cancelled for talk.mp4. Nothing was saved; retry to run it again.",
                 SourceProcessingPhase::identifySpeakers, true, false},
                "cancelled");
  EXPECT_FALSE(fs::exists(stage.sidecar()));
  const auto records = timelineRecords(stage.package);
  auto record = stageRecord(records, "media.identify-speakers");
  ASSERT_TRUE(record);
  // The timeline still gets its record: the stage is closed as cancelled even though no transcript
  // was saved.
  EXPECT_EQ(record->termination, ProcessingTimeline::Termination::cancelled);
}

TEST(SpeakerIdentification, TheNewTranscriptCannotBeSaved) {
  Stage stage;
  // Creates the parent folder, so that the rename below can put a plain file where the sidecar's
  // own folder belongs. Identification then succeeds and the save fails.
  fs::create_directories(stage.package / "sources");
  stage.scratch.write("blocker", "x");
  fs::rename(stage.scratch.path() / "blocker", stage.sidecar().parent_path());
  Recorder recorder;
  Project project = stage.pipeline(std::make_shared<ScriptedDiarizer>(twoTurns()))
                        .diarizeAsset(stage.asset.url, stage.asset, stage.package, {}, recorder.progress(),
                                      recorder.projectUpdate());
  // A reference into project, so project has to outlive its uses. The exact text depends on the
  // file system error, so just the prefix is fixed.
  const auto& message = project.sourceAssets.front().failureMessage;
  ASSERT_TRUE(message);
  EXPECT_EQ(message->rfind("Transcript save failed: ", 0), 0u) << *message;
  // The labelled transcript is not handed back when it could not be saved. mine() behaves
  // differently in the same situation and keeps its transcript in memory.
  expectOutcome(project, recorder,
                {State::failed, SpeakerState::notStarted, message, SourceProcessingPhase::identifySpeakers, false,
                 false},
                "not saved");
  EXPECT_TRUE(project.people.empty());
}

TEST(SpeakerIdentification, DiarizedSpeakersAreNamespacedAndSaved) {
  Stage stage;
  auto diarizer = std::make_shared<ScriptedDiarizer>(twoTurns());
  // Passed in as a person already known to the project. The test expects exactly this person back,
  // so diarized voices alone add nobody to people.
  Person known{Uuid::random(), "Known Person", std::nullopt, std::nullopt, std::chrono::system_clock::now()};
  Recorder recorder;
  Project project = stage.pipeline(diarizer).diarizeAsset(stage.asset.url, stage.asset, stage.package, {known},
                                                          recorder.progress(), recorder.projectUpdate());
  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recording.analysisState, State::transcribed);
  EXPECT_EQ(recording.speakerIdentificationState, SpeakerState::identified);
  EXPECT_FALSE(project.failureMessage);
  // The result has a new id, but the speaker ids, their sourceAssetID and the sidecar all use the
  // id of the asset passed in. Code that matches speakers to recordings must use that one.
  EXPECT_NE(recording.id, stage.asset.id);
  EXPECT_EQ(recording.displayName, "pipeline-speech-40s.mp4");
  // The pipeline leaves the number of speakers for the diarizer to find.
  EXPECT_FALSE(diarizer->askedForSpeakerCount);
  EXPECT_TRUE(diarizer->audioExisted);
  EXPECT_TRUE(stage.workingAudioIsGone());

  // The diarizer's labels start over for each recording, so S1 becomes "<asset id>/S1". Without
  // the prefix, the S1 of two recordings in one project would look like the same speaker.
  const std::string prefix = stage.asset.id.text() + "/";
  ASSERT_EQ(project.speakers.size(), 2u);
  for (const auto& speaker : project.speakers) {
    EXPECT_EQ(speaker.id.rfind(prefix, 0), 0u) << speaker.id;
    EXPECT_EQ(speaker.sourceAssetID, stage.asset.id);
    EXPECT_TRUE(speaker.voiceEmbedding);
  }
  EXPECT_EQ(project.people, std::vector<Person>{known});
  ASSERT_TRUE(recording.transcript);
  // These rows run from 0 to 10 s and from 20 to 30 s, each inside a single turn, so their labels
  // are certain. The middle row is shared equally by both turns and is left out.
  EXPECT_EQ(recording.transcript->segments().front().speakerId, prefix + "S1");
  EXPECT_EQ(recording.transcript->segments().back().speakerId, prefix + "S2");
  EXPECT_EQ(DedavaProjectPackage::loadTranscript(stage.package, stage.asset.id), recording.transcript);

  auto phases = recorder.phasesOf(Phase::Kind::diarizing);
  // The 0 comes from the pipeline and the 0.5 from the script. No closing 1.0 is sent; the done
  // phase marks the end.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::diarizing(0), Phase::diarizing(0.5)}));
  EXPECT_EQ(recorder.phases().back(), Phase::done());
  ASSERT_EQ(recorder.updates().size(), 1u);
  const auto records = timelineRecords(stage.package);
  auto record = stageRecord(records, "media.identify-speakers");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sourceID, stage.asset.id);
  EXPECT_EQ(record->termination, ProcessingTimeline::Termination::returned);
}

TEST(SpeakerIdentification, WithoutDiarizerOrReferenceTheTranscriptPassesThrough) {
  Stage stage;
  Recorder recorder;
  // Without a package there is no sidecar to read, so the transcript has to come from the asset
  // itself.
  Project project = stage.pipeline(nullptr).diarizeAsset(stage.asset.url, stage.asset, std::nullopt, {},
                                                         recorder.progress(), recorder.projectUpdate());
  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recording.transcript, threeRows());
  // Skipped is not a failure: the recording stays transcribed, and the run goes from inspecting
  // straight to done.
  EXPECT_EQ(recording.speakerIdentificationState, SpeakerState::skipped);
  EXPECT_EQ(recording.analysisState, State::transcribed);
  EXPECT_FALSE(fs::exists(stage.sidecar()));
  EXPECT_FALSE(fs::exists(ProcessingTimeline::directory(stage.package)));
  EXPECT_EQ(recorder.phases(), (std::vector<Phase>{Phase::inspecting(), Phase::done()}));
}

// mine, then diarizeAsset of the saved sidecar, as the orchestration runs them.
Project mineThenIdentify(const DedavaMiningPipeline& pipeline, const fs::path& recording, const fs::path& package,
                         const Uuid& sourceID, Recorder& recorder) {
  // The first stage gets null callbacks, so the recorder's phases and updates belong to
  // identification alone.
  DedavaMiningPipeline::PackageContext context{package, sourceID};
  Project mined = pipeline.mine(recording, context, {}, nullptr, nullptr);
  EXPECT_EQ(mined.sourceAssets.front().analysisState, State::transcribed);
  SourceAsset stored = mined.sourceAssets.front();
  // mine() returns the recording under an id of its own but files the sidecar under sourceID.
  // diarizeAsset() looks the sidecar up by the asset's id, so without this line it would not find
  // the transcript.
  stored.id = sourceID;
  stored.transcript.reset();  // read back from the sidecar
  return pipeline.diarizeAsset(recording, stored, package, {}, recorder.progress(), recorder.projectUpdate());
}

TEST(SpeakerIdentification, AReferenceTranscriptNamesTheSpeakersEndToEnd) {
  ScratchFolder scratch("naming");
  fs::path package = scratch.path() / "session.dedavaproj";
  fs::create_directories(package);
  Transcript said({segment(0, 0, 12, "The bridge opened in the spring and the first cars crossed it."),
                   segment(1, 12, 25, "Nobody in the town expected such a crowd on that first morning."),
                   segment(2, 25, 38, "We handed out coffee to every driver who stopped at the toll.")},
                  "en", "mock");
  // Each line repeats one row word for word, so all three match. The first and third share a name,
  // which is why three rows lead to two speakers and two people.
  std::vector<SpeakerTranscriptAligner::ReferenceLine> reference = {
      {"Mara Ilves", "The bridge opened in the spring and the first cars crossed it."},
      {"Tomas Reyn", "Nobody in the town expected such a crowd on that first morning."},
      {"Mara Ilves", "We handed out coffee to every driver who stopped at the toll."}};
  // There is no diarizer, so the labels can come from nothing but the reference lines.
  DedavaMiningPipeline pipeline(std::make_shared<MockTranscriber>(said), nullptr, nullptr, reference, std::nullopt);
  Uuid sourceID = Uuid::random();
  Recorder recorder;
  Project project = mineThenIdentify(pipeline, speechVideo(), package, sourceID, recorder);

  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recording.speakerIdentificationState, SpeakerState::identified);
  ASSERT_TRUE(recording.transcript);
  // Speakers named by a reference have ids of the form "<sourceID>/ref_...", which keeps them
  // apart from diarized ones such as "<sourceID>/S1".
  const std::string prefix = sourceID.text() + "/ref_";
  for (const auto& segment : recording.transcript->segments()) {
    ASSERT_TRUE(segment.speakerId) << segment.text;
    EXPECT_EQ(segment.speakerId->rfind(prefix, 0), 0u) << *segment.speakerId;
  }
  EXPECT_EQ(project.speakers.size(), 2u);
  ASSERT_EQ(project.people.size(), 2u);
  for (const auto& person : project.people) {
    ASSERT_TRUE(person.nameProvenance) << person.displayName;
    // The name was given by the reference transcript, and its provenance records it as asserted.
    EXPECT_EQ(person.nameProvenance->kind, NameProvenance::Kind::asserted);
  }
  EXPECT_EQ(DedavaProjectPackage::loadTranscript(package, sourceID), recording.transcript);
  // Matching against a reference sends no diarizing progress, so a listener must not wait for that
  // phase.
  EXPECT_TRUE(recorder.phasesOf(Phase::Kind::diarizing).empty());
}

TEST(SpeakerIdentification, TheLocalDiarizerIdentifiesTwoVoices) {
  ScratchFolder scratch("local-diarizer");
  fs::path package = scratch.path() / "session.dedavaproj";
  fs::create_directories(package);
  fs::path recording = twoVoiceRecording();
  // The length of the synthesized speech is not fixed, so it is measured. The rows are then laid
  // out from it: a recording of 20 s would give rows from 0 to 10 s and from 10 to 20 s.
  double seconds = MediaFile::inspect(recording).duration;
  ASSERT_GT(seconds, 6);
  // Half the duration is just an estimate of where the voices change. The checks below therefore
  // do not say which row gets which speaker.
  Transcript said({segment(0, 0, seconds / 2, "We built the new library next to the river."),
                   segment(1, seconds / 2, seconds, "I remember the opening day very well.")},
                  "en", "mock");
  // The second argument supplies the models when asked and ignores its stop token. The last one
  // gives the diarizer the scratch folder, which the pipeline below also uses for its working WAV.
  auto diarizer = std::make_shared<LocalDiarizer>(
      DiarizationTuning::production(), [](const std::stop_token&) { return LocalDiarizer::classicalModels(); },
      scratch.path());
  DedavaMiningPipeline pipeline(std::make_shared<MockTranscriber>(said), nullptr, diarizer, {}, std::nullopt,
                                scratch.path());
  Uuid sourceID = Uuid::random();
  Recorder recorder;
  Project project = mineThenIdentify(pipeline, recording, package, sourceID, recorder);

  const SourceAsset& identified = project.sourceAssets.front();
  // Prints the failure message if there is one, since a real diarizer can fail for reasons this
  // test does not script.
  EXPECT_EQ(identified.speakerIdentificationState, SpeakerState::identified) << identified.failureMessage.value_or("");
  ASSERT_FALSE(project.speakers.empty());
  for (const auto& speaker : project.speakers) EXPECT_EQ(speaker.id.rfind(sourceID.text() + "/", 0), 0u) << speaker.id;
  ASSERT_TRUE(identified.transcript);
  for (const auto& segment : identified.transcript->segments()) {
    // A row may be left without a speaker, so just the labels that exist are checked for the
    // recording's prefix.
    if (segment.speakerId) EXPECT_EQ(segment.speakerId->rfind(sourceID.text() + "/", 0), 0u);
  }
  EXPECT_EQ(recorder.phases().back(), Phase::done());
  // The pipeline was given this same folder for its working audio, so a WAV left behind would show
  // up here.
  EXPECT_TRUE(filesStartingWith(scratch.path(), SourceAudio::artifactNamePrefix).empty());
}

}  // namespace
}  // namespace dedava
