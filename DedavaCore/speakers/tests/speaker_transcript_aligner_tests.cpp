// Naming speakers from a reference transcript: lines, tokens, scores,
// candidates, the chain and its repair, and the roster.
#include "foundation/json_codec.h"
#include "speakers/speaker_transcript_aligner.h"

#include "speakers/tests/speaker_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Aligner = SpeakerTranscriptAligner;
using Line = Aligner::ReferenceLine;
using Candidate = Aligner::Candidate;

using testing::diarizedRecording;
// Timestamps in results are compared with ==, so the tests need one instant that never moves. The
// clock below returns it, and the expected people and provenances are built from it.
const TimePoint fixedNow = TimePoint(std::chrono::seconds(1'700'000'000));

TimePoint clock() { return fixedNow; }

// Person ids 00000000-0000-4000-8000-00000000000n in the order they are made.
Aligner::NewPersonID counter() {
  // The count lives inside the returned closure, which is why the lambda is mutable. Calling
  // counter() again starts over at 1, so two align calls in one test hand out the same ids.
  return [n = 0]() mutable {
    std::array<std::uint8_t, 16> bytes{};
    // These two bytes carry the UUID version and variant bits, so the made ids have the form of a
    // version 4 UUID.
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    // Incremented before use, so the first id ends in 01. Just one byte holds the count, so ids
    // stay distinct for 255 calls; the 256th would wrap to 00.
    bytes[15] = static_cast<std::uint8_t>(++n);
    return Uuid(bytes);
  };
}

// Segment ids start at 100 so that they cannot be mistaken for positions: the fifth segment has
// index 4 and id 104. A given label goes on every segment together with confidence 0.5, which lets
// a test see whether align removes both.
Transcript transcriptOfLines(const std::vector<std::string>& texts, std::optional<std::string> label = std::nullopt) {
  std::vector<TranscriptSegment> segments;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A segment starts every five seconds and lasts four: index 2 runs from 10 to 14, with a
    // second of silence before the next.
    const double start = 5.0 * static_cast<double>(i);
    segments.push_back({static_cast<std::int64_t>(100 + i), start, start + 4, texts[i], label,
                        label ? std::optional<double>(0.5) : std::nullopt, std::nullopt});
  }
  return Transcript(std::move(segments), "en", "test-model");
}

// A fresh counter is made per call, so the people a call creates get ids from 1 upwards whatever
// ran before.
Aligner::Result align(const Transcript& transcript, const std::vector<Line>& reference,
                      std::optional<Uuid> source = std::nullopt, const std::vector<Person>& people = {}) {
  return Aligner::align(transcript, reference, source, people, clock, counter());
}

// Labels come back in segment order, with nullopt where a segment has none, so a comparison also
// checks which segments stayed unnamed.
std::vector<std::optional<std::string>> labels(const Aligner::Result& result) {
  std::vector<std::optional<std::string>> out;
  for (const auto& segment : result.transcript.segments()) out.push_back(segment.speakerId);
  return out;
}

// ---- reference lines -----------------------------------------------------------------

TEST(ReferenceLines, EveryNewlineFormGivesTheSameLines) {
  // The doubled newline in the text must not yield an empty entry, the split is at the first colon
  // ("Yes: indeed" stays whole), and blanks around both name and text are trimmed.
  const std::vector<Line> expected{{"Alice", "Hello there."}, {"Bob", "Yes: indeed"}, {"Alice", "hello"}};
  // Most of the single-byte forms print the same size on failure. In UTF-8 U+2028 and U+2029 take
  // three bytes and U+0085 two, so a parser that looks at single bytes would miss them.
  for (const std::string newline : {"\n", "\r\n", "\r", "\u2028", "\u2029", "\u0085", "\v", "\f"}) {
    const std::string text = "Alice: Hello there." + newline + newline + "Bob: Yes: indeed" + newline + "  Alice : hello  ";
    EXPECT_EQ(Aligner::parseColonDelimitedLines(text), expected) << "newline bytes " << newline.size();
  }
}

TEST(ReferenceLines, UnusableLinesAreSkipped) {
  // A line needs a non-empty name and a non-empty text, and one starting with # is dropped. Since
  // the first colon splits, a leading time is taken for the name: "10:30 Bob: hi" gives the
  // speaker "10". Repeated lines are kept, because their positions matter to the order-following
  // chain.
  const std::vector<std::pair<std::string, std::vector<Line>>> cases{
      {"Alice:", {}},
      {": hello", {}},
      {"# Alice: hi", {}},
      {"Alice - hi", {}},
      {"Alice\uFF1A hi", {}},  // only the ASCII colon splits
      {"10:30 Bob: hi", {{"10", "30 Bob: hi"}}},
      {"Dr. Jane O'Neil:\tWe begin.", {{"Dr. Jane O'Neil", "We begin."}}},
      {"Alice: one\nAlice: one", {{"Alice", "one"}, {"Alice", "one"}}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Aligner::parseColonDelimitedLines(text), expected) << text;
}

TEST(ReferenceLines, LinesRoundTripThroughJSON) {
  const Line line{"Alice", "Hi."};
  EXPECT_EQ(dumpJsonCompact(line.toJson()), R"({"speakerName":"Alice","text":"Hi."})");
  EXPECT_EQ(Line::fromJson(line.toJson(), JsonPath("line")), line);
  // A missing text is an error, not an empty string, so a damaged record cannot pass for a line.
  EXPECT_THROW(Line::fromJson(parseJson(R"({"speakerName":"Alice"})"), JsonPath("line")), JsonDecodeError);
}

// ---- text scoring ---------------------------------------------------------------------

TEST(ReferenceTextScoring, TokensDropStopWordsShortPiecesAndSeparators) {
  // Apostrophes and hyphens separate, and one-letter remains are dropped: "isn't" leaves "isn",
  // "e-mail" leaves "mail". Two digits are long enough to stay. Accents are kept, so "café" and
  // "cafe" do not match, and repeats are kept as well, which the scoring relies on.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"It's the end, isn't it?", {"end", "isn"}},
      {"Café", {"café"}},
      {"cafe", {"cafe"}},
      {"Cafe\u0301", {"café"}},  // the same word composed or not
      {"don't e-mail 42 times", {"don", "mail", "42", "times"}},
      {"The uh UM, you and I", {}},
      {"ÉCOLE école", {"école", "école"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Aligner::normalizedTokens(text), expected) << text;
}

TEST(ReferenceTextScoring, PlaceholderLines) {
  // A template id is the word speaker or spk in either case, a separator and one number, with an
  // optional trailing colon. The refused ids below differ in one respect each: a letter for the
  // number, a second number, another word, or no number.
  for (const std::string id : {"Speaker 1", "SPEAKER_00", "spk-3", "Speaker 12:"}) {
    EXPECT_TRUE(Aligner::isTemplateSpeakerID(id)) << id;
  }
  for (const std::string id : {"Speaker A", "Speaker 1 2", "Speakers 1", "Host 1", "Speaker"}) {
    EXPECT_FALSE(Aligner::isTemplateSpeakerID(id)) << id;
  }
  // The opening and closing marks must both be present and enclose something; otherwise there is
  // no body. The body keeps its case.
  const std::vector<std::pair<std::string, std::optional<std::string>>> bodies{
      {"[Speaker roster]", "Speaker roster"}, {"<a>", "a"}, {"{b}", "b"},       {"(c)", "c"},
      {"__d__", "d"},                         {"[]", std::nullopt}, {"____", std::nullopt}, {"[open", std::nullopt},
  };
  for (const auto& [text, body] : bodies) EXPECT_EQ(Aligner::delimitedPlaceholderBody(text), body) << text;
  // Two kinds of line are left out: template ids, here with blanks around them, and delimited
  // bodies that read "speaker roster" once case and underscores are evened out. Delimiters alone
  // do not suffice, as "[Speaker notes]" below shows.
  for (const std::string line : {"[Speaker roster]", "<SPEAKER ROSTER>", "__speaker_roster__", " Speaker 2 "}) {
    EXPECT_TRUE(Aligner::isLeftOutOfMatching(line)) << line;
  }
  for (const std::string line : {"(roster of speakers)", "[Speaker notes]", "Speaker two"}) {
    EXPECT_FALSE(Aligner::isLeftOutOfMatching(line)) << line;
  }
}

TEST(ReferenceTextScoring, Scores) {
  using P = Aligner::PreparedText;
  // Identical texts of four tokens, one of them long: capped at 1.
  EXPECT_DOUBLE_EQ(Aligner::textScore(P::make("cats dogs birds fish"), P::make("cats dogs birds fish")), 1.0);
  // One short token inside a line of six: the length penalty applies.
  EXPECT_NEAR(Aligner::textScore(P::make("yes"), P::make("yes well maybe later then okay")), 0.78 * 2 / 7 - 0.18, 1e-12);
  // Without a shared token the result is exactly 0, so bonuses and the length penalty do not push
  // it to either side.
  EXPECT_EQ(Aligner::textScore(P::make("nothing shared"), P::make("entirely other words")), 0);
  // The phrase bonus finds one phrase inside the other even within a token;
  // the long-word bonus counts the segment's tokens with repeats.
  EXPECT_NEAR(Aligner::textScore(P::make("cat sat mat"), P::make("tomcat sat mat")), 0.78 * 2 / 3 + 0.18, 1e-12);
  // All three segment tokens are among the line's four: shares of 1 and 0.75 combine to 2 × 0.75 /
  // 1.75, about 0.857. Times 0.78 plus the phrase bonus of 0.18 that is about 0.849.
  EXPECT_NEAR(Aligner::textScore(P::make("sat mat big"), P::make("tomcat sat mat big")), 0.78 * 1.5 / 1.75 + 0.18, 1e-12);
  // The repeat does not lower the overlap, which counts as full: 0.78 + 0.12 = 0.90. The 0.18
  // phrase bonus is not part of this total.
  EXPECT_NEAR(Aligner::textScore(P::make("river river"), P::make("river")), std::min(1.0, 0.78 + 0.12), 1e-12);
}

TEST(ReferenceTextScoring, CandidatesNeedSharedWordsAndAScore) {
  const std::vector<std::string> reference{
      "alpha",                                  // 0
      "Speaker 2",                              // 1: a template id, never matched
      "[Speaker roster] alpha",                 // 2: ordinary text
      "yes well maybe later then okay",         // 3
      "alpha bravo charlie delta",              // 4
  };
  const std::vector<std::string> segments{
      "alpha alpha alpha",        // 3 tokens: one shared word is enough
      "alpha alpha alpha alpha",  // 4 tokens: two distinct shared words needed
      "yes",                      // penalised below the threshold
      "delta charlie bravo alpha",
      "speaker",
  };
  // Segments come first and reference lines second, the same order of arguments as in textScore.
  const auto candidates = Aligner::makeCandidates(segments, reference);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto& c : candidates) {
    pairs.emplace_back(c.segmentIndex, c.referenceIndex);
    EXPECT_GE(c.score, Aligner::candidateThreshold);
    // The stored score must be the plain textScore of the pair, since the chain adds these values
    // up and the repair compares them with fixed limits.
    EXPECT_DOUBLE_EQ(c.score, Aligner::textScore(Aligner::PreparedText::make(segments[c.segmentIndex]),
                                                 Aligner::PreparedText::make(reference[c.referenceIndex])));
  }
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 0}, {0, 2}, {3, 4}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(Aligner::makeCandidates({""}, reference).empty());
}

// ---- the chain and its repair ---------------------------------------------------------

TEST(ReferenceNamingSelection, ChainFollowsBothOrdersAndPrefersTheEarlierLine) {
  // The strong pair of segment 2 lies behind the chain in the reference; the
  // chain goes on to line 3 instead. Between the equal totals through line 1
  // and line 2 the prefix query keeps the first slot it visits.
  const std::vector<Candidate> candidates{{0, 0, 0.8}, {1, 1, 0.7}, {1, 2, 0.7}, {2, 0, 0.9}, {2, 3, 0.6}};
  const auto chain = Aligner::selectMonotonicMatches(candidates, 4);
  const std::vector<Candidate> expected{{0, 0, 0.8}, {1, 2, 0.7}, {2, 3, 0.6}};
  EXPECT_EQ(chain, expected);
  // Staying on one line costs a little, so an equal chain from an earlier line wins.
  const std::vector<Candidate> stay{{0, 0, 0.6}, {1, 0, 0.6}, {1, 1, 0.6}};
  const std::vector<Candidate> stayed{{0, 0, 0.6}, {1, 1, 0.6}};
  EXPECT_EQ(Aligner::selectMonotonicMatches(stay, 2), stayed);
  EXPECT_TRUE(Aligner::selectMonotonicMatches({}, 3).empty());
}

TEST(ReferenceNamingSelection, RepairAddsOrReplacesOnlyStrongUnambiguousCandidates) {
  const std::vector<Line> reference{{"Alice", "a"}, {"Bob", "b"}, {"alice", "c"}, {"Bob", "d"}};
  struct Case {
    std::string name;
    std::vector<Candidate> chain;
    std::vector<Candidate> candidates;
    std::vector<Candidate> expected;
  };
  // The limits, traced: 0.97 against the chain's 0.9 is 0.07 better and replaces it, 0.95 is 0.05
  // better and does not. Ambiguity comes first: 0.95 beats the chain's 0.6 by far, yet a rival
  // name at 0.94 blocks it. Between two lines of one name the higher score is taken.
  const std::vector<Case> cases{
      {"a strong candidate outside the chain is added", {}, {{0, 0, 0.95}}, {{0, 0, 0.95}}},
      {"below 0.9 nothing is added", {}, {{0, 0, 0.89}}, {}},
      {"another name within 0.02 is ambiguous", {}, {{0, 0, 0.95}, {0, 1, 0.94}}, {}},
      {"ambiguity leaves the chain's match", {{0, 3, 0.6}}, {{0, 0, 0.95}, {0, 1, 0.94}, {0, 3, 0.6}}, {{0, 3, 0.6}}},
      {"'Alice' and 'alice' are different names here", {}, {{0, 0, 0.95}, {0, 2, 0.95}}, {}},
      {"the same name within 0.02 is not ambiguous", {}, {{0, 1, 0.94}, {0, 3, 0.95}}, {{0, 3, 0.95}}},
      {"0.06 better replaces the chain's match", {{0, 1, 0.9}}, {{0, 0, 0.97}, {0, 1, 0.9}}, {{0, 0, 0.97}}},
      {"less than 0.06 better keeps it", {{0, 1, 0.9}}, {{0, 0, 0.95}, {0, 1, 0.9}}, {{0, 1, 0.9}}},
      {"results by segment", {{3, 1, 0.7}}, {{1, 0, 0.92}, {3, 1, 0.7}}, {{1, 0, 0.92}, {3, 1, 0.7}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Aligner::repairWithHighConfidenceCandidates(c.chain, c.candidates, reference), c.expected) << c.name;
  }
}

// The names alternate and the lines have largely separate words, so a segment that repeats a line
// pairs with that line and a wrong label shows up at once.
const std::vector<Line> meeting{
    {"Alice", "We should talk about the budget forecast today"},
    {"Bob", "Sure, the numbers look strange this quarter"},
    {"Alice", "Let me explain the marketing spending plan"},
    {"Bob", "That sounds reasonable enough for everyone"},
};

TEST(ReferenceNaming, ACatchPhraseSaidAgainIsLabelledOnlyThroughTheRepair) {
  const auto transcript = transcriptOfLines({meeting[0].text, meeting[1].text, meeting[2].text, meeting[3].text,
                                        "We should talk about the budget forecast today"});
  const auto candidates = Aligner::makeCandidates(
      [&] {
        // Texts are collected in segment order, so a candidate's segmentIndex is also the position
        // in the transcript.
        std::vector<std::string> texts;
        for (const auto& s : transcript.segments()) texts.push_back(s.text);
        return texts;
      }(),
      {meeting[0].text, meeting[1].text, meeting[2].text, meeting[3].text});
  const auto chain = Aligner::selectMonotonicMatches(candidates, meeting.size());
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain.back().segmentIndex, 3u);

  const auto result = align(transcript, meeting);
  const std::vector<std::optional<std::string>> expected{"ref_alice", "ref_bob", "ref_alice", "ref_bob", "ref_alice"};
  EXPECT_EQ(labels(result), expected);
  EXPECT_EQ(result.transcript.segments()[4].speakerConfidence, 1.0);
  ASSERT_EQ(result.matches.size(), 5u);
  // A match names the segment by its id, 100 + 4, not by its index.
  EXPECT_EQ(result.matches[4], (Aligner::Match{104, "ref_alice"}));
}

TEST(ReferenceNaming, ASentenceOnTwoSpeakersLinesIsNeverRepaired) {
  const std::vector<Line> reference{
      {"Alice", "the weather is lovely outside today friends"},
      {"Bob", "the weather is lovely outside today friends"},
      {"Alice", "completely different words here tonight please"},
  };
  const auto result = align(transcriptOfLines({"completely different words here tonight please",
                                          "the weather is lovely outside today friends"}),
                            reference);
  const std::vector<std::optional<std::string>> expected{"ref_alice", std::nullopt};
  EXPECT_EQ(labels(result), expected);
  // Where the chain can reach it, it still places it.
  const auto placed = align(transcriptOfLines({"the weather is lovely outside today friends"}), reference);
  EXPECT_EQ(labels(placed), std::vector<std::optional<std::string>>{"ref_alice"});
}

TEST(ReferenceNaming, OneLineSpokenAcrossThreeSegmentsLabelsAllThree) {
  const std::vector<Line> reference{
      {"Alice", "Morning sunlight painted distant mountains golden while travelers gathered beside quiet rivers."},
      {"Bob", "Nobody expected such wonderful weather yesterday."},
  };
  const auto result = align(transcriptOfLines({"Morning sunlight painted distant", "mountains golden while travelers",
                                          "gathered beside quiet rivers.", "Nobody expected such wonderful weather"}),
                            reference);
  const std::vector<std::optional<std::string>> expected{"ref_alice", "ref_alice", "ref_alice", "ref_bob"};
  EXPECT_EQ(labels(result), expected);
}

TEST(ReferenceNaming, AReferenceSharingNoWordsStripsEveryLabelAndStillNamesItsSpeakers) {
  // The old labels go although nothing replaces them, so labels from an earlier diarization do not
  // mix with ids from the reference. The roster is built from the names, not the matches, and
  // Alice's second line adds no second speaker.
  const auto result = align(transcriptOfLines({"first words", "second words"}, "DIARIZED/0"),
                            {{"Alice", "nothing alike"}, {"Bob", "entirely other"}, {"Alice", "again none"}});
  EXPECT_EQ(labels(result), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  for (const auto& segment : result.transcript.segments()) EXPECT_FALSE(segment.speakerConfidence);
  EXPECT_TRUE(result.matches.empty());
  ASSERT_EQ(result.speakers.size(), 2u);
  EXPECT_EQ(result.people.size(), 2u);
}

TEST(ReferenceNaming, EmptyInputsGiveTheTranscriptBackUnchanged) {
  const auto labelled = transcriptOfLines({"hello there"}, "DIARIZED/0");
  const std::vector<Person> people{{Uuid::random(), "Jane", std::nullopt, std::nullopt, fixedNow}};
  // An empty side returns early, before labels are stripped or a roster is built: even the
  // meeting's names yield no speakers for an empty transcript. The braced list keeps both results
  // alive for the whole loop.
  for (const auto& result : {align(labelled, {}, diarizedRecording, people),
                             align(Transcript({}, "en", "test-model"), meeting, diarizedRecording, people)}) {
    EXPECT_TRUE(result.speakers.empty());
    EXPECT_EQ(result.people, people);
    EXPECT_TRUE(result.matches.empty());
  }
  // The old label and its 0.5 confidence both survive, unlike with a reference that merely shares
  // no words.
  EXPECT_EQ(align(labelled, {}, diarizedRecording, people).transcript, labelled);
}

TEST(ReferenceNaming, NamespacedIdsEverywhereButTheAutoLabel) {
  const auto result = align(transcriptOfLines({meeting[0].text, meeting[1].text}), meeting, diarizedRecording);
  // The recording's id was parsed from lowercase and is written in capitals here. Labels, matches
  // and speaker ids must use the same spelling, since they are compared as strings.
  const std::string prefix = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/";
  EXPECT_EQ(labels(result), (std::vector<std::optional<std::string>>{prefix + "ref_alice", prefix + "ref_bob"}));
  EXPECT_EQ(result.matches[1], (Aligner::Match{101, prefix + "ref_bob"}));
  ASSERT_EQ(result.speakers.size(), 2u);
  EXPECT_EQ(result.speakers[0].id, prefix + "ref_alice");
  EXPECT_EQ(result.speakers[0].autoLabel, "ref_alice");
  EXPECT_EQ(result.speakers[0].sourceAssetID, diarizedRecording);
  // Speakers get a numbered display name; "Bob" is found on the linked person.
  EXPECT_EQ(result.speakers[1].displayName, "Speaker 2");
  // Every label written names one of the returned speakers.
  for (const auto& segment : result.transcript.segments()) {
    EXPECT_TRUE(std::any_of(result.speakers.begin(), result.speakers.end(),
                            [&](const Speaker& s) { return s.id == segment.speakerId; }));
  }
  const auto json = result.toJson();
  // Equality after the round trip covers optional fields too, so a field left out of either
  // direction would show as a difference when it holds a value.
  EXPECT_EQ(Aligner::Result::fromJson(json, JsonPath("result")), result);
  EXPECT_TRUE(json.contains("matches") && json.contains("people") && json.contains("speakers"));
}

// ---- the roster -----------------------------------------------------------------------

TEST(ReferenceRoster, SpeakerIdsAndNameKeys) {
  // A run of other characters becomes one underscore and those at the ends vanish; if nothing
  // remains, the id falls back to ref_speaker. Composed and decomposed accents give one id, but
  // the accent itself stays.
  const std::vector<std::pair<std::string, std::string>> ids{
      {"Dr. Jane O'Neil", "ref_dr_jane_o_neil"}, {"Alice", "ref_alice"}, {"ALICE", "ref_alice"},
      {"José", "ref_josé"},                      {"Jose\u0301", "ref_josé"}, {"???", "ref_speaker"},
      {"  __Bob__  ", "ref_bob"},
  };
  for (const auto& [name, id] : ids) EXPECT_EQ(Aligner::stableSpeakerID(name), id) << name;
  // The key folds more than the speaker id does: case, accents, full-width letters and runs of
  // blanks. Two names can therefore have different ids and still mean one person.
  EXPECT_EQ(Aligner::nameKey("  José   GARCÍA "), "jose garcia");
  EXPECT_EQ(Aligner::nameKey("ＪＡＮＥ doe"), "jane doe");
  EXPECT_EQ(Aligner::nameKey("Straße"), Aligner::nameKey("STRASSE"));
  // A name of blanks alone has an empty key.
  EXPECT_EQ(Aligner::nameKey(" \t "), "");
}

TEST(ReferenceRoster, PeopleAreReusedByNameKeyAndMadeOnce) {
  const Uuid jane = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  const Uuid otherJane = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  const Person janeDoe{jane, "Jane Doe", NameProvenance::userSet(fixedNow), std::nullopt, fixedNow};
  const Person sameKey{otherJane, "jane doe", std::nullopt, std::nullopt, fixedNow};
  // Five lines make four speakers, as "alice" repeats "Alice". They need only two new people:
  // "JANE  DOE" finds an existing one, and "Jose" and "José" have different ids but the same key.
  const std::vector<Line> reference{{"Alice", "one"}, {"JANE  DOE", "two"}, {"alice", "three"},
                                    {"Jose", "four"}, {"José", "five"}};
  const auto roster = Aligner::buildRoster(reference, {janeDoe, sameKey}, diarizedRecording, clock, counter());

  ASSERT_EQ(roster.speakers.size(), 4u);  // alice, jane doe, jose, josé
  ASSERT_EQ(roster.people.size(), 4u);    // the two existing, Alice, Jose
  // Existing people come first and unchanged; the reference's spelling "JANE  DOE" does not
  // overwrite the name the user set.
  EXPECT_EQ(roster.people[0], janeDoe);
  EXPECT_EQ(roster.people[1], sameKey);
  const Person& alice = roster.people[2];
  EXPECT_EQ(alice.displayName, "Alice");
  // A new person's name is marked as asserted, with the recording it came from and the clock's
  // time, which keeps it distinct from a name set by the user.
  EXPECT_EQ(alice.nameProvenance, (NameProvenance{NameProvenance::Kind::asserted, {}, diarizedRecording, fixedNow}));
  EXPECT_EQ(alice.createdAt, fixedNow);
  EXPECT_FALSE(alice.voiceCentroid);
  EXPECT_EQ(roster.people[3].displayName, "Jose");

  // Speakers follow the first appearance of their id in the reference, not the alphabet or the
  // order of the people.
  const std::vector<std::string> autoLabels{roster.speakers[0].autoLabel, roster.speakers[1].autoLabel,
                                            roster.speakers[2].autoLabel, roster.speakers[3].autoLabel};
  EXPECT_EQ(autoLabels, (std::vector<std::string>{"ref_alice", "ref_jane_doe", "ref_jose", "ref_josé"}));
  EXPECT_EQ(roster.speakers[0].personID, alice.id);
  EXPECT_EQ(roster.speakers[1].personID, jane);  // the first person with the key
  EXPECT_EQ(roster.speakers[2].personID, roster.people[3].id);
  // The second spelling reuses the person made for the first one moments earlier, so the lookup
  // must include people added during the same call.
  EXPECT_EQ(roster.speakers[3].personID, roster.people[3].id);
  for (std::size_t n = 0; n < roster.speakers.size(); ++n) {
    EXPECT_EQ(roster.speakers[n].displayName, "Speaker " + std::to_string(n + 1));
    // The link has its own provenance, and it is asserted even for Jane, whose name was set by the
    // user.
    EXPECT_EQ(roster.speakers[n].linkProvenance, (NameProvenance{NameProvenance::Kind::asserted, {}, diarizedRecording, fixedNow}));
    EXPECT_FALSE(roster.speakers[n].voiceEmbedding);
  }
}

TEST(ReferenceRoster, WithoutARecordingIdsAreBare) {
  const auto roster = Aligner::buildRoster({{"Jane Doe", "hi"}}, {}, std::nullopt, clock, counter());
  ASSERT_EQ(roster.speakers.size(), 1u);
  EXPECT_EQ(roster.speakers[0].id, "ref_jane_doe");
  EXPECT_FALSE(roster.speakers[0].sourceAssetID);
  // The provenance is still present without a recording; just its source is empty. Reading it
  // through the arrow relies on that.
  EXPECT_EQ(roster.people[0].nameProvenance->sourceAssetID, std::nullopt);
}

}  // namespace
}  // namespace dedava
