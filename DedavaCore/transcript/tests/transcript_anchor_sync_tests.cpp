/*
 * Checks how the time offset and clock drift between two transcripts of the same speech are found
 * from the words they share. Text is normalized and reduced to timed anchor tokens, matching
 * tokens vote for an offset (source time minus camera time), the strongest group of votes wins,
 * and a drift is fitted when the evidence is strong enough. Some tests call one of these steps
 * directly, others run sync() on made-up transcripts whose true offset is known. The generated
 * data is deterministic, so results repeat exactly.
 */
#include "transcript/transcript_anchor_sync.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using namespace TranscriptAnchorSync;

struct TimedText {
  std::string text;
  double time;
};

// One segment per word, each word 0.3 s long.
Transcript transcriptOf(const std::vector<TimedText>& words) {
  std::vector<TranscriptSegment> segments;
  std::int64_t id = 0;
  for (const auto& word : words) {
    TranscriptSegment segment;
    segment.id = ++id;
    segment.start = word.time;
    segment.end = word.time + 0.3;
    segment.text = word.text;
    // Word timings are supplied so that an anchor takes the time of its word; a segment without
    // them has its times spread over the text instead.
    segment.words = std::vector<TranscriptWord>{{word.time, word.time + 0.3, word.text, 1}};
    segments.push_back(std::move(segment));
  }
  return Transcript(std::move(segments), "en", "test");
}

// Writes the index in base 26, lowest digit first: 27 gives "wordbba". Indexes below 26 * 26 * 26
// = 17576 give different words, far more than the 300 used here.
std::string distinctWord(int index) {
  std::string word = "word";
  for (int i = 0; i < 3; ++i, index /= 26) word += static_cast<char>('a' + index % 26);
  return word;
}

// A small deterministic jitter of up to +/-10 ms.
double jitter(int index) { return ((index * 7919) % 21 - 10) * 0.001; }

struct Pair {
  Transcript camera;
  Transcript source;
};

// Camera words start at 5 s and are evenly spaced; the source hears them later by the offset, plus
// drift that grows with camera time, plus the jitter. With spacing 2 and drift 0.001, word 299 is
// at 603 s, so drift has added 0.603 s by then. The offset is therefore the value at camera time
// 0, not at the first word.
Pair pairWithDrift(int count, double spacing, double offset, double driftRate) {
  std::vector<TimedText> camera, source;
  for (int i = 0; i < count; ++i) {
    const double t = 5 + i * spacing;
    camera.push_back({distinctWord(i), t});
    source.push_back({distinctWord(i), t + offset + driftRate * t + jitter(i)});
  }
  return {transcriptOf(camera), transcriptOf(source)};
}

TEST(AnchorSyncTokens, NormalisingAndSplitting) {
  EXPECT_EQ(normalize("Really,"), "really");
  EXPECT_EQ(normalize("Zürich!"), "zürich");
  EXPECT_EQ(normalize("Zu\xCC\x88rich"), "zürich");  // decomposed reads as composed
  EXPECT_EQ(normalize("R2-D2"), "r2d2");
  // The apostrophe is removed here, unlike in SpeechText::unit, which keeps a straight one.
  EXPECT_EQ(normalize("Don't"), "dont");

  TranscriptSegment untimed;
  untimed.id = 1;
  untimed.start = 10;
  untimed.end = 16;
  untimed.text = "Don't Really, Zürich! 2024 R2-D2";
  TranscriptSegment words;
  words.id = 2;
  words.start = 20;
  words.end = 22;
  words.text = "R2-D2 really";
  // With word timings present, "R2-D2" stays one token at its own start of 20 s, whereas the
  // untimed segment splits it into r2 and d2, which give no anchor. The word with a NaN start is
  // skipped.
  words.words = std::vector<TranscriptWord>{{20, 21, "R2-D2", 1}, {21, 22, "Really,", 1}, {NAN, 23, "skipped", 1}};
  TranscriptSegment noTimes;
  noTimes.id = 3;
  noTimes.start = NAN;
  noTimes.end = 30;
  noTimes.text = "elsewhere";
  const Transcript transcript({untimed, words, noTimes}, "en", "test");
  // Pieces: don t really zürich 2024 r2 d2 -> seven pieces over 6 s, 1 s apart.
  EXPECT_EQ(anchorTokens(transcript),
            (std::vector<AnchorToken>{{"zürich", 13}, {"2024", 14}, {"r2d2", 20}}));
}

