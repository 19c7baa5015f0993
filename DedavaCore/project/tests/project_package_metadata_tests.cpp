// The metadata-only read: sidecars are probed for their schema stamp and
// loaded only where the speaker state needs them.
#include "project/project_package.h"
#include "project_package_fixture.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Analysis = SourceAsset::AnalysisState;
using Speakers = SourceAsset::SpeakerIdentificationState;

// The probe's error for schema version 12. The two reads put different prefixes in front of it, so
// it is kept apart from them.
const std::string newerSidecarText =
    "TranscriptCache: file schema version 12 is newer than this app supports (up to 11). Update the app to open it.";

class MetadataReadTest : public ProjectPackageTest {
 protected:
  // Finds the file through the asset's id, so the index refers to the project passed in, not to
  // any order on disk.
  fs::path sidecar(const Project& project, std::size_t index) const {
    return DedavaProjectPackage::transcriptURL(package_, project.sourceAssets[index].id);
  }
  // The recording as a metadata-only read should return it untouched.
  static SourceAsset withoutTranscript(SourceAsset asset) {
    // The asset was passed by value, so the test's own project keeps its transcript.
    asset.transcript.reset();
    return asset;
  }
};

TEST_F(MetadataReadTest, ReadsNoTranscriptAndKeepsSettledStates) {
  Project project = threeRecordings();
  // Changed before the write, so the saved project holds a state that disagrees with its roster,
  // which still lists a speaker for this recording.
  project.sourceAssets[2].speakerIdentificationState = Speakers::notStarted;
  DedavaProjectPackage::write(project, package_, true);

  Project read = DedavaProjectPackage::readMetadataOnly(package_);
  ASSERT_EQ(read.sourceAssets.size(), 3u);
  // Compares whole assets, so a change to any compared field other than the transcript would show
  // up, not just a changed state.
  EXPECT_EQ(read.sourceAssets[0], withoutTranscript(project.sourceAssets[0]));
  EXPECT_EQ(read.sourceAssets[1], withoutTranscript(project.sourceAssets[1]));
  // Not started, but the roster names its transcript's speaker: loaded to see that.
  EXPECT_EQ(read.sourceAssets[2].speakerIdentificationState, Speakers::identified);
  // The transcript was loaded to settle the speaker state but is not handed back, so the result is
  // free of transcripts even where one was read.
  EXPECT_FALSE(read.sourceAssets[2].transcript);
}

TEST_F(MetadataReadTest, AStaleSidecarFailsOnlyItsRecording) {
  Project project = threeRecordings();
  // Both recordings get a clamp record: the failed one must lose it, while the intact one must
  // keep it, which the whole-asset comparison below confirms.
  project.sourceAssets[0].transcriptDurationClamp = Transcript::MediaDurationClampRecord{60, 1, 0, 61};
  project.sourceAssets[1].transcriptDurationClamp = Transcript::MediaDurationClampRecord{61, 0, 1, 62};
  DedavaProjectPackage::write(project, package_, true);
  // Version 10 is one below the current 11. The sidecar is replaced after the write, since the
  // write would otherwise put a current one in its place.
  writeText(sidecar(project, 0), R"({"schemaVersion": 10, "segments": []})");

  Project read = DedavaProjectPackage::readMetadataOnly(package_);
  const auto& stale = read.sourceAssets[0];
  EXPECT_EQ(stale.analysisState, Analysis::failed);
  // The failure is pinned to the transcribe phase, and the speaker state fails along with it,
  // because speaker labels live in the transcript that can't be used.
  EXPECT_EQ(stale.failedProcessingPhase, SourceProcessingPhase::transcribe);
  EXPECT_EQ(stale.failureMessage, std::string(TranscriptStaleSchemaError::message));
  EXPECT_EQ(stale.speakerIdentificationState, Speakers::failed);
  EXPECT_FALSE(stale.transcriptDurationClamp);
  EXPECT_TRUE(stale.requiresRetranscriptionForSpeechVerification());
  EXPECT_EQ(read.sourceAssets[1], withoutTranscript(project.sourceAssets[1]));
  EXPECT_EQ(read.sourceAssets[2], withoutTranscript(project.sourceAssets[2]));
}

