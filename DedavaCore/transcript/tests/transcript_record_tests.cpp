/*
 * Checks the transcript record: its segment order, JSON form, schema version gate, cutting to the
 * media duration, replacing of segments and report of missed speech. Operations on a transcript
 * return a new one, so the tests compare the result with the untouched original. sample() supplies
 * a record with speaker, words, language, digest and coverage filled in, for tests that check what
 * survives a change.
 */
#include "foundation/json_codec.h"
#include "transcript/transcript.h"

#include "testsupport/non_finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace dedava {
namespace {

using testing::nan;

TranscriptSegment segment(std::int64_t id, double start, double end, std::optional<std::vector<TranscriptWord>> words = {}) {
  return {id, start, end, "segment " + std::to_string(id), {}, {}, std::move(words)};
}

// The segments are passed out of time order. After construction the plain one is at index 0 and
// the labelled one at index 1, which later tests rely on.
Transcript sample() {
  auto labelled = segment(2, 3, 5, std::vector<TranscriptWord>{{3, 4, "hello", 0.9}, {4, 5, "there", {}}});
  labelled.speakerId = "S1";
  labelled.speakerConfidence = 0.75;
  std::vector<TranscriptSegment> segments{labelled, segment(1, 0, 2.5)};
  // Over 6 seconds the segments cover 0...2.5 and 3...5, speech was detected in 0...5.5, and the
  // model reported no speech in 5.5...6.
  auto coverage = TranscriptCoverage::make(6, segments, {{5.5, 6}}, std::vector<TranscriptUnreadRange>{},
                                           TranscriptDetectedSpeech::make("silero-vad", "settings", 6, {{0, 5.5}}));
  return Transcript(segments, "en", "model-x", std::string(64, 'a'), coverage);
}

TEST(TranscriptRecord, ConstructionSortsStablyByStart) {
  // Segments 2 and 3 both start at 1 and keep the order they were given in, although 3 ends
  // sooner. NaN compares false with everything, which would break the ordering a sort needs, so it
  // has to be handled apart; it goes last.
  Transcript transcript({segment(1, 5, 6), segment(2, 1, 4), segment(3, 1, 2), segment(4, nan, 1), segment(5, 0, 9)},
                        {}, "m");
  std::vector<std::int64_t> ids;
  for (const auto& s : transcript.segments()) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 2, 3, 1, 4}));
  EXPECT_EQ(transcript.schemaVersion(), 11);
}

TEST(TranscriptRecord, DecodingSortsAndRoundTrips) {
  // Ids 8 and 9 share a start and keep their file order ahead of 7. A null optional reads as
  // absent, and an unknown key is ignored.
  auto decoded = Transcript::decode(R"({"schemaVersion": 11, "modelIdentifier": "m", "language": null,
    "segments": [{"id": 7, "start": 4, "end": 5, "text": "b"},
                 {"id": 8, "start": 1, "end": 3, "text": "c"},
                 {"id": 9, "start": 1, "end": 2, "text": "d", "speakerId": null}],
    "unknownKey": [1, 2]})");
  ASSERT_EQ(decoded.segments().size(), 3u);
  EXPECT_EQ(decoded.segments()[0].id, 8);
  EXPECT_EQ(decoded.segments()[1].id, 9);
  EXPECT_EQ(decoded.segments()[2].id, 7);
  EXPECT_FALSE(decoded.language());
  EXPECT_FALSE(decoded.segments()[1].speakerId);

  auto original = sample();
  auto reread = Transcript::decode(dumpJsonPretty(original.toJson()));
  EXPECT_EQ(reread, original);
  // Equal transcripts must hash equally, also when one of them has been through JSON text.
  EXPECT_EQ(hashValue(reread), hashValue(original));
}

TEST(TranscriptRecord, EncodingLeavesAbsentOptionalsOut) {
  Transcript bare({segment(1, 0, 1)}, {}, "m");
  Json json = bare.toJson();
  EXPECT_EQ(json["schemaVersion"], 11);
  for (const char* key : {"language", "transcriptionGenerationDigest", "coverage"}) EXPECT_FALSE(json.contains(key));
  for (const char* key : {"speakerId", "speakerConfidence", "words"}) EXPECT_FALSE(json["segments"][0].contains(key));
  // Searching the whole text also catches a null in a place the key checks above do not look at.
  // It works because no text in this transcript contains that word.
  EXPECT_EQ(dumpJsonCompact(json).find("null"), std::string::npos);
}

