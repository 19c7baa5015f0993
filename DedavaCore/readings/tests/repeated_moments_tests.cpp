/*
 * Exercises withheld(), which picks the clips that repeat another clip's speech, and details(),
 * which turns those picks into sentences for the user. Clips and words come from a synthetic
 * recording in which phrases share tokens by construction, so the expected shares can be worked
 * out by hand. The cases cover the two thresholds, who wins between two clips, how words become
 * tokens, and how titles, sections and times appear in the text. A Repeat pairs the withheld
 * clip's ID with the kept clip's ID and a share from 0 to 1.
 */
#include "readings/repeated_moments.h"

#include "readings/tests/reading_fixtures.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace RepeatedMoments;
using TranscriptReader::Word;

// A recording's word list built phrase by phrase, one word per second.
class Recording {
 public:
  // Appends the words; returns a clip covering exactly them.
  ClipCandidate say(const std::vector<std::string>& texts, std::optional<std::string> title = std::nullopt) {
    const double start = clock_;
    for (const auto& text : texts) {
      words_.push_back({static_cast<std::int64_t>(words_.size()), text, clock_, clock_ + 1});
      clock_ += 1;
    }
    const double end = clock_;
    // The gap keeps a clip's interval clear of the neighbouring phrases. With the clock starting
    // at 10, a first phrase of 40 words spans 10 to 50 and the next one starts at 55.
    clock_ += 5;  // a pause between phrases
    return ClipCandidate::llm(Uuid::random(), start, end, std::nullopt, "reason", "quote", std::move(title));
  }
  const std::vector<Word>& words() const { return words_; }

 private:
  std::vector<Word> words_;
  double clock_ = 10;
};

// No token repeats within a list, and lists with different prefixes share none, so the overlap of
// two phrases is exactly what a test copies between them.
std::vector<std::string> uniqueTokens(const std::string& prefix, int count) {
  std::vector<std::string> tokens;
  for (int i = 0; i < count; ++i) tokens.push_back(prefix + std::to_string(i));
  return tokens;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RepeatedMoments, EmptyWordsWithholdNothing) {
  Recording recording;
  const auto a = recording.say(uniqueTokens("a", 30));
  // The same clip is passed twice, yet without words there are no tokens to compare, so nothing
  // counts as a repeat.
  EXPECT_TRUE(withheld({a, a}, {}, {}, {}).empty());
}

TEST(RepeatedMoments, IdenticalClipsBelowTwentyTokensBothStay) {
  Recording recording;
  const auto phrase = uniqueTokens("w", 19);
  const auto first = recording.say(phrase);
  const auto second = recording.say(phrase);
  // Identical speech gives a share of 1.0, but 19 shared tokens stay below the minimum of 20.
  EXPECT_TRUE(withheld({second, first}, {}, {}, recording.words()).empty());
}

