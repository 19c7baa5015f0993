/*
 * Pins down the mock transcriber's canned transcript, how it is repeated or cut to a recording's
 * duration, and what it reports before a canned failure. Segment layouts are compared through
 * spans, which reduces a transcript to ids and times. Some recordings are generated and probed
 * media; others are built with a stated duration, which allows lengths such as zero or infinity.
 */
#include "transcription/mock_transcriber.h"

#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace dedava {
namespace {

// A probed recording of a tone of that many seconds.
MediaFile recording(int seconds) {
  // The length is part of the name, so recordings of different durations do not share a file name.
  auto file = testing::testMedia("tone-" + std::to_string(seconds) + "s.wav",
                                 {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=" +
                                                           std::to_string(seconds)});
  return MediaFile::inspect(file);
}

// Equality is exact, without a tolerance, so the expected times must be values the transcriber
// reaches without rounding.
struct Span {
  std::int64_t id;
  double start;
  double end;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const Transcript& transcript) {
  std::vector<Span> result;
  for (const auto& segment : transcript.segments()) result.push_back({segment.id, segment.start, segment.end});
  return result;
}

TEST(MockTranscriber, DefaultTranscript) {
  const auto& transcript = MockTranscriber::defaultTranscript();
  // The segments lie end to end, each starting where the one before it stops, 34 seconds in total.
  EXPECT_EQ(spans(transcript), (std::vector<Span>{{0, 0, 4}, {1, 4, 14}, {2, 14, 19}, {3, 19, 30}, {4, 30, 34}}));
  EXPECT_EQ(transcript.language(), "en");
  EXPECT_EQ(transcript.modelIdentifier(), "mock");
  EXPECT_FALSE(transcript.transcriptionGenerationDigest());
  EXPECT_FALSE(transcript.coverage());
  EXPECT_EQ(transcript.schemaVersion(), 11);
  const auto& first = transcript.segments()[0];
  EXPECT_EQ(first.text, "Um, yeah, so anyway, you know.");
  ASSERT_EQ(first.words->size(), 6u);
  // Six words share the 4 seconds evenly, 4/6 of a second each, so the second runs from 4/6 to
  // 8/6.
  EXPECT_EQ((*first.words)[1], (TranscriptWord{4.0 / 6, 8.0 / 6, "yeah,", 0.95}));
  EXPECT_EQ(first.words->back().end, 4);
  EXPECT_FALSE(first.speakerId);

  MockTranscriber mock;
  const MediaTranscriptionRequestIdentity expected{
      NonServingGeneratorIdentity("transcriber-implementation", "DedavaCore.MockTranscriber"), {}};
  EXPECT_EQ(mock.requestedTranscriptionIdentity(), expected);
  // Asking for a language leaves the identity unchanged.
  EXPECT_EQ(mock.transcriptionIdentity("French"), expected);
}

TEST(MockTranscriber, FitsTheTranscriptToProbedRecordings) {
  MockTranscriber mock;
  const auto& canned = MockTranscriber::defaultTranscript();

  const auto sixty = mock.transcribe(recording(60), {}, {}, {});
  // The second copy is shifted by 34 seconds and its ids count on from 5. Its fourth segment would
  // run from 53 to 64 and is cut at 60; the fifth would start at 64 and is left out.
  EXPECT_EQ(spans(sixty), (std::vector<Span>{{0, 0, 4}, {1, 4, 14}, {2, 14, 19}, {3, 19, 30}, {4, 30, 34},
                                             {5, 34, 38}, {6, 38, 48}, {7, 48, 53}, {8, 53, 60}}));
  // Cutting a segment shortens its times and words, but its text stays whole.
  EXPECT_EQ(sixty.segments()[8].text, canned.segments()[3].text);
  for (const auto& word : *sixty.segments()[8].words) {
    EXPECT_LT(word.start, 60);
    EXPECT_LE(word.end, 60);
  }
  EXPECT_EQ(sixty.segments()[5].words->front().start, 34);
  EXPECT_EQ(sixty.language(), "en");

  // The 2 seconds left after the last canned segment stay empty; no new copy is started for them.
  EXPECT_EQ(mock.transcribe(recording(36), {}, {}, {}), canned);

  const auto twenty = mock.transcribe(recording(20), {}, {}, {});
  // The segment from 19 to 30 is kept up to second 20, and the one starting at 30 is dropped.
  EXPECT_EQ(spans(twenty), (std::vector<Span>{{0, 0, 4}, {1, 4, 14}, {2, 14, 19}, {3, 19, 20}}));
  const auto& cut = twenty.segments()[3];
  ASSERT_FALSE(cut.words->empty());
  EXPECT_LT(cut.words->size(), canned.segments()[3].words->size());
  for (const auto& word : *cut.words) EXPECT_LT(word.start, 20);
  // Words starting at 20 or later are gone, and the last one left ends exactly at the cut.
  EXPECT_EQ(cut.words->back().end, 20);

  auto empty = MediaFile::make("/recordings/empty.wav", MediaFile::Kind::audio, 0, std::nullopt, true);
  EXPECT_TRUE(mock.transcribe(empty, {}, {}, {}).segments().empty());
}

TEST(MockTranscriber, TileAndTrimEdges) {
  const auto& canned = MockTranscriber::defaultTranscript();
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An endless duration cannot be filled: the transcript stays as it is.
  EXPECT_EQ(MockTranscriber::tile(canned, infinity), canned);
  EXPECT_EQ(MockTranscriber::tile(canned, nan), canned);
  EXPECT_TRUE(MockTranscriber::tile(canned, 0).segments().empty());
  // Here trim differs from tile: an infinite duration empties the transcript instead of leaving it
  // alone.
  EXPECT_TRUE(MockTranscriber::trim(canned, infinity).segments().empty());
  EXPECT_TRUE(MockTranscriber::trim(canned, -1).segments().empty());
  auto file = MediaFile::make("/recordings/endless.wav", MediaFile::Kind::audio, infinity, std::nullopt, true);
  // A whole transcription of an endless file must therefore not end in trim's empty result.
  EXPECT_EQ(MockTranscriber().transcribe(file, {}, {}, {}), canned);

  const Transcript none({}, "en", "mock");
  // With no segments there is nothing to repeat, whatever the duration.
  EXPECT_EQ(MockTranscriber::tile(none, 100), none);
  EXPECT_TRUE(MockTranscriber::synthesizeWords("  ", 0, 1).empty());
  // A span of zero length gives no words even when the text has some.
  EXPECT_TRUE(MockTranscriber::synthesizeWords("a b", 2, 2).empty());
  // U+2003 is an em space, so words are split at Unicode white space, not just at ASCII blanks.
  EXPECT_EQ(MockTranscriber::synthesizeWords("a\u2003b", 0, 1).size(), 2u);
}

TEST(MockTranscriber, NoticesProgressAndCannedFailure) {
  // A type local to this test, so the handler below cannot mistake another runtime error for the
  // canned one.
  struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  MockTranscriber mock(MockTranscriber::defaultTranscript(), std::make_exception_ptr(Failure("canned failure")));
  std::vector<TranscriberLifecycle> notices;
  std::vector<double> steps;
  auto file = MediaFile::make("/recordings/a.wav", MediaFile::Kind::audio, 36, std::nullopt, true);
  try {
    mock.transcribe(
        file, [&](const TranscriberLifecycle& notice) { notices.push_back(notice); },
        [&](double step) { steps.push_back(step); }, {});
    ADD_FAILURE() << "the canned failure was not thrown";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "canned failure");
    // All five steps, up to 1.0, arrive before the failure is thrown.
    EXPECT_EQ(steps, (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
  }
  // Checked after the handler: the failure adds no further notice to these two.
  EXPECT_EQ(notices, (std::vector<TranscriberLifecycle>{TranscriberLifecycle::loadingModel(),
                                                        TranscriberLifecycle::transcribing(0)}));
}

}  // namespace
}  // namespace dedava
