// The transcription stage on generated recordings with the mock transcriber:
// the sidecar, the timeline, the cache entry and its full digest, reuse on a
// second run, and every way a run ends.
#include "foundation/json_codec.h"
#include "pipeline/tests/pipeline_fixture.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace dedava::testing;
namespace fs = std::filesystem;

// Three labelled segments over the first 30 s, stamped with the mock's identity.
Transcript spokenTranscript() {
  // The rows carry the labels S1, S2, S1 so that the first test can show the pipeline drops them:
  // it asserts that no saved segment has a speakerId, which unlabelled rows would satisfy
  // trivially. The digest passed last is the one cacheEntry() uses as a folder name.
  return Transcript({segment(0, 0, 10, "The bridge opened in the spring.", "S1"),
                     segment(1, 10, 20, "The first cars crossed it before noon.", "S2"),
                     segment(2, 20, 30, "Nobody expected the crowd.", "S1")},
                    "en", "mock", mockDigest());
}

// Gives the tests a digest computed outside the code under test. The tool prints 64 hex digits,
// then the file name, so the first 64 characters are the digest. A failed run with empty output
// yields an empty string, because substr(0, 64) accepts an empty source, and the caller's
// comparison then fails as well.
std::string sha256sum(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "sha256sum";
  spec.arguments = {file.string()};
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "sha256sum is needed (Debian package coreutils)";
  return result.standardOutput.substr(0, 64);
}

// Holds what one package needs across several runs. Members are initialised in declaration order,
// and both package and cache are built from scratch.path(), so scratch has to stay first.
struct Session {
  ScratchFolder scratch{"pipeline"};
  fs::path package = scratch.path() / "session.dedavaproj";
  Uuid sourceID = Uuid::random();
  std::shared_ptr<TranscriptCache> cache = std::make_shared<TranscriptCache>(scratch.path() / "transcripts");

  // Creates the package folder but nothing inside it, so a sidecar found later was written by a
  // run.
  Session() { fs::create_directories(package); }
  DedavaMiningPipeline::PackageContext context() const { return {package, sourceID}; }
  fs::path sidecar() const { return DedavaProjectPackage::transcriptURL(package, sourceID); }
  // Spells out the cache layout by hand: root, then the generation digest, then the recording's
  // quick hash plus ".json". A changed layout breaks the test that reads an entry. The test that
  // expects no entry depends on this path as well, so keep it in step with the cache.
  fs::path cacheEntry(const std::string& hash) const {
    return cache->rootURL() / mockDigest() / (hash + ".json");
  }
};

DedavaMiningPipeline pipelineWith(Transcript transcript, std::shared_ptr<TranscriptCache> cache,
                                  std::exception_ptr failure = nullptr) {
  // A non-null failure makes the mock end with that exception instead of the transcript. The
  // nullptr and the empty list are the diarizer and the reference lines, so these pipelines
  // identify no speakers. A null cache is allowed and turns caching off.
  return DedavaMiningPipeline(std::make_shared<MockTranscriber>(std::move(transcript), failure), std::move(cache),
                              nullptr, {}, std::nullopt);
}

