// The live captions' rules: the track for the output picture, and the one
// reason shown instead, first that applies.
#include "clipdetail/dezuza_live_captions.h"

#include "clipdetail/tests/analyzer_stand_in.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using CaptionRules = DezuzaLiveCaptionRules;
using Captions = DezuzaLiveFraming::Captions;
using Framing = DezuzaLiveFraming::Framing;

// Builds a transcript of one segment that runs from the first word's start to the last word's end.
// The text and times are worked out before the words are moved into the segment, since they can't
// be read from the vector afterwards. An empty list gives a segment at 0–0.
Transcript spoken(std::vector<TranscriptWord> words) {
  std::string text;
  for (const TranscriptWord& word : words) text += (text.empty() ? "" : " ") + word.text;
  const double start = words.empty() ? 0 : words.front().start;
  const double end = words.empty() ? 0 : words.back().end;
  return Transcript({TranscriptSegment{1, start, end, text, std::nullopt, std::nullopt, std::move(words)}}, "en", "m");
}

// The fixes are optional, so the same trim can be tried with and without a stale one.
DezuzaMomentEdit burned(double start, double end, std::vector<DezuzaCaptionWordEdit> fixes = {}) {
  return DezuzaMomentEdit::make(start, end, std::move(fixes), ExportPreset::ID::vertical,
                                DezuzaMomentFrameChoice::source, true, CaptionStyle::ID::electricBlue, {});
}

TEST(LiveCaptionRules, TheFirstReasonThatAppliesIsShownAndAReadyFramingGetsItsTrack) {
  const Transcript words = spoken({{1.0, 1.4, "Hello", {}}, {1.4, 1.9, "there", {}}, {2.0, 2.6, "friends", {}}});
  const Transcript none({}, "en", "m");
  // A single word of 4000 letters has no space to break at, so it can't be wrapped into the
  // picture. The short word before it shows that one bad word is enough to refuse the track.
  const Transcript huge = spoken({{1.0, 1.4, "Fine", {}}, {3.0, 3.4, std::string(4000, 'W'), {}}});
  // The fix points at segment 1, word 0, and expects Goodbye there, but the transcript has Hello,
  // so it no longer matches.
  const DezuzaCaptionWordEdit stale{1, 0, "Goodbye", "Bye"};
  const CaptionStyle style = CaptionStyle::preset(CaptionStyle::ID::electricBlue);
  const Framing shaped = Framing::sourceShape({1920, 1080});
  struct Case {
    const char* what;
    const Transcript* transcript;
    DezuzaMomentEdit edit;
    std::optional<std::string_view> reason;
  };
  // Rows combine faults to pin down their order. The first has no transcript, a stale fix and a
  // trim of 0.1 s, and the transcript wins. The third keeps the other two, and the stale fix wins
  // over the trim. The range 5–9 starts after the last word ends at 2.6.
  const std::vector<Case> cases{
      {"no transcript", nullptr, burned(0.5, 0.6, {stale}), CaptionRules::noTranscript},
      {"no segments", &none, burned(0, 5), CaptionRules::noTranscript},
      {"a stale fix before a short trim", &words, burned(0.5, 0.6, {stale}), CaptionRules::staleFixes},
      {"a short trim", &words, burned(0.5, 0.6), CaptionRules::notExportable},
      {"no words in the range", &words, burned(5, 9), CaptionRules::noWords},
      {"a word too wide", &huge, burned(0, 5), CaptionRules::doesNotFit},
      {"captions", &words, burned(0, 5), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto captions = CaptionRules::compute(c.transcript, c.edit, 10, style, shaped);
    ASSERT_TRUE(captions) << c.what;
    if (c.reason) {
      EXPECT_EQ(captions->kind, Captions::Kind::unavailable) << c.what;
      EXPECT_EQ(captions->message, *c.reason) << c.what;
    } else {
      ASSERT_EQ(captions->kind, Captions::Kind::track) << captions->message;
      EXPECT_EQ(captions->track->renderSize, (FFmpegTool::PictureSize{1920, 1080})) << "the recording's own picture";
    }
  }

  // An empty result differs from an unavailable one. While there is no picture size to lay
  // captions out for, the strip gets nothing to show, not even a reason.
  for (const Framing& waiting : {Framing::findingShots(), Framing::failed("x"), Framing::previewUnavailable()}) {
    EXPECT_FALSE(CaptionRules::compute(&words, burned(0, 5), 10, style, waiting)) << "no captions and no reason";
  }
  const auto framed = ExportFramingPreview::reframe(testing::twoShotAnalysis(), ExportPreset::Aspect::portrait916, {});
  ASSERT_TRUE(framed);
  // The same words and edit as before, so the portrait size below can come only from the framing.
  const auto vertical = CaptionRules::compute(&words, burned(0, 5), 10, style, Framing::framed(*framed));
  ASSERT_TRUE(vertical && vertical->track);
  EXPECT_EQ(vertical->track->renderSize, (FFmpegTool::PictureSize{1080, 1920}));
  EXPECT_FALSE(vertical->track->cues.empty());

  // A failure that is not the words' own shows its own text instead of a
  // background task ending in an exception.
  CaptionStyle missingFont = style;
  missingFont.fontFamily = "ZvTest-NotInstalled";
  // Both framings are tried because each has to turn the failure into a message. The text is
  // searched for and not compared whole, so other words may surround it.
  for (const Framing& framing : {shaped, Framing::framed(*framed)}) {
    const auto refused = CaptionRules::compute(&words, burned(0, 5), 10, missingFont, framing);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Captions::Kind::unavailable);
    EXPECT_NE(refused->message.find("The caption font ZvTest-NotInstalled is not installed."), std::string::npos)
        << refused->message;
  }
}

}  // namespace
}  // namespace dedava::dezuza
