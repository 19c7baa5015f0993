// Which saved work a run may reuse: sidecars of another identity, stale,
// damaged and newer sidecars, the transcript cache, the clamp of a reused
// transcript, and the saved transcript that speaker identification reads.
#include "foundation/json_codec.h"
#include "pipeline/tests/pipeline_fixture.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace dedava::testing;
namespace fs = std::filesystem;

// Builds a two-segment transcript whose words and speakers S1 and S2 differ from those of
// freshTranscript, so an equality check shows which one a run ended up with. Passing nullopt as
// the digest gives a transcript with no recorded identity.
Transcript stamped(std::optional<std::string> digest, double end = 30) {
  return Transcript({segment(0, 0, 12, "Saved words from an earlier run.", "S1"),
                     segment(1, 12, end, "More saved words.", "S2")},
                    "en", "saved", std::move(digest));
}

// What the mock transcriber says when it runs (long enough that it is
// neither repeated nor cut on the 40 s recording).
Transcript freshTranscript() {
  // Carries the mock's digest and no speakers. The tests compare whole transcripts, so a run that
  // altered a segment or the digest on the way to the package would fail them.
  return Transcript({segment(0, 0, 20, "Freshly transcribed words."), segment(1, 20, 38, "And a few more.")}, "en",
                    "mock", mockDigest());
}

// One project folder with one source, alone in its own scratch folder. The scratch member must
// stay declared before url, because url is initialised from its path. Two Package objects have
// different folders and source IDs, so nothing saved in one is found through the other.
struct Package {
  ScratchFolder scratch{"reuse"};
  fs::path url = scratch.path() / "session.dedavaproj";
  Uuid sourceID = Uuid::random();
  Package() { fs::create_directories(url); }
  // The source ID in the context is what makes the pipeline look for a sidecar at all; without one
  // it goes straight to the cache.
  DedavaMiningPipeline::PackageContext context() const { return {url, sourceID}; }
  fs::path sidecar() const { return DedavaProjectPackage::transcriptURL(url, sourceID); }
  // Writes raw bytes instead of going through saveTranscript, so a test can plant text that is not
  // a transcript. The parent folder is made first because the constructor creates only the package
  // folder.
  void writeSidecar(const std::string& bytes) const {
    fs::create_directories(sidecar().parent_path());
    DurableFile::write(bytes, sidecar());
  }
};

// With no cache, the default, a refused sidecar leaves the mock transcriber as the remaining
// source of words.
DedavaMiningPipeline mockPipeline(std::shared_ptr<TranscriptCache> cache = nullptr,
                                  std::vector<SpeakerTranscriptAligner::ReferenceLine> reference = {}) {
  return DedavaMiningPipeline(std::make_shared<MockTranscriber>(freshTranscript()), std::move(cache), nullptr,
                              std::move(reference), std::nullopt);
}

// The digest stays the current one, so the schema version alone decides the outcome: the tests
// expect 10 to be refused as stale and 12 as newer than the app.
std::string sidecarWithSchemaVersion(int version) {
  Json json = stamped(mockDigest()).toJson();
  json["schemaVersion"] = version;
  return DedavaProjectPackage::encode(json);
}

// Each case plants a sidecar that decodes or is recognised but may not be reused. As the pipeline
// has no cache, each run must warn, transcribe and replace the sidecar.
TEST(TranscriptReuse, RefusedSidecarsWarnOnceAndAreTranscribedAgain) {
  auto pipeline = mockPipeline();
  const std::string current = pipeline.currentGenerationDigest();
  // Differs from the current digest, so the sidecar loads normally and is refused only when the
  // two identities are compared.
  const std::string other(64, 'a');
  struct Case {
    std::string name;
    std::string bytes;
    std::string notice;
  };
  // The first two notices are put together from the recorded and current digests; the stale one is
  // the exception's own text, passed on unchanged.
  const std::vector<Case> cases = {
      {"another identity", DedavaProjectPackage::encode(stamped(other).toJson()),
       "Saved transcript was refused: recorded generation digest " + other + "; current generation digest " +
           current + ". A current cached transcript or re-transcription is required."},
      {"unstamped", DedavaProjectPackage::encode(stamped(std::nullopt).toJson()),
       "Saved transcript was refused: no recorded identity; current generation digest " + current +
           ". A current cached transcript or re-transcription is required."},
      {"stale", sidecarWithSchemaVersion(10), std::string(TranscriptStaleSchemaError::message)},
  };
  for (const Case& c : cases) {
    // A new package for each case, since the run saves a current sidecar that the next case would
    // otherwise share a folder with.
    Package package;
    package.writeSidecar(c.bytes);
    Recorder recorder;
    Project project = pipeline.mine(speechVideo(), package.context(), {}, recorder.progress(), nullptr);
    // Comparing the whole list, not just looking for the notice, also catches a second warning.
    EXPECT_EQ(recorder.phasesOf(Phase::Kind::warning), std::vector<Phase>{Phase::warning(c.notice)}) << c.name;
    EXPECT_EQ(project.sourceAssets.front().analysisState, State::transcribed) << c.name;
    EXPECT_TRUE(project.sourceAssets.front().transcriptDecodedThisRun) << c.name;
    EXPECT_EQ(DedavaProjectPackage::loadTranscript(package.url, package.sourceID), freshTranscript()) << c.name;
  }
}