TEST(MiningPipeline, TranscribesIntoThePackageAndReusesTheSidecarNextTime) {
  Session session;
  fs::path video = speechVideo();
  auto pipeline = pipelineWith(spokenTranscript(), session.cache);

  // The same pipeline, package and sourceID serve both runs of this test. The second can therefore
  // find the sidecar that the first one left, and each run gets its own recorder so their reports
  // stay apart.
  Recorder first;
  Project project = pipeline.mine(video, session.context(), {}, first.progress(), first.projectUpdate());
  ASSERT_EQ(project.sourceAssets.size(), 1u);
  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recording.analysisState, State::transcribed);
  EXPECT_EQ(recording.speakerIdentificationState, SpeakerState::notStarted);
  EXPECT_FALSE(project.failureMessage);
  EXPECT_TRUE(recording.transcriptDecodedThisRun);
  // The returned recording takes the project's id, while the sidecar and the timeline use
  // session.sourceID. A caller that wants the saved files has to keep its own sourceID.
  EXPECT_EQ(recording.id, project.id);
  EXPECT_EQ(recording.displayName, "pipeline-speech-40s.mp4");
  EXPECT_NEAR(recording.duration, 40, 0.2);

  auto saved = DedavaProjectPackage::loadTranscript(session.package, session.sourceID);
  ASSERT_TRUE(saved);
  // The file must equal the transcript in memory, so the dropped labels checked below are missing
  // from both.
  EXPECT_EQ(*saved, *recording.transcript);
  EXPECT_FALSE(saved->segments().empty());
  for (const auto& segment : saved->segments()) EXPECT_FALSE(segment.speakerId) << segment.text;

  auto phases = first.phases();
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), Phase::inspecting());
  EXPECT_EQ(phases.back(), Phase::done());
  EXPECT_EQ(first.phasesOf(Phase::Kind::loadingModel).size(), 1u);
  // Transcribing reports progress in steps, so the exact count is left open. The reused run
  // further down differs: it gives exactly one report, at 1.0.
  EXPECT_GE(first.phasesOf(Phase::Kind::transcribing).size(), 5u);
  ASSERT_EQ(first.updates().size(), 1u);
  EXPECT_EQ(first.updates().front(), project);

  // Kept in a named vector because stageRecord() returns pointers into it. The checks below pin
  // the tree: media.prepare and media.transcribe hang under media.mine, and speech.recognizer
  // hangs under media.transcribe.
  auto records = timelineRecords(session.package);
  const auto* mine = stageRecord(records, "media.mine");
  const auto* prepare = stageRecord(records, "media.prepare");
  const auto* transcribe = stageRecord(records, "media.transcribe");
  const auto* recognizer = stageRecord(records, "speech.recognizer");
  // Stops the test before the null pointer of an absent stage would be dereferenced.
  ASSERT_TRUE(mine && prepare && transcribe && recognizer);
  EXPECT_EQ(mine->sourceID, session.sourceID);
  EXPECT_EQ(prepare->parentID, mine->id);
  EXPECT_EQ(transcribe->parentID, mine->id);
  EXPECT_EQ(recognizer->parentID, transcribe->id);
  for (const auto* record : {mine, prepare, transcribe, recognizer}) {
    EXPECT_EQ(record->termination, ProcessingTimeline::Termination::returned) << record->stage;
  }
  EXPECT_FALSE(stageRecord(records, "media.reuse-transcript"));

  // The cache holds the file's full digest under its quick hash.
  std::string fullDigest = sha256sum(video);
  // Two different values are in play: contentDigest is the full SHA-256 of the file, and
  // contentHash is the quick hash that names the cache entry. The entry repeats the full digest as
  // sourceDigest.
  EXPECT_EQ(recording.contentDigest, fullDigest);
  ASSERT_TRUE(recording.contentHash);
  Json entry = parseJson(DurableFile::read(session.cacheEntry(*recording.contentHash), dedava::testing::anyTestFile()));
  EXPECT_EQ(entry.at("sourceDigest").get<std::string>(), fullDigest);

  Recorder second;
  Project again = pipeline.mine(video, session.context(), {}, second.progress(), second.projectUpdate());
  EXPECT_EQ(again.sourceAssets.front().analysisState, State::transcribed);
  // The transcript is equal to the first run's, and this flag is what tells a caller that it was
  // read back rather than decoded.
  EXPECT_FALSE(again.sourceAssets.front().transcriptDecodedThisRun);
  EXPECT_EQ(again.sourceAssets.front().transcript, recording.transcript);
  EXPECT_EQ(second.phasesOf(Phase::Kind::transcribing), std::vector<Phase>{Phase::transcribing(1.0)});
  EXPECT_TRUE(second.phasesOf(Phase::Kind::warning).empty());
  EXPECT_TRUE(second.phasesOf(Phase::Kind::loadingModel).empty());
  EXPECT_EQ(second.phases().back(), Phase::done());

  // Assigning to records invalidates mine, prepare, transcribe and recognizer from above, so the
  // code below looks everything up again. The folder now holds the records of both runs.
  records = timelineRecords(session.package);
  std::vector<const ProcessingTimeline::Record*> mines;
  for (const auto& record : records) {
    if (record.stage == "media.mine") mines.push_back(&record);
  }
  const auto* reuse = stageRecord(records, "media.reuse-transcript");
  ASSERT_TRUE(reuse);
  ASSERT_EQ(mines.size(), 2u);
  // A directory listing has no fixed order, so mines[0] may belong to either run. The test
  // therefore accepts either one as the parent.
  EXPECT_TRUE(reuse->parentID == mines[0]->id || reuse->parentID == mines[1]->id);
}

