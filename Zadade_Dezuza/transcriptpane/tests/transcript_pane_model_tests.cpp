// The pane model: evidence rows, row parts, rails, region headers, speaker
// labels and merge targets.
#include "transcriptpane/dezuza_transcript_pane_model.h"
#include "transcriptpane/tests/transcript_fixtures.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace transcript_fixtures;
using Model = DezuzaTranscriptPaneModel;
using Row = DezuzaTranscriptDisplayRow;
using Rail = DezuzaTranscriptRowRail;
using Voice = DezuzaTranscriptSpeakerEditing::Voice;

// The reason is fixed, and the summary test below expects it word for word. A peak of nullopt
// means that none was measured, which is not the same as 0.
TranscriptUnreadRange refused(double start, double end, std::optional<float> peak, std::int64_t attempts = 2) {
  return {start, end, "model.repetition", attempts, peak};
}

// The prefix of an id tells the kind of row: s for a line, r for a refusal, d for detected speech.
// One comparison of ids therefore checks kind, numbering and order together.
std::vector<std::string> idsOf(const std::vector<Row>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id());
  return ids;
}

DezuzaTranscriptRegionMark mark(std::int64_t rank, double start, double end, bool selected = false) {
  return regionMark(rank, start, end, selected);
}

// Five two-second lines of two words each, from 0 to 10 s.
std::vector<TranscriptLine> fiveLines() {
  std::vector<TranscriptLine> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(line(i, 2.0 * i, {"word", "word."}));
  return lines;
}

