// RTTM files, the maximum-weight assignment and diarization error scoring.
#include "foundation/json_codec.h"
#include "speakers/diarization_scorer.h"
#include "speakers/hungarian_maximum.h"
#include "speakers/rttm.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace dedava {
namespace {

using Turns = std::vector<SpeakerTurn>;

// Returns a plain word when nothing is thrown, so a record wrongly accepted shows up as a readable
// mismatch. An exception of another type passes through and fails the test.
std::string parseFailure(std::string_view text) {
  try {
    RTTM::parse(text);
  } catch (const RTTM::ParseError& error) {
    return error.description();
  }
  return "parsed";
}

TEST(RTTM, ReadsSpeakerRecords) {
  struct Case {
    std::string name;
    std::string text;
    Turns turns;
  };
  // A turn's end is start plus duration, 0.5 + 1.25 = 1.75, and the speaker is the eighth field,
  // so eight fields are enough. A zero duration is accepted. The record type is case-sensitive:
  // the lower-case "speaker" line is skipped. The Unicode line separator and next-line character
  // end a line just as a newline does, and a no-break space before a record counts as a blank.
  const std::vector<Case> cases{
      {"full record", "SPEAKER f 1 0.5 1.25 <NA> <NA> A <NA> <NA>\n", {{"A", 0.5, 1.75}}},
      {"eight fields", "SPEAKER f 1 2 0 <NA> <NA> B", {{"B", 2, 2}}},
      {"runs of blanks", "  SPEAKER\tf  1 \t +1e0   .5 <NA> <NA>   C  ", {{"C", 1, 1.5}}},
      {"skipped lines",
       "; comment\n   # note\n\nSPKR-INFO f 1 <NA> <NA> <NA> unknown A <NA> <NA>\nspeaker f 1 0 1 <NA> <NA> A\r\n"
       "SPEAKER f 1 3 1 <NA> <NA> D\xE2\x80\xA8SPEAKER f 1 4 1 <NA> <NA> E\xC2\x85\xC2\xA0SPEAKER f 1 5 1 <NA> <NA> F",
       {{"D", 3, 4}, {"E", 4, 5}, {"F", 5, 6}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RTTM::parse(c.text), c.turns);
  }
}

TEST(RTTM, RefusesBadRecordsNamingTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"SPEAKER f 1 0 1 <NA> <NA> A\n\nSPEAKER f 1 0 1 <NA> <NA>\n", "RTTM line 3: expected at least 8 fields, got 7"},
      {"SPEAKER f 1 abc 1 <NA> <NA> A", "RTTM line 1: start/duration are not numbers: abc 1"},
      {"SPEAKER f 1 0x10 1 <NA> <NA> A", "RTTM line 1: start/duration are not numbers: 0x10 1"},
      {"SPEAKER f 1 1 +-1 <NA> <NA> A", "RTTM line 1: start/duration are not numbers: 1 +-1"},
      {"SPEAKER f 1 inf 1 <NA> <NA> A", "RTTM line 1: non-finite start/duration: inf 1"},
      {"SPEAKER f 1 0 NaN <NA> <NA> A", "RTTM line 1: non-finite start/duration: 0 NaN"},
      {"SPEAKER f 1 1e999 1 <NA> <NA> A", "RTTM line 1: non-finite start/duration: 1e999 1"},
      {"\r\n\rSPEAKER f 1 0 -0.5 <NA> <NA> A", "RTTM line 3: negative duration -0.5"},
      {"SPEAKER f 1 0 -2 <NA> <NA> A", "RTTM line 1: negative duration -2.0"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseFailure(text), message);
  }
  try {
    RTTM::parse("x\nSPEAKER f 1 0 1 <NA>");
    FAIL();
  } catch (const RTTM::ParseError& error) {
    EXPECT_EQ(error.line(), 2);
    EXPECT_EQ(error.reason(), "expected at least 8 fields, got 6");
  }
}