TEST(MiningPipeline, AnEmptyFailedDecodeIsSavedButNeverCached) {
  Session session;
  fs::path video = speechVideo();
  // One unread range from 0 to 12.5 s with no measured peak counts as refused speech. The outcome
  // table further down gives a range with peak 0.0, which counts as silence and ends as noSpeech
  // instead.
  auto pipeline = pipelineWith(emptyTranscript({unreadRange(0, 12.5, std::nullopt)}, mockDigest()), session.cache);

  Recorder recorder;
  Project project = pipeline.mine(video, session.context(), {}, recorder.progress(), recorder.projectUpdate());
  const SourceAsset& recording = project.sourceAssets.front();
  // The numbers come from the range above: one window, 12.5 - 0 = 12.5 s, and the criterion text
  // that unreadRange() fills in.
  const std::string expected =
      "Transcription produced no words for pipeline-speech-40s.mp4: the recognizer refused 1 decoded window covering "
      "12.5s (nemotron.repetition). That is a failed decode, not silence — the words are very probably there. Retry "
      "to transcribe it again.";
  EXPECT_EQ(recording.analysisState, State::failed);
  EXPECT_EQ(recording.failedProcessingPhase, SourceProcessingPhase::transcribe);
  EXPECT_EQ(recording.failureMessage, expected);
  EXPECT_EQ(project.failureMessage, expected);
  EXPECT_EQ(recorder.phases().back(), Phase::failed(expected));
  // Although the run failed, its result is still delivered and the sidecar is written. The full
  // digest is taken too, yet no cache entry follows.
  EXPECT_EQ(recorder.updates().size(), 1u);
  EXPECT_TRUE(recorder.logged("ERROR: " + expected));
  EXPECT_TRUE(fs::exists(session.sidecar()));
  EXPECT_EQ(recording.contentDigest, sha256sum(video));
  EXPECT_FALSE(fs::exists(session.cacheEntry(*recording.contentHash)));

  // Saved, but not reused: the next run transcribes again.
  Recorder second;
  pipeline.mine(video, session.context(), {}, second.progress(), second.projectUpdate());
  // A model load shows that the sidecar was passed over. The absence of a warning shows that this
  // happens quietly.
  EXPECT_EQ(second.phasesOf(Phase::Kind::loadingModel).size(), 1u);
  EXPECT_TRUE(second.phasesOf(Phase::Kind::warning).empty());
}