// Loads the damaged file directly first, to learn the error text that the warning must repeat.
// That load has to leave the file where it is, or the run would have nothing to move aside.
TEST(TranscriptReuse, ADamagedSidecarIsMovedAsideAndNamed) {
  Package package;
  package.writeSidecar("{ this is not a transcript");
  std::string loadError;
  try {
    DedavaProjectPackage::loadTranscript(package.url, package.sourceID);
  } catch (const TranscriptLoadError& error) {
    loadError = error.what();
  }
  // Empty text would mean the load did not throw, and the warning expected below would be built
  // from nothing.
  ASSERT_FALSE(loadError.empty());

  Recorder recorder;
  Project project = mockPipeline().mine(speechVideo(), package.context(), {}, recorder.progress(), nullptr);
  // Searched by prefix because the rest of the name holds the time of the move.
  auto moved = filesStartingWith(package.sidecar().parent_path(), "transcript.corrupt-");
  ASSERT_EQ(moved.size(), 1u);
  std::string name = moved.front().filename().string();
  // The time varies, so only the length is compared: 19 characters of prefix, 16 of timestamp and
  // 5 of extension make 40.
  EXPECT_EQ(name.size(), std::string("transcript.corrupt-20250301T093000Z.json").size()) << name;
  EXPECT_EQ(testing::fileContents(moved.front()), "{ this is not a transcript");
  EXPECT_EQ(recorder.phasesOf(Phase::Kind::warning),
            std::vector<Phase>{Phase::warning(loadError + " — the damaged file was kept as " + name +
                                              " and this source is transcribed again.")});
  EXPECT_EQ(project.sourceAssets.front().analysisState, State::transcribed);
  EXPECT_EQ(DedavaProjectPackage::loadTranscript(package.url, package.sourceID), freshTranscript());
}

// A newer sidecar is neither moved nor replaced. The load error fails the source, so a build that
// understands the file can still open it.
TEST(TranscriptReuse, ASidecarOfANewerBuildFailsTheLoadAndStays) {
  Package package;
  std::string bytes = sidecarWithSchemaVersion(12);
  package.writeSidecar(bytes);
  Recorder recorder;
  Project project = mockPipeline().mine(speechVideo(), package.context(), {}, recorder.progress(), nullptr);
  const SourceAsset& recording = project.sourceAssets.front();
  ASSERT_TRUE(recording.failureMessage);
  // Calling rfind with position 0 can match only at the start, so this is a prefix test. The text
  // after the prefix is left out of the comparison.
  EXPECT_EQ(recording.failureMessage->rfind("Transcript load failed: Saved transcript at ", 0), 0u)
      << *recording.failureMessage;
  EXPECT_NE(recording.failureMessage->find("is newer than this app supports"), std::string::npos);
  EXPECT_EQ(recording.analysisState, State::failed);
  EXPECT_EQ(recording.failedProcessingPhase, SourceProcessingPhase::transcribe);
  // The failure must be the last phase reported, with the same text that the asset keeps.
  EXPECT_EQ(recorder.phases().back(), Phase::failed(*recording.failureMessage));
  EXPECT_EQ(testing::fileContents(package.sidecar()), bytes);
  EXPECT_TRUE(filesStartingWith(package.sidecar().parent_path(), "transcript.corrupt-").empty());
}