TEST(AnchorSyncVotes, TooCommonWordsGiveNoVotes) {
  // Four distinct anchors agree on +3 s; "sevenfold" occurs seven times in
  // the source, "sixfold" six times.
  std::vector<TimedText> camera = {{"alpha", 10}, {"bravo", 20}, {"charlie", 30}, {"delta", 40}, {"sixfold", 50},
                                   {"sevenfold", 60}};
  std::vector<TimedText> source = {{"alpha", 13}, {"bravo", 23}, {"charlie", 33}, {"delta", 43}};
  for (int i = 0; i < 6; ++i) source.push_back({"sixfold", 100.0 + i * 10});
  // Seven occurrences are one too many, so this word casts no votes. If it did, it would be a
  // second word against +3 s and the count checked below would be 2.
  for (int i = 0; i < 7; ++i) source.push_back({"sevenfold", 200.0 + i * 10});
  const auto result = sync(transcriptOf(camera), transcriptOf(source));
  ASSERT_TRUE(result);
  EXPECT_DOUBLE_EQ(result->offset, 3);
  EXPECT_EQ(result->distinctTokens, 4);
  // Six votes from "sixfold", none of them near +3 s: one contradicting word at most.
  EXPECT_EQ(result->contradictingTokens, 1);
}

TEST(AnchorSyncVotes, FourVotesNeedFourDifferentWords) {
  const auto four = sync(transcriptOf({{"alpha", 10}, {"bravo", 20}, {"charlie", 30}, {"delta", 40}}),
                         transcriptOf({{"alpha", 12}, {"bravo", 22.5}, {"charlie", 32.9}, {"delta", 42.2}}));
  ASSERT_TRUE(four);
  EXPECT_DOUBLE_EQ(four->offset, 2.5);  // upper median of 2, 2.2, 2.5, 2.9
  EXPECT_EQ(four->driftRate, 0);

  // "alpha" votes twice, for +2 s and -8 s, but it is still one word. That leaves three different
  // words near +2 s, one short of the four needed.
  EXPECT_FALSE(sync(transcriptOf({{"alpha", 10}, {"alpha", 20}, {"charlie", 30}, {"delta", 40}}),
                    transcriptOf({{"alpha", 12}, {"charlie", 32}, {"delta", 42}})));
  EXPECT_FALSE(sync(transcriptOf({{"this", 10}, {"that", 20}}), transcriptOf({{"this", 12}, {"that", 22}})));
  EXPECT_FALSE(sync(transcriptOf({}), transcriptOf({{"alpha", 12}})));
}

// Fills the index and both times with zero, since grouping by agreement is tested on offset and
// word alone.
Vote vote(double offset, std::string token) { return Vote{offset, std::move(token), 0, 0, 0}; }

// Candidates are ranked by different words, then by votes, then by position. The votes are passed
// in ascending order of offset, and "first" is an index into that list.
TEST(AnchorSyncAgreement, MostWordsThenMostVotesThenEarliest) {
  // Window A (offsets 1..1.5): 5 words, 5 votes; window B (10..10.5): 5 words, 6 votes.
  std::vector<Vote> votes;
  for (int i = 0; i < 5; ++i) votes.push_back(vote(1 + i * 0.1, "a" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) votes.push_back(vote(10 + i * 0.1, "b" + std::to_string(i)));
  // A second vote from "b0" adds a vote but no new word, so it settles the tie on words in favour
  // of the later window, which starts at index 5.
  votes.push_back(vote(10.5, "b0"));
  auto best = strongestAgreement(votes);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->distinctTokens, 5u);
  EXPECT_EQ(best->votes, 6u);
  EXPECT_EQ(best->first, 5u);

  // Without the extra vote both windows hold 5 words and 5 votes, so the earlier one at index 0
  // wins.
  votes.pop_back();
  best = strongestAgreement(votes);
  EXPECT_EQ(best->votes, 5u);
  EXPECT_EQ(best->first, 0u);
  EXPECT_FALSE(strongestAgreement({}));
}

TEST(AnchorSyncDrift, RecoversOffsetAndThousandPpm) {
  const Pair pair = pairWithDrift(300, 2.0, 12.5, 0.001);
  const auto result = sync(pair.camera, pair.source);
  ASSERT_TRUE(result);
  // The jitter of up to 10 ms stays in the data, so rate and offset are compared with tolerances
  // and not exactly.
  EXPECT_NEAR(result->driftRate, 0.001, 0.00005);
  EXPECT_NEAR(result->offset, 12.5, 0.01);
  EXPECT_EQ(result->distinctTokens, 300);
  EXPECT_EQ(result->contradictingTokens, 0);
}