TEST(RTTM, RendersAndReadsBack) {
  // The second turn ends before it starts and is written with duration 0.000. The third shows
  // rounding to milliseconds: 2.34567 - 1.23456 = 1.11111 becomes 1.111.
  const Turns turns{{"A", 0.5, 1.75}, {"B b", 2.0004, 1.0}, {"C", 1.23456, 2.34567}};
  const std::string text = RTTM::render(turns, "meeting 1");
  EXPECT_EQ(text,
            "SPEAKER meeting 1 1 0.500 1.250 <NA> <NA> A <NA> <NA>\n"
            "SPEAKER meeting 1 1 2.000 0.000 <NA> <NA> B b <NA> <NA>\n"
            "SPEAKER meeting 1 1 1.235 1.111 <NA> <NA> C <NA> <NA>\n");
  EXPECT_EQ(RTTM::render({}, "f"), "");

  // Names without blanks, since blanks separate the fields when a record is read.
  const Turns plain{{"A", 0.5, 1.75}, {"C", 1.23456, 2.34567}};
  const Turns back = RTTM::parse(RTTM::render(plain, "f"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], plain[0]);
  EXPECT_EQ(back[1].start, 1.235);
  // Written as a sum because the end is computed from the two rounded fields; a literal 2.346
  // could differ in the last bit.
  EXPECT_EQ(back[1].end, 1.235 + 1.111);

  // A line break inside a name would end the record early and let the rest be read as another one,
  // so rendering throws for speaker and file names alike, also for the Unicode paragraph
  // separator.
  for (const char* forged : {"A\nSPEAKER f 1 0 99 <NA> <NA> Z", "A\rB", "A\xE2\x80\xA9"}) {
    EXPECT_THROW(RTTM::render({{forged, 0, 1}}, "f"), RTTM::RenderError);
    EXPECT_THROW(RTTM::render({{"A", 0, 1}}, forged), RTTM::RenderError);
  }
}

TEST(RTTM, ReadsFiles) {
  testing::ScratchFolder folder("rttm");
  EXPECT_EQ(RTTM::parseFile(folder.write("ok.rttm", "SPEAKER f 1 0 1 <NA> <NA> A\n")), (Turns{{"A", 0, 1}}));
  // The byte 0xFF cannot occur in UTF-8, so this is reported as a file error and not as a parse
  // error, although the line has its eight fields.
  EXPECT_THROW(RTTM::parseFile(folder.write("bad.rttm", "SPEAKER f 1 0 1 <NA> <NA> \xFF\n")), RTTM::FileError);
  EXPECT_THROW(RTTM::parseFile(folder.path() / "missing.rttm"), RTTM::FileError);
}

TEST(HungarianMaximum, Assignments) {
  using Assignment = std::vector<std::optional<std::size_t>>;
  // Entry i of the result is the column given to row i, or nullopt when the columns run out. In
  // the first case 5 + 3 = 8 beats 1 + 4 = 5. The expected values also pin how ties fall: {1, 2}
  // twice totals 3 either way and gives {1, 0}. The first row sets the width, so the 99 in the
  // last case is ignored and 1 + 9 wins.
  const std::vector<std::pair<std::vector<std::vector<double>>, Assignment>> cases{
      {{{5, 1}, {4, 3}}, {0, 1}},
      {{{1, 2, 3}}, {2}},
      {{{3}, {5}, {4}}, {std::nullopt, 0, std::nullopt}},
      {{{2, 3}, {3, 2}}, {1, 0}},
      {{{1, 1}, {1, 1}}, {0, 1}},
      {{{1, 2}, {1, 2}}, {1, 0}},
      {{{0, 0}, {0, 0}}, {0, 1}},
      {{}, {}},
      {{{}}, {std::nullopt}},
      {{{1, 2}, {3, 9, 99}}, {0, 1}},
  };
  for (const auto& [scores, expected] : cases) {
    EXPECT_EQ(HungarianMaximum::solve(scores), expected);
  }
  // A row shorter than the first is refused, unlike a longer one, and so is a score that is not
  // finite.
  EXPECT_THROW(HungarianMaximum::solve({{1, 2}, {3}}), std::invalid_argument);
  EXPECT_THROW(HungarianMaximum::solve({{1, std::numeric_limits<double>::infinity()}}), std::invalid_argument);
}