TEST(RepeatedMoments, LaterTellingOfEqualLengthIsWithheld) {
  Recording recording;
  const auto phrase = uniqueTokens("w", 40);
  const auto first = recording.say(phrase, "The move");
  const auto second = recording.say(phrase, "Why we moved");
  // The later clip is passed first, so the result cannot come from list order: at equal length the
  // earlier start is kept.
  const auto repeats = withheld({second, first}, {}, {}, recording.words());
  ASSERT_EQ(repeats, (std::vector<Repeat>{{second.id, first.id, 1.0}}));
  // The record is empty, so no section or proposal can be named and the line falls back to "Reader
  // clip".
  const auto lines = details(repeats, TranscriptReader::fixtures::emptyRecord(), {first, second}, {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Reader clip, Why we moved \u2014 not added: it repeats \u201CThe move\u201D (0:00:10\u20130:00:50); 100% of "
            "one clip's speech is in the other. One clip is kept per moment: a clip kept from before, otherwise the "
            "one with more speech.");
}

TEST(RepeatedMoments, TwentyCoveredTokensAtHalfShareQualify) {
  const struct {
    int sharedRun;
    bool withheldExpected;
  } cases[] = {{20, true}, {19, false}};
  // The shorter clip has 40 tokens in both rounds. A run of 20 gives 20 / 40 = 0.5 and just
  // qualifies; 19 gives 0.475 and misses both limits. The share is taken of the shorter clip,
  // since 20 of the longer clip's 60 would be only a third.
  for (const auto& entry : cases) {
    Recording recording;
    const auto longTokens = uniqueTokens("long", 60);
    const auto longer = recording.say(longTokens);
    // The run starts at the longer clip's tenth token, so the match does not depend on a common
    // beginning.
    const std::vector<std::string> copied(longTokens.begin() + 10, longTokens.begin() + 10 + entry.sharedRun);
    const auto shorter = recording.say(concat(copied, uniqueTokens("own", 40 - entry.sharedRun)));
    const auto repeats = withheld({shorter, longer}, {}, {}, recording.words());
    if (entry.withheldExpected) {
      EXPECT_EQ(repeats, (std::vector<Repeat>{{shorter.id, longer.id, 0.5}}));
    } else {
      EXPECT_TRUE(repeats.empty()) << entry.sharedRun;
    }
  }
}

TEST(RepeatedMoments, RetainedClipsWinUnlessTheClipIsShown) {
  Recording recording;
  const auto phrase = uniqueTokens("w", 30);
  const auto retained = recording.say(phrase, "Kept");
  const auto again = recording.say(concat(phrase, uniqueTokens("x", 10)));
  // The retained clip wins with 30 tokens against 40. The 30 shared tokens are 0.75 of the new
  // clip but 1.0 of the retained one, and the larger share is reported.
  EXPECT_EQ(withheld({again}, {retained}, {}, recording.words()),
            (std::vector<Repeat>{{again.id, retained.id, 1.0}}));  // the retained clip's own share
  // The third argument lists clips already shown; a retained clip no longer withholds them.
  EXPECT_TRUE(withheld({again}, {retained}, {again.id}, recording.words()).empty());

  // A shown clip can still lose to an automatic clip kept earlier in the call.
  const auto unrelated = recording.say(uniqueTokens("z", 30));
  const auto longest = recording.say(concat(phrase, uniqueTokens("y", 20)));
  // Here the rival is automatic and longer, 50 tokens against 40, so being shown does not help.
  // The share is 30 / 40 = 0.75.
  EXPECT_EQ(withheld({again, longest}, {unrelated}, {again.id}, recording.words()),
            (std::vector<Repeat>{{again.id, longest.id, 0.75}}));
}

TEST(RepeatedMoments, FirstKeptRivalIsNamedNotTheLargestShare) {
  Recording recording;
  const auto partA = uniqueTokens("a", 25);
  const auto partB = uniqueTokens("b", 30);
  const auto first = recording.say(concat(partA, uniqueTokens("p", 5)));
  const auto second = recording.say(partB);
  const auto both = recording.say(concat(partA, partB));
  const auto repeats = withheld({both}, {first, second}, {}, recording.words());
  ASSERT_EQ(repeats.size(), 1u);
  // The combined clip shares 25 of 30 tokens with the first rival and 30 of 30 with the second.
  // The first is still named, because the search stops at a qualifying kept clip and does not look
  // for a better one.
  EXPECT_EQ(repeats[0].keptID, first.id);
}

TEST(RepeatedMoments, TokensIgnoreCaseAndSplitAtApostrophesAndHyphens) {
  Recording recording;
  std::vector<std::string> spoken, respoken;
  // Each round adds four tokens to both lists: don, t, well and known with its number. Twelve
  // rounds make 48, spoken as 24 words in one clip and 48 in the other.
  for (int i = 0; i < 12; ++i) {
    spoken.push_back("Don't");
    spoken.push_back("well-known" + std::to_string(i));
    respoken.push_back("DON");
    respoken.push_back("t");
    respoken.push_back("Well");
    respoken.push_back("KNOWN" + std::to_string(i));
  }
  const auto first = recording.say(spoken);
  const auto second = recording.say(respoken);
  // Same 48 tokens; the clip said in more words is not longer in tokens, so the earlier start wins.
  EXPECT_EQ(withheld({second, first}, {}, {}, recording.words()), (std::vector<Repeat>{{second.id, first.id, 1.0}}));
}

TEST(RepeatedMoments, WordOnTheClipEndBelongsToTheNextClip) {
  Recording recording;
  const auto phrase = uniqueTokens("w", 20);
  const auto first = recording.say(phrase);
  auto second = recording.say(phrase);
  // Cut the second clip so that its last word's midpoint lies exactly on its end.
  second.end -= 0.5;
  EXPECT_TRUE(withheld({first, second}, {}, {}, recording.words()).empty());
}

TEST(RepeatedMoments, DetailLines) {
  Recording recording;
  const auto kept = recording.say(uniqueTokens("k", 30), "The move");
  const auto untitledKept = recording.say(uniqueTokens("m", 30));
  auto withheldClip = recording.say(uniqueTokens("k", 30), "Why we moved");
  // The start moves past that of the untitled clip at 115, and the line for this clip is expected
  // second although its repeat is listed first.
  withheldClip.start = 2465;
  withheldClip.end = 2550;
  const auto untitled = recording.say(uniqueTokens("m", 30));
  const auto unknown = Uuid::random();

  auto record = TranscriptReader::fixtures::emptyRecord();
  TranscriptReader::SectionRecord section;
  // The stored index counts from 0 and the text from 1, hence "Section 2".
  section.section.index = 1;
  section.clips = {{withheldClip.id}};
  using TranscriptReader::Disposition;
  const TranscriptReader::Diagnostic noQuote{TranscriptReader::FailureClass::quoteNoMatch, "opening", 0, {}, "no quote"};
  // P2 was declined and names no clip. P4 accepts the clip in its second event, so the lookup has
  // to read past the unresolved first one.
  section.proposals = {
      {"P2", {}, {{0, 0, std::nullopt, Disposition::declined("weak")}}},
      {"P4",
       {},
       {{0, 0, std::nullopt, Disposition::unresolved(noQuote)}, {0, 1, std::nullopt, Disposition::accepted(withheldClip.id)}}},
  };
  record.sections = {TranscriptReader::SectionRecord{}, section};

  const std::vector<Repeat> repeats = {
      {withheldClip.id, kept.id, 0.625},
      {untitled.id, untitledKept.id, 0.5},
      {unknown, kept.id, 0.9},
  };
  const auto lines = details(repeats, record, {kept, untitledKept, withheldClip, untitled}, {kept.id});
  // Three repeats give two lines: the unknown ID belongs to no clip in the list and is skipped.
  ASSERT_EQ(lines.size(), 2u);
  const std::string tail =
      "% of one clip's speech is in the other. One clip is kept per moment: a clip kept from before, otherwise the one "
      "with more speech.";
  // This kept clip has no title and is not in the retained set, so it is called "a reader clip";
  // the one below is retained and becomes "the kept clip" with its title.
  EXPECT_EQ(lines[0], "Reader clip, Untitled \u2014 not added: it repeats a reader clip (0:00:45\u20130:01:15); 50" + tail);
  // A share of 0.625 is 62.5 percent and is rounded up to 63.
  EXPECT_EQ(lines[1], "Section 2, P4, Why we moved \u2014 not added: it repeats the kept clip \u201CThe move\u201D "
                      "(0:00:10\u20130:00:40); 63" + tail);
  EXPECT_TRUE(details({}, record, {kept}, {}).empty());

  // Retained without a title, and an empty title used as it is.
  auto emptyTitle = kept;
  emptyTitle.title = "";
  const auto retainedLines = details({{withheldClip.id, untitledKept.id, 1.0}}, TranscriptReader::fixtures::emptyRecord(), {untitledKept, withheldClip}, {untitledKept.id});
  EXPECT_NE(retainedLines.at(0).find("it repeats a kept clip ("), std::string::npos);
  // An empty title is still a title and is quoted as it stands; only a missing one switches to the
  // untitled wording.
  const auto emptyLines = details({{withheldClip.id, kept.id, 1.0}}, TranscriptReader::fixtures::emptyRecord(), {emptyTitle, withheldClip}, {});
  EXPECT_NE(emptyLines.at(0).find("it repeats \u201C\u201D ("), std::string::npos);
}

}  // namespace
}  // namespace dedava