TEST(TranscriptRecord, NonFiniteTimeCannotBeEncoded) {
  // JSON has no number for infinity or NaN. The constructor accepts such a time, and only encoding
  // refuses it.
  Transcript transcript({segment(1, 0, std::numeric_limits<double>::infinity())}, {}, "m");
  EXPECT_THROW(transcript.toJson(), JsonEncodeError);
  // The same holds for times inside words, not just those of the segment.
  Transcript badWord({segment(1, 0, 1, std::vector<TranscriptWord>{{nan, 1, "x", {}}})}, {}, "m");
  EXPECT_THROW(badWord.toJson(), JsonEncodeError);
}

TEST(TranscriptRecord, SchemaGate) {
  try {
    // The other required keys are missing too, yet the error is about the version, so the version
    // is judged first.
    Transcript::decode(R"({"schemaVersion": 12})");
    FAIL();
  } catch (const SchemaVersionError& error) {
    EXPECT_EQ(error, SchemaVersionError::fileFromNewerApp("TranscriptCache", 12, 11));
  }
  // A missing or null version counts as 1. The entry with version 10 has segments of the wrong
  // type and is still reported as stale, because nothing else is decoded once the version is too
  // old.
  const std::vector<std::pair<std::string, std::int64_t>> stale{
      {R"({"segments": [], "modelIdentifier": "m"})", 1},
      {R"({"schemaVersion": null})", 1},
      {R"({"schemaVersion": 10, "segments": "wrong type"})", 10},
      {R"({"schemaVersion": 0})", 0},
      {R"({"schemaVersion": -3})", -3},
  };
  for (const auto& [text, found] : stale) {
    try {
      Transcript::decode(text);
      FAIL() << text;
    } catch (const TranscriptStaleSchemaError& error) {
      EXPECT_EQ(error.foundSchemaVersion(), found);
      EXPECT_STREQ(error.what(),
                   "The saved transcript was made by an earlier version and has to be made again. Its clips are "
                   "kept; Retry transcribes the recording again.");
    }
  }
  // With the current version the content is checked: here modelIdentifier is missing, and below an
  // id is not a whole number.
  EXPECT_THROW(Transcript::decode(R"({"schemaVersion": 11, "segments": []})"), JsonDecodeError);
  EXPECT_THROW(Transcript::decode(R"({"schemaVersion": 11, "segments": [{"id": 1.5, "start": 0, "end": 1,
    "text": ""}], "modelIdentifier": "m"})"), JsonDecodeError);
  EXPECT_THROW(Transcript::decode("not json"), JsonDecodeError);
}

TEST(TranscriptRecord, ClampToMediaDuration) {
  // With a limit of 60, word a stays, b is cut from 60.5 to 60, and c starts at the limit and
  // goes. Segments follow the same rule: the first ends exactly at 60 and is untouched, the second
  // is cut, the third is dropped.
  std::vector<TranscriptWord> words{{59, 59.5, "a", {}}, {59.5, 60.5, "b", {}}, {60, 61, "c", {}}};
  Transcript transcript({segment(1, 55, 60), segment(2, 59, 61, words), segment(3, 60, 62)}, {}, "m",
                        {}, TranscriptCoverage::make(62, {}, {}));
  auto [clamped, record] = transcript.clampedToMediaDuration(60);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->droppedSegments, 1);
  EXPECT_EQ(record->clampedSegments, 1);
  // The latest end comes from the dropped segment, so the maximum is taken over all segments and
  // not just those kept.
  EXPECT_EQ(record->maxClaimedEnd, 62);
  ASSERT_EQ(clamped.segments().size(), 2u);
  EXPECT_EQ(clamped.segments()[0], transcript.segments()[0]);
  const auto& cut = clamped.segments()[1];
  EXPECT_EQ(cut.start, 59);
  EXPECT_EQ(cut.end, 60);
  EXPECT_EQ(*cut.words, (std::vector<TranscriptWord>{{59, 59.5, "a", {}}, {59.5, 60, "b", {}}}));
  // Coverage is carried over unchanged and still describes the 62 seconds it was made for.
  EXPECT_EQ(clamped.coverage(), transcript.coverage());

  Transcript lateWords({segment(1, 59, 61, std::vector<TranscriptWord>{{60, 61, "x", {}}})}, {}, "m");
  auto lateResult = lateWords.clampedToMediaDuration(60);
  // The list of words stays present but empty, which is different from a segment that never had
  // words.
  ASSERT_TRUE(lateResult.transcript.segments()[0].words);
  EXPECT_TRUE(lateResult.transcript.segments()[0].words->empty());

  Transcript exact({segment(1, 55, 60)}, {}, "m");
  // At 60 there is nothing to cut, and zero, negative, infinite and NaN durations are not usable
  // as a limit. Each case gives back the same transcript and no record.
  for (double duration : {60.0, 0.0, -1.0, std::numeric_limits<double>::infinity(), nan}) {
    auto result = exact.clampedToMediaDuration(duration);
    EXPECT_FALSE(result.record) << duration;
    EXPECT_EQ(result.transcript, exact);
  }
}