TEST_F(MetadataReadTest, ANewerSidecarIsReportedDifferentlyByTheTwoReads) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true);
  writeText(sidecar(project, 1), R"({"schemaVersion": 12, "segments": []})");

  Project metadata = DedavaProjectPackage::readMetadataOnly(package_);
  EXPECT_EQ(metadata.sourceAssets[1].analysisState, Analysis::failed);
  // The metadata read reports the probe's error directly behind one prefix. The full read below
  // wraps the same error once more, in a load error that names the sidecar's path.
  EXPECT_EQ(metadata.sourceAssets[1].failureMessage, "Saved transcript could not be read: " + newerSidecarText);

  Project full = DedavaProjectPackage::read(package_);
  EXPECT_EQ(full.sourceAssets[1].failureMessage, "Saved transcript could not be read: Saved transcript at " +
                                                     sidecar(project, 1).string() +
                                                     " could not be decoded: " + newerSidecarText);
  EXPECT_EQ(full.sourceAssets[1].speakerIdentificationState, Speakers::failed);
}

// A current stamp over a broken body passes the probe; the body is decoded
// only when the speaker state cannot be settled without it.
TEST_F(MetadataReadTest, ABrokenBodyIsDecodedOnlyWhereTheSpeakerStateNeedsIt) {
  Project project = threeRecordings();
  // Recording 1 now needs its transcript to settle the speaker state. Recording 0 stays identified
  // with a roster entry, so its sidecar is probed but not decoded.
  project.sourceAssets[1].speakerIdentificationState = Speakers::notStarted;
  DedavaProjectPackage::write(project, package_, true);
  const std::string broken = R"({"schemaVersion": 11, "segments": "not a list"})";
  writeText(sidecar(project, 0), broken);
  writeText(sidecar(project, 1), broken);

  Project metadata = DedavaProjectPackage::readMetadataOnly(package_);
  // Comes back as if nothing were wrong: the metadata read does not vouch for a body it had no
  // need to decode.
  EXPECT_EQ(metadata.sourceAssets[0], withoutTranscript(project.sourceAssets[0]));
  const auto& loaded = metadata.sourceAssets[1];
  EXPECT_EQ(loaded.analysisState, Analysis::failed);
  // Must stop the test when there is no message, since the next check dereferences it.
  ASSERT_TRUE(loaded.failureMessage);
  // rfind with position 0 matches only at the start, so this is a prefix test. The decoder's own
  // detail after the prefix is left open.
  EXPECT_EQ(loaded.failureMessage->rfind("Saved transcript could not be read: Saved transcript at " +
                                             sidecar(project, 1).string() + " could not be decoded: ",
                                         0),
            0u)
      << *loaded.failureMessage;

  // The full read decodes every sidecar, so recording 0 fails here too, although the metadata read
  // accepted it.
  Project full = DedavaProjectPackage::read(package_);
  EXPECT_EQ(full.sourceAssets[0].analysisState, Analysis::failed);
  EXPECT_EQ(full.sourceAssets[1].analysisState, Analysis::failed);
}

TEST_F(MetadataReadTest, UnreadableBytesAreLeftToTheFullRead) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, false);
  // create_directories would throw if a regular file already stood at this path, so the write
  // above must not have left one there.
  fs::create_directories(sidecar(project, 0));  // a folder where the file should be

  Project metadata = DedavaProjectPackage::readMetadataOnly(package_);
  // Failing to read the bytes is no verdict on the schema, so the metadata read leaves the
  // recording's state alone and the full read is the one that reports it.
  EXPECT_EQ(metadata.sourceAssets[0], withoutTranscript(project.sourceAssets[0]));
  Project full = DedavaProjectPackage::read(package_);
  EXPECT_EQ(full.sourceAssets[0].failureMessage, "Saved transcript could not be read: Saved transcript at " +
                                                     sidecar(project, 0).string() +
                                                     " could not be read: Is a directory.");
}