// The recording lasts 60 s and the saved segments are 0–30 and 30–63. The second starts before the
// end, so it is shortened to 60 and not dropped: 0 dropped, 1 clamped, largest claimed end 63.
TEST(TranscriptReuse, AReusedTranscriptIsClampedToTheMediaEnd) {
  Package package;
  DedavaProjectPackage::saveTranscript(
      Transcript({segment(0, 0, 30, "Opening words.", "S1"), segment(1, 30, 63, "Words past the end.", "S2")}, "en",
                 "saved", mockDigest()),
      package.url, package.sourceID);
  Recorder recorder;
  Project project = mockPipeline().mine(toneMinute(), package.context(), {}, recorder.progress(), nullptr);
  const SourceAsset& recording = project.sourceAssets.front();
  EXPECT_EQ(recorder.phasesOf(Phase::Kind::warning),
            std::vector<Phase>{Phase::warning("Transcript overran the media end (claimed 63.00s vs 60.00s): dropped "
                                              "0 segment(s) past the end, end-clamped 1.")});
  // A single report of 1.0 is what the reuse branch of runTranscription sends. Together with
  // transcriptDecodedThisRun being false below, it shows that the saved words were used.
  EXPECT_EQ(recorder.phasesOf(Phase::Kind::transcribing), std::vector<Phase>{Phase::transcribing(1.0)});
  ASSERT_TRUE(recording.transcriptDurationClamp);
  EXPECT_DOUBLE_EQ(recording.transcriptDurationClamp->mediaDuration, 60);
  EXPECT_DOUBLE_EQ(recording.transcriptDurationClamp->maxClaimedEnd, 63);
  EXPECT_EQ(recording.transcriptDurationClamp->droppedSegments, 0);
  EXPECT_EQ(recording.transcriptDurationClamp->clampedSegments, 1);
  EXPECT_FALSE(recording.transcriptDecodedThisRun);
  auto saved = DedavaProjectPackage::loadTranscript(package.url, package.sourceID);
  ASSERT_TRUE(saved);
  // The clamped version is written back, so the sidecar no longer claims 63 s. Its last segment
  // was saved with speaker S2 and is expected to come back without one.
  EXPECT_DOUBLE_EQ(saved->segments().back().end, 60);
  EXPECT_FALSE(saved->segments().back().speakerId);
}

// Refusing the sidecar does not end the search: the lookup goes on to the cache, and the
// transcriber is not needed.
TEST(TranscriptReuse, TheCacheServesARecordingWhoseSidecarWasRefused) {
  Package package;
  auto cache = std::make_shared<TranscriptCache>(package.scratch.path() / "transcripts");
  auto pipeline = mockPipeline(cache);
  fs::path video = speechVideo();
  // A first run in another package fills the cache.
  Package elsewhere;
  // The other package has its own folder and source ID, so the cache is the only link between the
  // two runs.
  pipeline.mine(video, elsewhere.context(), {}, nullptr, nullptr);

  package.writeSidecar(DedavaProjectPackage::encode(stamped(std::nullopt).toJson()));
  Recorder recorder;
  Project project = pipeline.mine(video, package.context(), {}, recorder.progress(), nullptr);
  // The warning about the refused sidecar is still given, even though the cache then supplies a
  // transcript.
  EXPECT_EQ(recorder.phasesOf(Phase::Kind::warning).size(), 1u);
  EXPECT_EQ(recorder.phasesOf(Phase::Kind::transcribing), std::vector<Phase>{Phase::transcribing(1.0)});
  EXPECT_FALSE(project.sourceAssets.front().transcriptDecodedThisRun);
  EXPECT_TRUE(project.sourceAssets.front().contentDigest);
}

// ---- the saved transcript of speaker identification --------------------------------

SourceAsset storedAsset(const Package& package, std::optional<Transcript> transcript = std::nullopt) {
  SourceAsset asset;
  // The ID must match the package's, because the sidecar is looked up by asset ID.
  asset.id = package.sourceID;
  asset.url = speechVideo();
  asset.displayName = "talk.mp4";
  asset.transcript = std::move(transcript);
  return asset;
}