TEST(MiningPipeline, RecordingsThatCannotBeInspectedEndUnreadable) {
  Session session;
  struct Case {
    std::string name;
    std::string bytes;
  };
  // An empty file and 64 KiB of noise both fail at inspection. The noise comes from a generator
  // with a fixed seed, so the bytes are the same on each run.
  for (const Case& c : {Case{"empty.mp4", ""}, Case{"noise.mp4", noiseBytes(64 * 1024)}}) {
    fs::path file = session.scratch.write(c.name, c.bytes);
    auto pipeline = pipelineWith(spokenTranscript(), session.cache);
    Recorder recorder;
    Project project = pipeline.mine(file, session.context(), {}, recorder.progress(), recorder.projectUpdate());
    ASSERT_EQ(project.sourceAssets.size(), 1u) << c.name;
    EXPECT_EQ(project.sourceAssets.front().analysisState, State::unreadable) << c.name;
    // An unreadable recording names no failed phase, unlike a failed transcription, which names
    // transcribe.
    EXPECT_FALSE(project.sourceAssets.front().failedProcessingPhase) << c.name;
    auto phases = recorder.phases();
    ASSERT_EQ(phases.size(), 2u) << c.name;
    EXPECT_EQ(phases.front(), Phase::inspecting());
    ASSERT_EQ(phases.back().kind(), Phase::Kind::failed) << c.name;
    // rfind with position 0 is a prefix test. The wording after the prefix comes from the probe,
    // so the next check asks just that some text follows.
    EXPECT_EQ(phases.back().text()->rfind("Inspect failed: ", 0), 0u) << describe(phases.back());
    EXPECT_GT(phases.back().text()->size(), std::string("Inspect failed: ").size());
    EXPECT_TRUE(recorder.updates().empty());
    EXPECT_FALSE(fs::exists(session.sidecar()));
  }
}

TEST(MiningPipeline, TranscriptionOutcomes) {
  struct Case {
    std::string name;
    // A function pointer, so the recording is requested when its case runs and not while the table
    // is built.
    fs::path (*recording)();
    Transcript transcript;
    std::exception_ptr failure;
    State state;
    SpeakerState speakers;
    std::optional<std::string> failureMessage;
    // Stands for two things that go together here: one project update was sent, and the sidecar
    // exists.
    bool updated;
  };
  // In the first case the mock also holds a spoken transcript, but the exception decides and the
  // result has no segments. In the third, the message is "Transcription failed: " followed by the
  // exception's own text.
  const std::vector<Case> cases = {
      {"no audio track", videoWithoutAudio, spokenTranscript(),
       std::make_exception_ptr(TranscriberError(TranscriberError::Kind::noAudioTrack)), State::noSpeech,
       SpeakerState::skipped, std::nullopt, true},
      {"digitally silent windows only", speechVideo, emptyTranscript({unreadRange(0, 4, 0.0f)}, mockDigest()),
       nullptr, State::noSpeech, SpeakerState::skipped, std::nullopt, true},
      {"transcriber error", speechVideo, spokenTranscript(),
       std::make_exception_ptr(std::runtime_error("The speech helper stopped answering.")), State::failed,
       SpeakerState::notStarted, "Transcription failed: The speech helper stopped answering.", false},
  };
  for (const Case& c : cases) {
    // Each case gets a new package and cache. The last two use the same video, and a shared
    // session could let one case reuse what another had saved.
    Session session;
    auto pipeline = pipelineWith(c.transcript, session.cache, c.failure);
    Recorder recorder;
    Project project =
        pipeline.mine(c.recording(), session.context(), {}, recorder.progress(), recorder.projectUpdate());
    const SourceAsset& recording = project.sourceAssets.front();
    EXPECT_EQ(recording.analysisState, c.state) << c.name;
    EXPECT_EQ(recording.speakerIdentificationState, c.speakers) << c.name;
    EXPECT_EQ(recording.failureMessage, c.failureMessage) << c.name;
    EXPECT_EQ(project.failureMessage, c.failureMessage) << c.name;
    EXPECT_EQ(recorder.updates().size(), c.updated ? 1u : 0u) << c.name;
    EXPECT_EQ(recorder.phases().back(), c.failureMessage ? Phase::failed(*c.failureMessage) : Phase::done()) << c.name;
    EXPECT_EQ(fs::exists(session.sidecar()), c.updated) << c.name;
    // No speech still yields a transcript, present but without segments, and no failed phase. That
    // keeps it apart from a failure.
    if (c.state == State::noSpeech) {
      EXPECT_TRUE(recording.transcript && recording.transcript->segments().empty()) << c.name;
      EXPECT_FALSE(recording.failedProcessingPhase) << c.name;
    } else {
      EXPECT_EQ(recording.failedProcessingPhase, SourceProcessingPhase::transcribe) << c.name;
    }
  }
}