TEST(TranscriptRecord, ClampSummary) {
  // This time the latest end, 61.234, belongs to the segment that is cut; the summary shows it
  // with two decimals as 61.23.
  Transcript transcript({segment(1, 50, 59), segment(2, 59, 61.234), segment(3, 60.5, 61)}, {}, "m");
  auto result = transcript.clampedToMediaDuration(60);
  ASSERT_TRUE(result.record);
  EXPECT_EQ(result.record->summary(),
            "Transcript overran the media end (claimed 61.23s vs 60.00s): dropped 1 segment(s) past the end, "
            "end-clamped 1.");
  auto reread = decodeJson<Transcript::MediaDurationClampRecord>(result.record->toJson());
  EXPECT_EQ(reread, *result.record);
}

TEST(TranscriptRecord, SpeakerLabelsAndSegmentReplacement) {
  auto original = sample();
  auto unlabelled = original.removingSpeakerLabels();
  for (const auto& s : unlabelled.segments()) {
    EXPECT_FALSE(s.speakerId);
    EXPECT_FALSE(s.speakerConfidence);
  }
  // Index 1 is the segment that had the labels. Only its speaker fields are cleared.
  EXPECT_EQ(unlabelled.segments()[1].words, original.segments()[1].words);
  EXPECT_EQ(unlabelled.coverage(), original.coverage());
  EXPECT_EQ(unlabelled.removingSpeakerLabels(), unlabelled);

  // Given out of time order on purpose: the new segments must be sorted again, which puts id 5
  // first.
  std::vector<TranscriptSegment> split{segment(4, 3, 4), segment(5, 0, 1)};
  auto replaced = original.replacingSegments(split);
  EXPECT_EQ(replaced.segments()[0].id, 5);
  // This call keeps the coverage of the old segments, so its covered duration need not match the
  // new ones. The recomputing call below is the one that updates it.
  EXPECT_EQ(replaced.coverage(), original.coverage());

  auto recomputed = original.replacingSegmentsRecomputingCoverage(split);
  ASSERT_TRUE(recomputed.coverage());
  // 3...4 and 0...1 add up to 2 seconds. Only the covered part follows the segments; the other
  // values are carried over.
  EXPECT_EQ(recomputed.coverage()->coveredDuration, 2);
  EXPECT_EQ(recomputed.coverage()->sourceDuration, original.coverage()->sourceDuration);
  EXPECT_EQ(recomputed.coverage()->modelReportedNoSpeechRanges, original.coverage()->modelReportedNoSpeechRanges);
  EXPECT_EQ(recomputed.coverage()->unreadRanges, original.coverage()->unreadRanges);
  EXPECT_EQ(recomputed.coverage()->detectedSpeech, original.coverage()->detectedSpeech);

  Transcript noCoverage({segment(1, 0, 1)}, {}, "m");
  // Without coverage to start from, none is made up.
  EXPECT_FALSE(noCoverage.replacingSegmentsRecomputingCoverage(split).coverage());
}

TEST(TranscriptRecord, MissedSpeech) {
  // A report needs both coverage and detected speech; with either absent there is none, rather
  // than an empty one.
  EXPECT_FALSE(Transcript({segment(1, 0, 1)}, {}, "m").missedSpeech());
  Transcript withoutDetection({segment(1, 0, 1)}, {}, "m", {}, TranscriptCoverage::make(5, {}, {}));
  EXPECT_FALSE(withoutDetection.missedSpeech());

  auto report = sample().missedSpeech();
  ASSERT_TRUE(report);
  // Speech in 0...5.5 minus the segments 0...2.5 and 3...5 leaves these two gaps. No segment
  // reaches outside the speech, so the second list is empty.
  EXPECT_EQ(report->missedSpeechRanges, (std::vector<TranscriptCoverageRange>{{2.5, 3}, {5, 5.5}}));
  EXPECT_EQ(report->unsupportedTranscriptRanges, (std::vector<TranscriptCoverageRange>{}));
  EXPECT_EQ(report->sourceDuration, 6);
}

TEST(TranscriptRecord, EqualityAndHashTreatNegativeZeroAsZero) {
  Transcript a({segment(1, 0.0, 1)}, {}, "m");
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken over the raw bits would
  // break the rule that equal values hash equally.
  Transcript b({segment(1, -0.0, 1)}, {}, "m");
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));
  Transcript c({segment(1, 0, 1)}, std::string("en"), "m");
  EXPECT_NE(a, c);
}

}  // namespace
}  // namespace dedava