TEST(AnchorSyncDrift, SmallOrShortDriftIsNotReported) {
  const struct {
    const char* name;
    int count;
    double spacing;
    double driftRate;
  } cases[] = {
      {"50 ppm over 600 s accumulates only 0.03 s", 300, 2.0, 0.00005},
      {"23 agreeing votes never fit a drift", 23, 25.0, 0.001},
      {"24 votes over 59 s never fit a drift", 24, 59.0 / 23, 0.001},
  };
  for (const auto& entry : cases) {
    const Pair pair = pairWithDrift(entry.count, entry.spacing, 12.5, entry.driftRate);
    const auto result = sync(pair.camera, pair.source);
    ASSERT_TRUE(result) << entry.name;
    EXPECT_EQ(result->driftRate, 0) << entry.name;
    // With no drift reported, the single offset absorbs it. In the 23-vote case the last word is
    // at 555 s and has drifted 0.555 s, which the tolerance of 0.7 has to cover.
    EXPECT_NEAR(result->offset, 12.5, 0.7) << entry.name;
  }
}

TEST(AnchorSyncDrift, SignificanceAndLimits) {
  std::vector<double> x, steep, exact;
  for (int i = 0; i <= 60; ++i) {
    x.push_back(i * 10.0);
    steep.push_back(4 + i * 10.0 * 1.003);
    exact.push_back(4 + i * 10.0 * 1.001);
  }
  // These points lie on a perfect line, so it is the size of the rate, 0.003, that gets it
  // refused, not a poor fit.
  EXPECT_FALSE(significantDrift(x, steep));
  const auto fitted = significantDrift(x, exact);
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(fitted->rate, 0.001, 1e-9);
  EXPECT_NEAR(fitted->intercept, 4, 1e-9);
  // Equal x values have no spread, so no slope can be fitted.
  EXPECT_FALSE(significantDrift(std::vector<double>(30, 5.0), exact));
}

TEST(AnchorSyncContradictions, RepeatedPhraseDoesNotContradict) {
  // Six camera words; the source says the phrase at +5 s and again at +35 s.
  std::vector<TimedText> camera, source;
  for (int i = 0; i < 6; ++i) {
    camera.push_back({distinctWord(i), 100.0 + i});
    source.push_back({distinctWord(i), 105.0 + i});
    source.push_back({distinctWord(i), 135.0 + i});
  }
  // Five more words that agree among themselves on +50 s.
  for (int i = 6; i < 11; ++i) {
    camera.push_back({distinctWord(i), 100.0 + i});
    source.push_back({distinctWord(i), 150.0 + i});
  }
  // Seven words on +5 s make that offset the strongest.
  for (int i = 11; i < 13; ++i) {
    camera.push_back({distinctWord(i), 100.0 + i});
    // Words 11 and 12 bring +5 s to eight different words, against six for the repeat of the
    // phrase at +35 s.
    source.push_back({distinctWord(i), 105.0 + i});
  }
  const auto result = sync(transcriptOf(camera), transcriptOf(source));
  ASSERT_TRUE(result);
  EXPECT_DOUBLE_EQ(result->offset, 5);
  EXPECT_EQ(result->distinctTokens, 8);
  // Just the five words on +50 s count. The phrase words also vote for +35 s, but they agree with
  // the chosen offset as well, so they do not speak against it.
  EXPECT_EQ(result->contradictingTokens, 5);
}

TEST(AnchorSyncContradictions, FarApartVotesAreJumpedOver) {
  std::vector<Vote> votes;
  for (int i = 0; i < 4; ++i) votes.push_back({7.0, "near" + std::to_string(i), static_cast<std::size_t>(i), 10.0 + i, 17.0 + i});
  for (int i = 0; i < 3; ++i)
    votes.push_back({-3.0, "far" + std::to_string(i), static_cast<std::size_t>(10 + i), 1e12 + i, 1e12 + i - 3});
  // No vote is near 100 s, so both groups disagree, yet the result is the larger group of 4 and
  // not the sum of 7. At offset 7 the near group agrees and the 3 far words remain.
  EXPECT_EQ(contradictingTokens(votes, 100, 0), 4);
  EXPECT_EQ(contradictingTokens(votes, 7, 0), 3);
  EXPECT_EQ(contradictingTokens({}, 7, 0), 0);
}

}  // namespace
}  // namespace dedava
