/*
 * Checks how a camera transcript and a recorder transcript become one transcript on the video's
 * timeline. A Pairing maps recorder time to video time and splits the video into one recorder
 * stretch and the camera stretches around it. The transcript then takes the recorder's words
 * inside its stretch and the camera's elsewhere, cuts them at the seams, sorts them by start and
 * numbers them anew. Coverage goes through the same mapping and cutting, and the digest ties the
 * result to its inputs. The last test covers the reasons a recorder's speech can't be used yet.
 */
#include "foundation/params_hash.h"
#include "project/delivered_speech.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Pairing = DeliveredSpeech::Pairing;
using Stretch = DeliveredSpeech::Stretch;

// Fixed rather than random because its text is one of the strings hashed in the digest test.
const Uuid recorderID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TranscriptWord word(double start, double end, std::string text) { return {start, end, std::move(text), 0.9}; }

// Camera segments keep the default speaker and recorder segments pass R0 or R1, so the speaker
// shows which input a delivered piece came from.
TranscriptSegment segment(std::int64_t id, double start, double end, std::string text,
                          std::optional<std::vector<TranscriptWord>> words, std::string speaker = "SPEAKER_00") {
  return {id, start, end, std::move(text), std::move(speaker), 0.8, std::move(words)};
}

TEST(DeliveredSpeechStretches, RecorderAndCameraStretches) {
  // The camera stretches are what the recorder stretch leaves of [0, videoDuration]; without a
  // recorder stretch that is the whole video, or nothing when its duration is 0.
  struct Case {
    Pairing pairing;
    double videoDuration;
    std::optional<Stretch> recorder;
    std::vector<Stretch> camera;
  };
  // With no drift, video time is recorder time minus the offset. In the first row the recorder's 0
  // to 10 becomes -2 to 8 and is clipped to 0 to 8. With offset 10 it becomes -10 to 0, which only
  // touches the video and counts as no stretch. In the last row drift 1.0 halves the recorder's
  // time, so 10 seconds end at 5.
  const Case cases[] = {
      {{recorderID, 2.0, 0, 10}, 20, Stretch{0, 8}, {{8, 20}}},
      {{recorderID, -3.0, 0, 100}, 60, Stretch{3, 60}, {{0, 3}}},
      {{recorderID, -8.0, 0, 10}, 20, Stretch{8, 18}, {{0, 8}, {18, 20}}},
      {{recorderID, 0, 0, 30}, 30, Stretch{0, 30}, {}},
      {{recorderID, 12.0, 0, 10}, 20, std::nullopt, {{0, 20}}},  // the recorder had ended
      {{recorderID, 10.0, 0, 10}, 20, std::nullopt, {{0, 20}}},
      {{recorderID, -30.0, 0, 10}, 20, std::nullopt, {{0, 20}}},  // it started after the video ended
      {{recorderID, 2.0, 0, 10}, 0, std::nullopt, {}},
      {{recorderID, 0, 1.0, 10}, 20, Stretch{0, 5}, {{5, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairing.offset);
    EXPECT_EQ(c.pairing.recorderStretch(c.videoDuration), c.recorder);
    EXPECT_EQ(c.pairing.cameraStretches(c.videoDuration), c.camera);
  }
  // Drift divides: 100.1 / 1.001 is 100.
  EXPECT_NEAR((Pairing{recorderID, 0, 0.001, 200}.cameraTime(100.1)), 100.0, 1e-9);
  EXPECT_DOUBLE_EQ((Pairing{recorderID, 2.5, 0, 200}.cameraTime(12.5)), 10.0);
}

TEST(DeliveredSpeechTranscript, SeamsRenumberingAndVoice) {
  // Recorder stretch [0, 8), camera stretch [8, 20).
  const Pairing pairing{recorderID, 2.0, 0, 10};
  // The segments are out of time order and their ids start at 5, so both sorting and renumbering
  // show in the result. "Inside." lies in the recorder's stretch and has to vanish.
  const Transcript camera(
      {segment(5, 7.5, 9.0, "One two.", std::vector{word(7.5, 8.1, "One"), word(8.0, 9.0, "two.")}),
       segment(6, 3.0, 4.0, "Inside.", std::nullopt), segment(7, 12.0, 13.0, "Later on.", std::vector<TranscriptWord>{})},
      "de", "camera-model", "camera-generation");
  // Subtract 2 to get video time. A word is kept or dropped by where it starts: "Early" runs from
  // -0.5 to 0.5 and is dropped, while "cut." starts at 7.99 and stays although most of it lies
  // past 8. A segment without words is judged by its own start, so "Before." at -1 goes and
  // "Over." at 7.999 stays.
  const Transcript recorder(
      {segment(0, 1.5, 4.0, "Early fine.", std::vector{word(1.5, 2.5, "Early"), word(2.5, 4.0, "fine.")}, "R0"),
       segment(1, 8.5, 10.5, "Late cut.", std::vector{word(9.0, 9.99, "Late"), word(9.99, 10.5, "cut.")}, "R1"),
       segment(2, 1.0, 1.5, "Before.", std::nullopt, "R0"), segment(3, 9.999, 11.0, "Over.", std::nullopt, "R1")},
      "en", "recorder-model", "recorder-generation");

  const Transcript delivered = DeliveredSpeech::transcript(camera, recorder, pairing, 20);
  // Ids follow the joined order, so the camera's 5 and 7 become 3 and 4.
  const std::vector<TranscriptSegment> expected = {
      // Lost "Early" (mapped start -0.5): text rebuilt from what is left.
      segment(0, 0.5, 2.0, "fine.", std::vector{word(0.5, 2.0, "fine.")}, "R0"),
      // Every word kept: own text, may start before its first word, the end cut at 8.
      segment(1, 6.5, 8.0, "Late cut.", std::vector{word(7.0, 7.99, "Late"), word(7.99, 8.0, "cut.")}, "R1"),
      segment(2, 7.999, 8.0, "Over.", std::nullopt, "R1"),
      // "One" overlaps the stretch by 0.1 s; "two." starts where it ends.
      segment(3, 8.0, 9.0, "two.", std::vector{word(8.0, 9.0, "two.")}),
      segment(4, 12.0, 13.0, "Later on.", std::vector<TranscriptWord>{}),
  };
  ASSERT_EQ(delivered.segments().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = delivered.segments()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(got.id, expected[i].id);
    // Times get a tolerance because shifting values such as 9.99 by the offset rounds in floating
    // point.
    EXPECT_NEAR(got.start, expected[i].start, 1e-9);
    EXPECT_NEAR(got.end, expected[i].end, 1e-9);
    EXPECT_EQ(got.text, expected[i].text);
    EXPECT_EQ(got.speakerId, expected[i].speakerId);
    EXPECT_EQ(got.speakerConfidence, 0.8);
    // Missing words and an empty word list are different results: "Over." has none recorded,
    // "Later on." has an empty list. The check also guards the dereferences below.
    ASSERT_EQ(got.words.has_value(), expected[i].words.has_value());
    if (!got.words) continue;
    ASSERT_EQ(got.words->size(), expected[i].words->size());
    for (std::size_t w = 0; w < got.words->size(); ++w) {
      EXPECT_NEAR((*got.words)[w].start, (*expected[i].words)[w].start, 1e-9);
      EXPECT_NEAR((*got.words)[w].end, (*expected[i].words)[w].end, 1e-9);
      EXPECT_EQ((*got.words)[w].text, (*expected[i].words)[w].text);
      EXPECT_EQ((*got.words)[w].probability, 0.9);
    }
  }
  // Language and model are the recorder's once it has a stretch, even though camera segments are
  // in the result too.
  EXPECT_EQ(delivered.language(), "en");
  EXPECT_EQ(delivered.modelIdentifier(), "recorder-model");
  EXPECT_EQ(delivered.schemaVersion(), 11);
  EXPECT_EQ(delivered.coverage(), std::nullopt);  // neither input has coverage

  // A recorder that had ended before the video started: the camera's words, renumbered.
  const Transcript own = DeliveredSpeech::transcript(camera, recorder, Pairing{recorderID, 12.0, 0, 10}, 20);
  // Offset 12 puts the recorder at -12 to -2, so no seam cuts the camera's segments: "One two."
  // keeps both words and its start at 7.5. Sorting still moves "Inside." to the front.
  ASSERT_EQ(own.segments().size(), 3u);
  EXPECT_EQ(own.segments()[0].text, "Inside.");
  EXPECT_EQ(own.segments()[0].id, 0);
  EXPECT_EQ(own.segments()[1].text, "One two.");
  EXPECT_EQ(own.segments()[1].start, 7.5);
  EXPECT_EQ(own.segments()[2].id, 2);
  // With no recorder stretch, language and model come from the camera.
  EXPECT_EQ(own.language(), "de");
  EXPECT_EQ(own.modelIdentifier(), "camera-model");
}

TEST(DeliveredSpeechTranscript, EqualStartsAndDrift) {
  // Recorder stretch [8, 18): a camera piece ending at 8 and a recorder piece
  // starting there share a start; the camera piece comes first.
  const Pairing late{recorderID, -8.0, 0, 10};
  // A segment of zero length right on the seam. It ties with "Hello.", whose start of 0 maps to 0
  // + 8 = 8, so sorting by start alone would not settle the order. Both inputs also use id 0,
  // which renumbering has to separate.
  const Transcript camera({segment(0, 8.0, 8.0, "Cut.", std::nullopt)}, "en", "m");
  const Transcript recorder({segment(0, 0.0, 1.0, "Hello.", std::nullopt, "R0")}, "en", "m");
  const Transcript joined = DeliveredSpeech::transcript(camera, recorder, late, 20);
  ASSERT_EQ(joined.segments().size(), 2u);
  EXPECT_EQ(joined.segments()[0].text, "Cut.");
  EXPECT_EQ(joined.segments()[1].text, "Hello.");
  EXPECT_EQ(joined.segments()[1].start, 8.0);
  EXPECT_EQ(joined.segments()[1].id, 1);

  // The recorder lasts 200 / 1.001, about 199.8 seconds of video time, so it covers all 150 and
  // the empty camera transcript adds nothing.
  const Pairing drifting{recorderID, 0, 0.001, 200};
  const Transcript drifted = DeliveredSpeech::transcript(
      Transcript({}, "en", "m"),
      Transcript({segment(0, 100.1, 100.6, "Now.", std::vector{word(100.1, 100.6, "Now.")})}, "en", "m"), drifting,
      150);
  ASSERT_EQ(drifted.segments().size(), 1u);
  EXPECT_NEAR(drifted.segments()[0].start, 100.0, 1e-9);
  // The words have to be mapped along with their segment; this end lands near 100.4995.
  EXPECT_NEAR((*drifted.segments()[0].words)[0].end, 100.6 / 1.001, 1e-9);
}

// Unread ranges and detected speech are optional, so a transcript can lack them altogether, which
// differs from an empty list.
TranscriptCoverage coverageOf(double duration, std::vector<TranscriptCoverageRange> noSpeech,
                              std::optional<std::vector<TranscriptUnreadRange>> unread,
                              std::optional<TranscriptDetectedSpeech> detected) {
  return TranscriptCoverage::make(duration, {}, noSpeech, unread, std::move(detected));
}

TEST(DeliveredSpeechTranscript, CoverageOnTheVideoTimeline) {
  const Pairing pairing{recorderID, 2.0, 0, 10};  // recorder [0, 8), camera [8, 20)
  // On the video's timeline the recorder adds 0.5 to 2 and 7 to 8, and the camera adds 8 to 9.
  // "Inside." is dropped, so 3 to 4 must not count as covered.
  const std::vector<TranscriptSegment> cameraSegments = {
      segment(0, 8.0, 9.0, "Two.", std::nullopt), segment(1, 3.0, 4.0, "Inside.", std::nullopt)};
  const std::vector<TranscriptSegment> recorderSegments = {segment(0, 2.5, 4.0, "Fine.", std::nullopt, "R0"),
                                                           segment(1, 9.0, 10.0, "Late.", std::nullopt, "R1")};
  // The detector's name is a parameter so the same camera transcript can agree or disagree with
  // the recorder's detector.
  const auto camera = [&](std::string detector) {
    return Transcript(cameraSegments, "en", "m", std::nullopt,
                      coverageOf(20, {{10, 12}, {3, 5}}, std::vector<TranscriptUnreadRange>{{7, 9, "x.repeat", 2, 0.5f}},
                                 TranscriptDetectedSpeech::make(detector, "s", 20, {{7.5, 9.0}, {15, 16}})));
  };
  const Transcript recorder(recorderSegments, "en", "m", std::nullopt,
                            coverageOf(10, {{4, 5}}, std::nullopt,
                                       TranscriptDetectedSpeech::make("silero-vad", "s", 10, {{1.5, 4.0}, {9, 10.5}})));

  const auto coverage = DeliveredSpeech::transcript(camera("silero-vad"), recorder, pairing, 20).coverage();
  ASSERT_TRUE(coverage);
  EXPECT_EQ(coverage->sourceDuration, 20);
  EXPECT_DOUBLE_EQ(coverage->coveredDuration, 3.5);  // [0.5, 2] and [7, 9]
  EXPECT_EQ(coverage->uncoveredRanges, (std::vector<TranscriptCoverageRange>{{0, 0.5}, {2, 7}, {9, 20}}));
  // The recorder's 4 to 5 moves to 2 to 3. The camera's 3 to 5 lies in the recorder's stretch and
  // is dropped, which leaves 10 to 12.
  EXPECT_EQ(coverage->modelReportedNoSpeechRanges, (std::vector<TranscriptCoverageRange>{{2, 3}, {10, 12}}));
  // The recorder has no unread list, yet the camera's is still reported. Its 7 to 9 is cut at the
  // seam to 8 to 9 and its other fields are carried over.
  EXPECT_EQ(coverage->unreadRanges, (std::vector<TranscriptUnreadRange>{{8, 9, "x.repeat", 2, 0.5f}}));
  ASSERT_TRUE(coverage->detectedSpeech);
  EXPECT_EQ(coverage->detectedSpeech->audioDuration, 20);
  // The recorder's 1.5 to 4 becomes 0 to 2 after clipping. Its 9 to 10.5 is cut to 7 to 8 and the
  // camera's 7.5 to 9 to 8 to 9; they meet at the seam and merge into one range.
  EXPECT_EQ(coverage->detectedSpeech->ranges, (std::vector<TranscriptCoverageRange>{{0, 2}, {7, 9}, {15, 16}}));

  // Detectors that disagree give no detected speech.
  EXPECT_EQ(DeliveredSpeech::transcript(camera("other"), recorder, pairing, 20).coverage()->detectedSpeech,
            std::nullopt);
  // A needed input without coverage: none.
  const Transcript bare(recorderSegments, "en", "m");
  // Both inputs have a stretch here, so coverage from one of them would describe only part of the
  // video.
  EXPECT_EQ(DeliveredSpeech::transcript(camera("silero-vad"), bare, pairing, 20).coverage(), std::nullopt);
  EXPECT_EQ(DeliveredSpeech::transcript(Transcript(cameraSegments, "en", "m"), recorder, pairing, 20).coverage(),
            std::nullopt);
  // The recorder covers the whole video: the camera's coverage is not needed.
  const auto whole = DeliveredSpeech::transcript(Transcript(cameraSegments, "en", "m"), recorder,
                                                 Pairing{recorderID, 0, 0, 30}, 10)
                         .coverage();
  ASSERT_TRUE(whole);
  // Offset 0 leaves the recorder's times as they are.
  EXPECT_EQ(whole->modelReportedNoSpeechRanges, (std::vector<TranscriptCoverageRange>{{4, 5}}));
  EXPECT_EQ(whole->unreadRanges, std::nullopt);
  // No recorder stretch: the camera's coverage alone, the recorder's not needed.
  const auto own = DeliveredSpeech::transcript(camera("silero-vad"), bare, Pairing{recorderID, 12, 0, 10}, 20).coverage();
  ASSERT_TRUE(own);
  // The camera's ranges stay uncut, so 3 to 5 is back, and they come out sorted although they were
  // given in reverse.
  EXPECT_EQ(own->modelReportedNoSpeechRanges, (std::vector<TranscriptCoverageRange>{{3, 5}, {10, 12}}));
}

TEST(DeliveredSpeechTranscript, GenerationDigest) {
  // Both transcripts are empty throughout this test, so a different digest has to come from the
  // inputs and not from the delivered text.
  const Transcript camera({}, "en", "m", "camera-generation");
  const Transcript recorder({}, "en", "m");
  const Pairing pairing{recorderID, 2.0, 0, 10};
  const auto digest = [](const Transcript& c, const Transcript& r, const Pairing& p, double video) {
    return *DeliveredSpeech::transcript(c, r, p, video).transcriptionGenerationDigest();
  };
  const std::string base = digest(camera, recorder, pairing, 20);
  // Pins the strings that are hashed, their order and their number format: 2 is written "2.0".
  // Changing any of these gives a new digest for unchanged inputs.
  EXPECT_EQ(base, ParamsHash::digest({"delivered-speech-v1", "camera-generation", "",
                                      "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "2.0", "0.0", "10.0", "20.0"}));
  EXPECT_EQ(digest(camera, recorder, pairing, 20), base);
  // Each entry differs from the base in one input: offset, drift, recorder id, recorder duration,
  // video duration, camera digest, recorder digest.
  const std::string changed[] = {
      digest(camera, recorder, Pairing{recorderID, 2.5, 0, 10}, 20),
      digest(camera, recorder, Pairing{recorderID, 2.0, 0.0001, 10}, 20),
      digest(camera, recorder, Pairing{Uuid::random(), 2.0, 0, 10}, 20),
      digest(camera, recorder, Pairing{recorderID, 2.0, 0, 11}, 20),
      digest(camera, recorder, pairing, 21),
      digest(Transcript({}, "en", "m", "camera-generation-2"), recorder, pairing, 20),
      digest(camera, Transcript({}, "en", "m", "recorder-generation"), pairing, 20),
  };
  for (const auto& other : changed) EXPECT_NE(other, base);
}

TEST(DeliveredSpeech, UnavailableReasons) {
  using Analysis = SourceAsset::AnalysisState;
  using Speakers = SourceAsset::SpeakerIdentificationState;
  // A reason of nullopt means the recorder's speech can be used.
  struct Case {
    Analysis analysis;
    Speakers speakers;
    std::optional<std::string> failureMessage;
    std::optional<std::string> reason;
  };
  // The analysis state decides before the speaker state: an inspected recorder with identified
  // speakers still counts as not transcribed. Once transcribed, only identifying and failed hold
  // it back; skipped or missing speakers do not. A recorder with no speech is usable as well.
  const Case cases[] = {
      {Analysis::imported, Speakers::notStarted, {}, "it hasn't been transcribed yet."},
      {Analysis::inspected, Speakers::identified, {}, "it hasn't been transcribed yet."},
      {Analysis::transcribed, Speakers::identifying, {}, "its speakers are still being identified."},
      {Analysis::transcribed, Speakers::failed, {}, "identifying its speakers failed."},
      {Analysis::transcribed, Speakers::notStarted, {}, std::nullopt},
      {Analysis::transcribed, Speakers::identified, {}, std::nullopt},
      {Analysis::transcribed, Speakers::noSpeakersDetected, {}, std::nullopt},
      {Analysis::transcribed, Speakers::skipped, {}, std::nullopt},
      {Analysis::failed, Speakers::notStarted, "ffmpeg stopped", "it couldn't be transcribed (ffmpeg stopped)."},
      {Analysis::unreadable, Speakers::notStarted, {}, "it couldn't be transcribed."},
      {Analysis::unreadable, Speakers::notStarted, "", "it couldn't be transcribed."},
      {Analysis::noSpeech, Speakers::notStarted, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SourceAsset recorder;
    recorder.kind = MediaFile::Kind::audio;
    recorder.analysisState = c.analysis;
    recorder.speakerIdentificationState = c.speakers;
    recorder.failureMessage = c.failureMessage;
    // The states are cast because scoped enums have no stream output of their own.
    EXPECT_EQ(DeliveredSpeech::unavailableReason(recorder), c.reason)
        << static_cast<int>(c.analysis) << "/" << static_cast<int>(c.speakers);
  }
  SourceAsset stale;
  stale.analysisState = Analysis::failed;
  stale.failedProcessingPhase = SourceProcessingPhase::transcribe;
  // This exact message in the transcribe phase gets its own sentence, where another failure
  // message would be quoted in parentheses.
  stale.failureMessage = std::string(TranscriptStaleSchemaError::message);
  EXPECT_EQ(DeliveredSpeech::unavailableReason(stale),
            "its transcript was made by an earlier version and has to be made again.");
  // The reason is placed after "but" and before "Retry", so it has to start in lower case and end
  // with a full stop.
  EXPECT_EQ(DeliveredSpeech::Failure::recorderSpeechUnavailable("A001.mov", "ZOOM0001.WAV",
                                                                "it hasn't been transcribed yet.")
                .description(),
            "A001.mov is heard through ZOOM0001.WAV, so its words come from that recording, but it hasn't been "
            "transcribed yet. Retry reads it again.");
}

}  // namespace
}  // namespace dedava