TEST_F(MetadataReadTest, TheProbeReadsOnlyTheStamp) {
  Project project = threeRecordings();
  const Uuid id = project.sourceAssets[0].id;
  fs::path file = DedavaProjectPackage::transcriptURL(package_, id);
  // The project is never written in this test, so the sidecar doesn't exist yet. A missing file
  // passes the probe.
  EXPECT_NO_THROW(DedavaProjectPackage::probeSidecarEnvelope(package_, id));  // no sidecar

  struct Case {
    std::string bytes;
    std::string expected;  // the error text, empty when the probe passes
  };
  const std::string unreadable = "Saved transcript at " + file.string() +
                                 " could not be decoded: its schemaVersion stamp is not readable, so the file is "
                                 "not a usable transcript envelope";
  // The first case has an invalid body but passes, as only the stamp counts. A missing stamp is
  // treated as stale, not as unreadable. A stamp of the wrong type, such as the string "11", or a
  // top level that isn't an object, is unreadable.
  const Case cases[] = {
      {R"({"schemaVersion": 11, "segments": 5})", ""},
      {R"({"schemaVersion": 10})", std::string(TranscriptStaleSchemaError::message)},
      {R"({"segments": []})", std::string(TranscriptStaleSchemaError::message)},
      {R"({"schemaVersion": 12})", newerSidecarText},
      {"not json at all", unreadable},
      {R"({"schemaVersion": "11"})", unreadable},
      {"[11]", unreadable},
  };
  for (const auto& c : cases) {
    writeText(file, c.bytes);
    try {
      DedavaProjectPackage::probeSidecarEnvelope(package_, id);
      // Reached only when nothing was thrown, so a case that expects an error fails here. The
      // reverse is caught too: an unexpected error's text won't equal the empty string.
      EXPECT_EQ(c.expected, "") << c.bytes;
    } catch (const TranscriptStaleSchemaError& error) {
      EXPECT_EQ(error.what(), c.expected) << c.bytes;
      // Two cases end up here. The bytes with "10" report version 10; those without a stamp report
      // version 1, the version assumed when none is given.
      EXPECT_EQ(error.foundSchemaVersion(), c.bytes.find("10") != std::string::npos ? 10 : 1);
    } catch (const SchemaVersionError& error) {
      EXPECT_EQ(error.what(), c.expected) << c.bytes;
    } catch (const TranscriptLoadError& error) {
      EXPECT_EQ(error.what(), c.expected) << c.bytes;
      // An unreadable stamp says nothing about which version wrote the file, so the error must not
      // claim that a newer app did.
      EXPECT_EQ(error.kind(), TranscriptLoadError::Kind::undecodable);
      EXPECT_FALSE(error.isFromNewerApp());
    }
  }
}

TEST_F(MetadataReadTest, WhenSpeakerReconciliationNeedsTheTranscript) {
  SourceAsset asset = recording("talk.mp4", MediaFile::Kind::video, 0);
  // Tied to the asset by its id, while the next speaker belongs to an unrelated one. Only the
  // first can confirm that this asset's speakers are known.
  Speaker own{"own", "Own", "S1", asset.id, std::nullopt, std::nullopt, std::nullopt};
  Speaker other{"other", "Other", "S2", Uuid::random(), std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    Analysis analysis;
    Speakers speakers;
    std::vector<Speaker> roster;
    bool needed;
  };
  // The transcript is needed only for a transcribed asset whose speaker state is still open.
  // Identified counts as settled if any roster entry belongs to the asset, wherever it stands in
  // the list; with {other} or an empty roster it is not. Not started and identifying stay open
  // even with a matching entry, while failed, skipped and no speakers detected need no transcript.
  const Case cases[] = {
      {Analysis::inspected, Speakers::notStarted, {}, false},
      {Analysis::noSpeech, Speakers::identified, {}, false},
      {Analysis::transcribed, Speakers::noSpeakersDetected, {}, false},
      {Analysis::transcribed, Speakers::failed, {}, false},
      {Analysis::transcribed, Speakers::skipped, {}, false},
      {Analysis::transcribed, Speakers::identified, {other, own}, false},
      {Analysis::transcribed, Speakers::identified, {other}, true},
      {Analysis::transcribed, Speakers::identified, {}, true},
      {Analysis::transcribed, Speakers::notStarted, {own}, true},
      {Analysis::transcribed, Speakers::identifying, {own}, true},
  };
  for (const auto& c : cases) {
    // One asset is reused for all cases so that its id keeps matching the roster; both states are
    // set anew each time, so nothing carries over.
    asset.analysisState = c.analysis;
    asset.speakerIdentificationState = c.speakers;
    EXPECT_EQ(DedavaProjectPackage::speakerReconciliationNeedsTranscript(asset, c.roster), c.needed)
        << enumName(c.analysis) << " " << enumName(c.speakers) << " roster " << c.roster.size();
  }
}

}  // namespace
}  // namespace dedava