TEST(MiningPipeline, ASidecarFolderBlockedByAFileFailsTheSave) {
  Session session;
  // Puts a regular file where the folder sources/<sourceID> belongs. A directory cannot be created
  // over a file, so transcription succeeds and the save after it fails.
  fs::create_directories(session.package / "sources");
  session.scratch.write("blocker", "not a folder");
  fs::rename(session.scratch.path() / "blocker", session.package / "sources" / session.sourceID.text());
  auto pipeline = pipelineWith(spokenTranscript(), session.cache);

  Recorder recorder;
  Project project = pipeline.mine(speechVideo(), session.context(), {}, recorder.progress(), recorder.projectUpdate());
  const SourceAsset& recording = project.sourceAssets.front();
  ASSERT_TRUE(recording.failureMessage);
  EXPECT_EQ(recording.failureMessage->rfind("Transcript save failed: ", 0), 0u) << *recording.failureMessage;
  EXPECT_GT(recording.failureMessage->size(), std::string("Transcript save failed: ").size());
  EXPECT_EQ(recording.analysisState, State::failed);
  EXPECT_EQ(recording.failedProcessingPhase, SourceProcessingPhase::transcribe);
  EXPECT_TRUE(recording.transcript);  // in memory only
  EXPECT_EQ(project.failureMessage, recording.failureMessage);
  // A transcript that could not be saved is not announced as a project update.
  EXPECT_TRUE(recorder.updates().empty());
  EXPECT_EQ(recorder.phases().back(), Phase::failed(*recording.failureMessage));
}

TEST(MiningPipeline, WithoutPackageOrCacheNothingIsWritten) {
  ScratchFolder scratch("pipeline");
  auto pipeline = pipelineWith(spokenTranscript(), nullptr);
  Recorder recorder;
  // With no package context there is nowhere for a sidecar, and the null last argument shows that
  // the update callback is optional.
  Project project = pipeline.mine(speechVideo(), std::nullopt, {}, recorder.progress(), nullptr);
  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recording.analysisState, State::transcribed);
  EXPECT_FALSE(recording.contentDigest);  // the full digest is only taken for the cache
  EXPECT_TRUE(recording.contentHash);
  EXPECT_EQ(recorder.phases().back(), Phase::done());
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(MiningPipeline, CancelledBeforeInspectionIsAnAbandonedRun) {
  Session session;
  auto pipeline = pipelineWith(spokenTranscript(), session.cache);
  std::stop_source stop;
  // The stop is requested before mine() starts, so the token is already stopped when the run first
  // looks at it.
  stop.request_stop();
  TaskContext task;
  task.stopToken = stop.get_token();
  Recorder recorder;
  Project project =
      pipeline.mine(speechVideo(), session.context(), {}, recorder.progress(), recorder.projectUpdate(), task);
  // An abandoned run also ends in a failed phase, with a fixed message. isAbandonedRun() is how a
  // caller tells it from a real failure.
  EXPECT_TRUE(DedavaMiningPipeline::isAbandonedRun(project));
  EXPECT_EQ(recorder.phases().back(), Phase::failed(std::string(DedavaMiningPipeline::abandonedRunMessage)));
  EXPECT_TRUE(recorder.updates().empty());
  EXPECT_FALSE(fs::exists(session.sidecar()));
}

}  // namespace
}  // namespace dedava