TEST(DiarizationScorer, Reports) {
  using Report = DiarizationScorer::Report;
  struct Case {
    std::string name;
    DiarizationScorer scorer;
    Turns reference;
    Turns hypothesis;
    Report expected;
    double der;
  };
  // Reports list total, missed, false-alarm and confused seconds, the mapping, then the speaker
  // counts. The mapping is one to one: C shares 6 s with A and wins it, so B's 4 s are confusion,
  // 4 / 10 = 0.4. A collar of 0.5 is the full width around a boundary, half of it inside the turn,
  // hence 10 - 2 * 0.25 = 9.5. With overlap counted, 6 + 6 = 12 s are scored, 2 missed and 4
  // confused. An empty reference gives a rate of 0 and no division by zero.
  const std::vector<Case> cases{
      {"renamed but identical", DiarizationScorer(), {{"A", 0, 5}, {"B", 5, 9}}, {{"x", 0, 5}, {"y", 5, 9}},
       {9, 0, 0, 0, {{"x", "A"}, {"y", "B"}}, 2, 2}, 0},
      {"empty hypothesis", DiarizationScorer(), {{"A", 0, 10}}, {}, {10, 10, 0, 0, {}, 1, 0}, 1.0},
      {"empty reference", DiarizationScorer(), {}, {{"B", 0, 5}}, {0, 0, 5, 0, {}, 0, 1}, 0},
      {"one reference, two hypotheses", DiarizationScorer(), {{"A", 0, 10}}, {{"B", 0, 4}, {"C", 4, 10}},
       {10, 0, 0, 4, {{"C", "A"}}, 1, 2}, 0.4},
      {"collar", DiarizationScorer(0.5), {{"A", 0, 10}}, {{"A", 0, 10}}, {9.5, 0, 0, 0, {{"A", "A"}}, 1, 1}, 0},
      {"touching turns merge before the collar", DiarizationScorer(0.5), {{"A", 0, 5}, {"A", 5, 8}}, {{"A", 0, 8}},
       {7.5, 0, 0, 0, {{"A", "A"}}, 1, 1}, 0},
      {"overlap counted", DiarizationScorer(), {{"A", 0, 6}, {"B", 4, 10}}, {{"A", 0, 10}},
       {12, 2, 0, 4, {{"A", "A"}}, 2, 1}, 0.5},
      {"overlap skipped", DiarizationScorer(0, true), {{"A", 0, 6}, {"B", 4, 10}}, {{"A", 0, 10}},
       {8, 0, 0, 4, {{"A", "A"}}, 2, 1}, 0.5},
      {"zero-length turns ignored", DiarizationScorer(), {{"A", 0, 2}, {"Z", 3, 3}}, {{"A", 0, 2}, {"Y", 5, 4}},
       {2, 0, 0, 0, {{"A", "A"}}, 1, 1}, 0},
      {"nothing at all", DiarizationScorer(1), {}, {}, Report::zero(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Report report = c.scorer.score(c.reference, c.hypothesis);
    EXPECT_EQ(report, c.expected);
    EXPECT_DOUBLE_EQ(report.der(), c.der);
    EXPECT_EQ(decodeJson<Report>(parseJson(dumpJsonCompact(report.toJson()))), report);
  }
}

TEST(DiarizationScorer, ReportArithmeticAndSettings) {
  using Report = DiarizationScorer::Report;
  const Report report{10, 1, 2, 3, {{"x", "A"}}, 2, 3};
  EXPECT_DOUBLE_EQ(report.der(), 0.6);
  EXPECT_DOUBLE_EQ(report.missedRate(), 0.1);
  EXPECT_DOUBLE_EQ(report.falseAlarmRate(), 0.2);
  EXPECT_DOUBLE_EQ(report.confusionRate(), 0.3);
  Report withoutMapping = report;
  withoutMapping.mapping.clear();
  // Adding reports sums times and speaker counts but drops the mapping, even when the other
  // operand is zero.
  EXPECT_EQ(Report::zero() + report, withoutMapping);
  EXPECT_EQ(Report::zero().der(), 0);

  // The mapping is a required key: leaving it out is a decoding error, not an empty mapping.
  Json json = report.toJson();
  json.erase("mapping");
  EXPECT_THROW(decodeJson<Report>(json), JsonDecodeError);

  EXPECT_THROW(DiarizationScorer(-0.1), std::invalid_argument);
  EXPECT_THROW(DiarizationScorer(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(DiarizationScorer(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_EQ(DiarizationScorer(0.25, true), DiarizationScorer(0.25, true));
}

TEST(DiarizationScorer, Steps) {
  using I = DiarizationScorer::Interval;
  // Intervals are sorted, touching ones join (0 to 2 and 2 to 3 give 0 to 3), and the empty one at
  // 4 vanishes.
  EXPECT_EQ(DiarizationScorer::support({{5, 6}, {0, 2}, {2, 3}, {4, 4}, {1, 1.5}}), (std::vector<I>{{0, 3}, {5, 6}}));
  // A and B only touch at 5, but C overlaps both, so 4 to 5 and 5 to 6 join into one region.
  EXPECT_EQ(DiarizationScorer::overlapRegions({{"A", 0, 5}, {"B", 5, 8}, {"C", 4, 6}, {"D", 7, 9}}),
            (std::vector<I>{{4, 6}, {7, 8}}));
  // Cuts may reach past either end of the interval; only the part inside counts.
  EXPECT_EQ(DiarizationScorer::subtract({0, 10}, {{-1, 1}, {4, 5}, {9.5, 12}}),
            (std::vector<I>{{1, 4}, {5, 9.5}}));
  // Speakers keep the order of their first appearance, B before A, although B's turns are sorted
  // and joined; C has no length and drops out.
  EXPECT_EQ(DiarizationScorer::perSpeakerSupport({{"B", 3, 4}, {"A", 0, 1}, {"B", 0, 3}, {"C", 2, 2}}),
            (Turns{{"B", 0, 4}, {"A", 0, 1}}));
}

}  // namespace
}  // namespace dedava