// Runs savedTranscript through its sources and failures. A case with no failedPhase must return
// two segments; the others must throw with that phase and a message that begins as given.
TEST(TranscriptReuse, SavedTranscriptForSpeakerIdentification) {
  auto pipeline = mockPipeline();
  struct Case {
    std::string name;
    std::optional<std::string> sidecarBytes;
    bool inMemory;
    std::optional<SourceProcessingPhase> failedPhase;
    std::string messageStart;
  };
  // Identification accepts a sidecar with a foreign digest, which mine would refuse. Having
  // nothing saved is the one failure charged to identifySpeakers; broken sidecars are charged to
  // transcribe.
  const std::vector<Case> cases = {
      {"in memory", std::nullopt, true, std::nullopt, ""},
      {"sidecar of any identity", DedavaProjectPackage::encode(stamped(std::string(64, 'b')).toJson()), false,
       std::nullopt, ""},
      {"stale sidecar", sidecarWithSchemaVersion(10), false, SourceProcessingPhase::transcribe,
       std::string(TranscriptStaleSchemaError::message)},
      {"newer sidecar", sidecarWithSchemaVersion(12), false, SourceProcessingPhase::transcribe,
       "Transcript load failed: Saved transcript at "},
      {"damaged sidecar", "[1, 2", false, SourceProcessingPhase::transcribe,
       "Transcript load failed: the saved transcript could not be read (Saved transcript at "},
      {"nothing saved", std::nullopt, false, SourceProcessingPhase::identifySpeakers,
       "Diarization failed: saved transcript is missing."},
  };
  for (const Case& c : cases) {
    Package package;
    if (c.sidecarBytes) package.writeSidecar(*c.sidecarBytes);
    SourceAsset asset = storedAsset(package, c.inMemory ? std::optional(stamped(mockDigest())) : std::nullopt);
    // Not handed to savedTranscript, but created before it because the damaged case asks the
    // recorder for a logged line.
    Recorder recorder;
    try {
      Transcript saved = pipeline.savedTranscript(asset, asset.url, package.url);
      // Reached only when the call returned, so a case that should have thrown is reported here.
      EXPECT_FALSE(c.failedPhase) << c.name;
      EXPECT_EQ(saved.segments().size(), 2u) << c.name;
    } catch (const DedavaMiningPipeline::SavedTranscriptFailure& failure) {
      EXPECT_EQ(failure.phase(), c.failedPhase) << c.name;
      EXPECT_EQ(failure.message().rfind(c.messageStart, 0), 0u) << c.name << ": " << failure.message();
      if (c.name == "damaged sidecar") {
        EXPECT_TRUE(recorder.logged("ERROR: DedavaMiningPipeline.savedTranscript: failed to load transcript sidecar "
                                    "for " + package.sourceID.text() + ": "));
        // Unlike mine, this path leaves the damaged file in place.
        EXPECT_TRUE(fs::exists(package.sidecar()));
        EXPECT_NE(failure.message().find("). Retry to transcribe this recording again."), std::string::npos);
      }
    }
  }
}

TEST(TranscriptReuse, SavedTranscriptFromTheCacheIsWrittenBack) {
  Package package;
  auto cache = std::make_shared<TranscriptCache>(package.scratch.path() / "transcripts");
  auto pipeline = mockPipeline(cache);
  // Mined without a package, so the transcript is kept in the cache and no sidecar is written.
  Project mined = pipeline.mine(speechVideo(), std::nullopt, {}, nullptr, nullptr);
  SourceAsset asset = storedAsset(package);
  // Without the content hash the cache is not consulted, and the call would end with the
  // missing-transcript failure.
  asset.contentHash = mined.sourceAssets.front().contentHash;

  // With no package URL the cached transcript is returned and nothing is written; the next call,
  // with a URL, also saves the sidecar.
  EXPECT_EQ(pipeline.savedTranscript(asset, asset.url, std::nullopt), freshTranscript());
  EXPECT_FALSE(fs::exists(package.sidecar()));
  EXPECT_EQ(pipeline.savedTranscript(asset, asset.url, package.url), freshTranscript());
  EXPECT_EQ(DedavaProjectPackage::loadTranscript(package.url, package.sourceID), freshTranscript());

  // A backfill that cannot be written.
  Package blocked;
  fs::create_directories(blocked.url / "sources");
  blocked.scratch.write("blocker", "x");
  // Puts a plain file where the source's folder would have to be, so the save cannot create it.
  // The name uses package.sourceID because the asset was built from that package, not from
  // blocked.
  fs::rename(blocked.scratch.path() / "blocker", blocked.url / "sources" / package.sourceID.text());
  Recorder recorder;
  try {
    pipeline.savedTranscript(asset, asset.url, blocked.url);
    ADD_FAILURE() << "the backfill was expected to fail";
  } catch (const DedavaMiningPipeline::SavedTranscriptFailure& failure) {
    EXPECT_EQ(failure.phase(), SourceProcessingPhase::transcribe);
    EXPECT_EQ(failure.message().rfind("Transcript save failed: the transcript was recovered from the cache but could "
                                      "not be written into this project (",
                                      0),
              0u)
        << failure.message();
    EXPECT_TRUE(recorder.logged("DedavaMiningPipeline.savedTranscript: failed to backfill transcript sidecar for "));
  }
}

}  // namespace
}  // namespace dedava