TEST(TranscriptPaneModel, EvidenceRowsMergeWithLines) {
  // These lines run 10–12 and 20–22, which leaves room for evidence before, between and after
  // them.
  const std::vector<TranscriptLine> lines{line(0, 10, {"a", "b"}), line(1, 20, {"c", "d"})};
  struct Case {
    const char* what;
    std::vector<TranscriptLine> lines;
    std::vector<TranscriptUnreadRange> refusals;
    std::vector<TranscriptCoverageRange> missed;
    std::vector<std::string> ids;
  };
  // Numbers count the rows that are kept, separately for each kind: in the first case the refusals
  // at 30 and 32 go, so the one at 34 becomes r0. In the second, 0–6 without 1.5–3 leaves 0–1.5,
  // too short for a row, and 3–6, which becomes d0. The refusal starts at 1.5 and so comes before
  // it.
  const std::vector<Case> cases{
      {"a peak of exactly 0 drops a refusal, a missing peak keeps it",
       lines,
       {refused(30, 31, 0.0f), refused(32, 33, -0.0f), refused(34, 35, std::nullopt), refused(36, 37, 0.2f)},
       {},
       {"s0", "s1", "r0", "r1"}},
      {"a missed range split by a refusal into 1.5 s and 3 s gives one row",
       lines,
       {refused(1.5, 3, 0.5f)},
       {{0, 6}},
       {"r0", "d0", "s0", "s1"}},
      {"a missed range wholly refused gives none", {}, {refused(0, 10, 0.5f)}, {{1, 9}}, {"r0"}},
      {"evidence at a line's start follows it, before the first line comes first",
       lines,
       {refused(20, 21, 0.5f)},
       {{0, 3}, {10, 13}},
       {"d0", "s0", "d1", "s1", "r0"}},
      {"no lines: evidence alone by start", {}, {refused(5, 6, 0.5f)}, {{0, 3}, {8, 11}}, {"d0", "r0", "d1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(idsOf(Row::rows(c.lines, c.refusals, c.missed)), c.ids);
  }
  // The ids above can't show which piece of the split range was kept, so its times are checked
  // here: 3–6, not 0–1.5.
  const auto split = Row::rows({}, {refused(1.5, 3, 0.5f)}, {{0, 6}});
  // Stops the test here if the count is wrong, since split[1] is read next.
  ASSERT_EQ(split.size(), 2u);
  const auto* speech = std::get_if<Row::DetectedSpeech>(&split[1].value);
  ASSERT_NE(speech, nullptr);
  EXPECT_DOUBLE_EQ(speech->start, 3);
  EXPECT_DOUBLE_EQ(speech->end, 6);
}

TEST(TranscriptPaneModel, EvidenceSummaries) {
  // The extra parentheses are needed because the preprocessor would take the commas inside the
  // braces as separators of macro arguments. The length is rounded to one decimal: 3.46 - 1 = 2.46
  // shows as 2.5s. One attempt takes the singular.
  EXPECT_EQ((Row{Row::DecoderRefusal{0, refused(1, 3.46, 0.5f, 1)}}).evidenceSummary(),
            "Recognizer refused \u00B7 2.5s \u00B7 model.repetition after 1 attempt; words may be here, and no clip "
            "may overlap it");
  EXPECT_EQ((Row{Row::DecoderRefusal{0, refused(1, 2, 0.5f, 3)}}).evidenceSummary(),
            "Recognizer refused \u00B7 1.0s \u00B7 model.repetition after 3 attempts; words may be here, and no clip "
            "may overlap it");
  EXPECT_EQ((Row{Row::DetectedSpeech{0, 4, 7.26}}).evidenceSummary(),
            "Possible missing speech \u00B7 3.3s \u00B7 Click to go here, then Play to listen");
  // A row that holds a line has no evidence to describe and gives the line's own text.
  EXPECT_EQ((Row{line(4, 0, {"Hello", "there."})}).evidenceSummary(), "Hello there.");
}

TEST(TranscriptPaneModel, PartsCutALineAtTheClipEdges) {
  // Words 0–1, 1–2, 2–3, 3–4 (midpoints .5, 1.5, 2.5, 3.5); the gapped line's
  // second word is 1.5–2.0 (midpoint 1.75).
  const TranscriptLine plain = line(7, 0, {"one", "two", "three", "four"});
  // Only the second word's start moves; its end stays at 2, which opens a gap from 1 to 1.5.
  TranscriptLine gapped = plain;
  gapped.words[1].start = 1.5;
  // Emptied together with the changed start, so the copy carries no instants that belong to the
  // old one.
  gapped.wordInstants.clear();
  struct Piece {
    double start, end;
    std::string text;
    bool inClip;
  };
  struct Case {
    const char* what;
    TranscriptLine line;
    DezuzaTranscriptInclusion inclusion;
    std::vector<Piece> pieces;
  };
  // A word belongs to the side its midpoint is on. With the clip 1.2–3.0, "two" (midpoint 1.5) is
  // inside although it starts at 1, and its piece starts at the edge, 1.2. In the gapped line the
  // word starts at 1.5, after the edge, so the piece starts there. A line without words is never
  // cut: it is inside as a whole if it overlaps the clip, and touching at 4 is no overlap.
  const std::vector<Case> cases{
      {"out, in, out: the edges start the later pieces",
       plain,
       {1.2, 3.0},
       {{0, 1, "one", false}, {1.2, 3, "two three", true}, {3, 4, "four", false}}},
      {"a clip start in the gap before a word starts the piece at the word",
       gapped,
       {1.2, 10},
       {{0, 1, "one", false}, {1.5, 4, "two three four", true}}},
      {"all inside: the whole line", plain, {0, 10}, {{0, 4, "one two three four", true}}},
      {"an empty clip: the whole line outside", plain, {3, 3}, {{0, 4, "one two three four", false}}},
      {"a line without words overlapping the clip", bareLine(7, 0, 4), {3.9, 5}, {{0, 4, "text", true}}},
      {"a line without words touching the clip", bareLine(7, 0, 4), {4, 5}, {{0, 4, "text", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = DezuzaTranscriptRowPart::parts(c.line, c.inclusion);
    // The loop below indexes both lists with one counter, so a difference in size has to end the
    // test first.
    ASSERT_EQ(parts.size(), c.pieces.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].ordinal, static_cast<int>(i));
      EXPECT_EQ(parts[i].id(), "s7-" + std::to_string(i));
      EXPECT_DOUBLE_EQ(parts[i].sentence.start, c.pieces[i].start);
      EXPECT_DOUBLE_EQ(parts[i].sentence.end, c.pieces[i].end);
      EXPECT_EQ(parts[i].sentence.text, c.pieces[i].text);
      EXPECT_EQ(parts[i].inClip, c.pieces[i].inClip);
    }
    // A line that isn't cut must come back equal in all compared fields, not just in the times and
    // text checked above.
    if (parts.size() == 1) {
      EXPECT_EQ(parts[0].sentence, c.line);
    }
  }
}

TEST(TranscriptPaneModel, Rails) {
  const auto lines = fiveLines();
  // Two other clips meeting on line 2, and one of no length.
  const auto other = Model::clipRailMap({mark(1, 0, 5), mark(2, 4.5, 9), mark(3, 6, 6)}, lines);
  const Model::RailMap expectedOther{{0, {Rail::Tone::other, true, false}},
                                     {1, {Rail::Tone::other, false, false}},
                                     {2, {Rail::Tone::other, true, true}},
                                     {3, {Rail::Tone::other, false, false}},
                                     {4, {Rail::Tone::other, false, true}}};
  EXPECT_EQ(other, expectedOther);
  EXPECT_TRUE(Model::clipRailMap({mark(1, 0, 5, true)}, lines).empty()) << "the open clip has its own rail";

  const Model::RailMap expectedOpen{{1, {Rail::Tone::open, true, false}}, {2, {Rail::Tone::open, false, true}}};
  EXPECT_EQ(Model::openRailMap({3.2, 5.4}, lines), expectedOpen);
  // Neither a range of no length nor one past the last line's end at 10 gives a rail.
  EXPECT_TRUE(Model::openRailMap({5, 5}, lines).empty());
  EXPECT_TRUE(Model::openRailMap({20, 30}, lines).empty());

  // A range within one line, here 6.1–7.9 in 6–8, both starts and ends there.
  const Model::RailMap single{{3, {Rail::Tone::open, true, true}}};
  EXPECT_EQ(Model::openRailMap({6.1, 7.9}, lines), single);
}

TEST(TranscriptPaneModel, RegionHeadersAndTheLiveTrimOfTheOpenClip) {
  const auto lines = fiveLines();
  const auto open = mark(4, 2.5, 7, true);
  const auto before = mark(1, 3.0, 4);
  const auto after = mark(2, 0.5, 1);
  // Starts after the last line, so it gets no header, and the count of two below depends on that.
  const auto past = mark(3, 50, 60);
  // The live trim starts at line 1 (words 2–3 and 3–4): the open clip's
  // header goes there with the trim's times.
  const auto maps = Model::derivedMaps(lines, {open, before, after, past}, {2.2, 4.6}, {});
  ASSERT_EQ(maps.regionHeaders.size(), 2u);
  ASSERT_EQ(maps.regionHeaders.at(0).size(), 1u);
  EXPECT_EQ(maps.regionHeaders.at(0)[0].id, after.id);
  const auto& atOne = maps.regionHeaders.at(1);
  ASSERT_EQ(atOne.size(), 2u);
  // The open clip comes first although its rank, 4, is higher than the other's 1; its start, 2.2,
  // is before 3.0.
  EXPECT_EQ(atOne[0].id, open.id);
  EXPECT_DOUBLE_EQ(atOne[0].start, 2.2);
  EXPECT_DOUBLE_EQ(atOne[0].end, 4.6);
  EXPECT_EQ(atOne[1].id, before.id);

  // Without a clip range the open clip's header goes by its own start and times.
  const auto empty = Model::derivedMaps(lines, {open}, {4, 4}, {});
  // Asserted first because at(1) throws when the line has no header.
  ASSERT_EQ(empty.regionHeaders.count(1), 1u);
  EXPECT_DOUBLE_EQ(empty.regionHeaders.at(1)[0].start, 2.5);
  EXPECT_TRUE(empty.openRail.empty());
}

TEST(TranscriptPaneModel, SpeakerLabels) {
  // S1 and S2 share a name on purpose: labels follow the shown name, not the identifier.
  const SpeakerNames names{{"S1", "Ana"}, {"S2", "Ana"}, {"S3", "Ben"}};
  struct Case {
    const char* what;
    std::vector<std::optional<std::string>> speakers;
    std::set<int> headerRows;
    std::set<int> expected;
  };
  // A row gets a label when its name differs from the row before or when a header stands above it.
  // Once one line has a speaker, lines without one count as a voice of their own, so nullopt, S3,
  // nullopt labels all three rows. If no line has a speaker, even a header brings no label.
  const std::vector<Case> cases{
      {"two identifiers of one name show one label", {"S1", "S2", "S3"}, {}, {0, 2}},
      {"a label repeats under a header", {"S1", "S2", "S3"}, {1}, {0, 1, 2}},
      {"no speakers: no labels", {std::nullopt, std::nullopt}, {0}, {}},
      {"the first line always, and a speaker coming and going", {std::nullopt, "S3", std::nullopt}, {}, {0, 1, 2}},
      {"an unnamed identifier counts as itself", {"S9", "S9", "S1"}, {}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TranscriptLine> lines;
    // Index and start both come from the number of lines made so far: 0 at 0 s, 1 at 2 s, 2 at 4
    // s.
    for (const auto& speaker : c.speakers)
      lines.push_back(line(static_cast<int>(lines.size()), 2.0 * lines.size(), {"x"}, speaker));
    EXPECT_EQ(Model::speakerLabelRows(lines, c.headerRows, names), c.expected);
  }
  EXPECT_EQ(Model::speakerLabel(line(0, 0, {"x"}), names), DezuzaTranscriptSpeakerLabel::unlabelled());
  EXPECT_EQ(DezuzaTranscriptSpeakerLabel::unlabelled().text(), "Unlabelled");
  EXPECT_EQ(Model::speakerLabel(line(0, 0, {"x"}, "S3"), names), DezuzaTranscriptSpeakerLabel::named("S3", "Ben"));
  // An identifier without a name gives no label at all, unlike a line without a speaker.
  // speakerLabelRows still lists such a row, as the S9 case above shows, so a caller has to handle
  // nullopt for a listed row.
  EXPECT_EQ(Model::speakerLabel(line(0, 0, {"x"}, "S9"), names), std::nullopt);
}

TEST(TranscriptPaneModel, MergeTargetsKeepTheFirstVoiceOfEachOtherName) {
  const std::vector<Voice> voices{
      {"A", "Ana", false}, {"B", "Ben", false}, {"B2", "Ben", true}, {"C", "Cy", false}, {"A2", "Ana", true}};
  // Hides the function of the same name above, which takes rows instead of voices.
  const auto idsOf = [](const std::vector<Voice>& list) {
    std::vector<std::string> ids;
    for (const auto& voice : list) ids.push_back(voice.id);
    return ids;
  };
  // Both voices named Ana are left out, A2 as well as A, and of the two Bens only the first in
  // list order, B, is offered. The results keep the order of the voices.
  EXPECT_EQ(idsOf(Model::mergeTargets("Ana", voices)), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(idsOf(Model::mergeTargets("Ben", voices)), (std::vector<std::string>{"A", "C"}));
  EXPECT_TRUE(Model::mergeTargets("Solo", {{"S", "Solo", false}}).empty());
}

}  // namespace
}  // namespace dedava::dezuza
