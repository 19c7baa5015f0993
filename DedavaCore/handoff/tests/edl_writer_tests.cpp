/*
 * Compares the EDL writer's text, event by event, with what each timeline must give, and pins the
 * reason when a timeline is left out. Timelines are built from probed fixture recordings and
 * mostly go through edlUnlessLimited, whose outcome holds either the written EDL or a
 * HandoffError. Limits of the format come back inside that outcome, while errors of the timeline
 * itself are thrown, so the two kinds are tested apart. Source times count from the recording's
 * own timecode, or from zero without one, and record times start at 01:00:00:00.
 */
#include "handoff/timeline_writers.h"

#include "handoff/tests/handoff_fixtures.h"

#include <gtest/gtest.h>

namespace dedava::TimelineHandoff {
namespace {

using namespace testing;

std::string writtenEDL(const Timeline& timeline) { return writtenValue(edlUnlessLimited(timeline)).content; }

// Gives nullopt for a written timeline, so a case that should have been refused fails as a plain
// mismatch. An error that is no format limit is thrown through here.
std::optional<HandoffError> leftOutReason(const Timeline& timeline) {
  auto outcome = edlUnlessLimited(timeline);
  if (outcome.isWritten()) return std::nullopt;
  return *outcome.leftOutReason();
}

TEST(Edl, WritesTheEventOfA25FpsCut) {
  auto result = edl(Timeline{"Interview", {probedCut("interview.mov", 10, 20)}});
  EXPECT_EQ(result.content,
            "TITLE: Interview\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  AX       AA/V C        00:00:10:00 00:00:20:00 01:00:00:00 01:00:10:00\n"
            "* FROM CLIP NAME: interview.mov\n");
  // The rate is kept as a frame duration: 100/2500 s is 1/25 s, hence 25 fps.
  EXPECT_EQ(result.timelineRate, (FrameRate{100, 2500}));
  EXPECT_EQ(result.rateSource, "first video cut (interview.mov, measured 25.0 fps)");
  EXPECT_EQ(result.timebaseProvenance.chosenFrameDuration, "100/2500s");
}

// Drop frame shows in the FCM line and in the semicolon before the frames. One second at 29.97 fps
// is 29.97 frames, rounded to 30, which reads 00:00:01;00.
TEST(Edl, CountsDropFrameOnlyAt2997And5994) {
  EXPECT_EQ(writtenEDL(Timeline{"DF", {probedCut("drop-frame-2997.mov", 1, 2), probedCut("mono.wav", 0, 1)}}),
            "TITLE: DF\n"
            "FCM: DROP FRAME\n"
            "\n"
            "001  AX       AA/V C        01:00:01;00 01:00:02;00 01:00:00;00 01:00:01;00\n"
            "* FROM CLIP NAME: drop-frame-2997.mov\n"
            "\n"
            // Audio only: counted on the timeline grid.
            "002  AX       AA   C        00:00:00;00 00:00:01;00 01:00:01;00 01:00:02;00\n"
            "* FROM CLIP NAME: mono.wav\n");
  // 23.976 fps is no whole rate either, yet it stays non-drop and counts 24 frames to the second:
  // 23.976 frames round to 24, which is 00:00:01:00.
  EXPECT_EQ(writtenEDL(Timeline{"Film", {probedCut("plain-23976.mov", 0, 1), probedCut("picture-only-25.mov", 0, 1)}}),
            "TITLE: Film\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  AX       AA/V C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
            "* FROM CLIP NAME: plain-23976.mov\n"
            "\n"
            // A 25 fps source without timecode counts its own frames.
            "002  AX       V    C        00:00:00:00 00:00:01:00 01:00:01:00 01:00:02:00\n"
            "* FROM CLIP NAME: picture-only-25.mov\n");
}

// The first video cut sets a 30 fps timeline. The 25 fps cut from 1 to 3 s covers source frames 25
// to 75 but 60 frames of the timeline, and both sides still read as two seconds. Only a source
// that carries timecode of another rate is refused, see PassesOnWhatIsNoFormatLimit.
TEST(Edl, OtherSourceRateWithoutTimecodeIsWritten) {
  EXPECT_EQ(writtenEDL(Timeline{"Mixed", {probedCut("rate-30.mov", 0, 1), probedCut("plain-25.mov", 1, 3)}}),
            "TITLE: Mixed\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  AX       AA/V C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
            "* FROM CLIP NAME: rate-30.mov\n"
            "\n"
            "002  AX       AA/V C        00:00:01:00 00:00:03:00 01:00:01:00 01:00:03:00\n"
            "* FROM CLIP NAME: plain-25.mov\n");
}

TEST(Edl, LeavesOutWhatCmx3600CannotCarry) {
  // Each pair of names differs only in case or in Unicode composition. The separate folders keep
  // the two files apart even on a file system that treats such names as equal.
  dedava::testing::ScratchFolder scratch("edl");
  const auto upper = copied(scratch, "mono.wav", "a", "Take.MOV");
  const auto lower = copied(scratch, "mono.wav", "b", "take.mov");
  const auto composed = copied(scratch, "mono.wav", "a", "Caf\u00e9.wav");
  const auto decomposed = copied(scratch, "mono.wav", "b", "Cafe\u0301.wav");
  const auto broken = copied(scratch, "mono.wav", "c", "two\nlines.wav");
  // The stated source length is stretched to 24 h so that the cut lies inside its source and the
  // midnight limit is what refuses it. Placed after a one-second cut it runs from 01:00:01:00 to
  // 24:00:01:00.
  Cut longCut = probedCut("mono.wav", 0, 23 * 3600);
  longCut.sourceDurationSeconds = 24 * 3600;

  // A midnight error names the timecode at which the offending side starts: the source start
  // 23:59:50:00 for a 20 s cut, the record start 01:00:01:00 for the long one. With two ambiguous
  // pairs, the one completed first is reported: Take.MOV meets its double at the third cut, the
  // accented name only at the fourth. The name given is that of the earlier file.
  const std::pair<Timeline, HandoffError> cases[] = {
      {{"T", {probedCut("rate-12.5.mov", 0, 1)}}, HandoffError::edlUnsupportedFrameRate(12.5)},
      {{"T", {probedCut("rate-120.mov", 0, 0.5)}}, HandoffError::edlUnsupportedFrameRate(120)},
      {{"T", {probedCut("rate-30.mov", 0, 1), probedCut("rate-100.mov", 0, 0.5)}},
       HandoffError::edlUnsupportedSourceFrameRate("rate-100.mov", 100)},
      {{"T", {probedCut("late-timecode-25.mov", 0, 20)}},
       HandoffError::edlTimecodePastMidnight("late-timecode-25.mov", "23:59:50:00")},
      {{"T", {probedCut("interview.mov", 0, 1), longCut}},
       HandoffError::edlTimecodePastMidnight("mono.wav", "01:00:01:00")},
      {{"T",
        {probedCut(upper, "Up", 0, 1), probedCut(composed, "Café", 0, 1), probedCut(lower, "Low", 0, 1),
         probedCut(decomposed, "Cafe", 0, 1)}},
       HandoffError::edlAmbiguousClipName("Take.MOV", {upper.string(), lower.string()})},
      {{"T", {probedCut(composed, "Café", 0, 1), probedCut(decomposed, "Cafe", 0, 1)}},
       HandoffError::edlAmbiguousClipName("Caf\u00e9.wav", {composed.string(), decomposed.string()})},
      // The name check comes before any rate limit.
      {{"T", {probedCut("rate-12.5.mov", 0, 1), probedCut(broken, "Two lines", 0, 1)}},
       HandoffError::edlClipNameHasControlCharacter("Two lines")},
  };
  for (const auto& [timeline, reason] : cases) {
    EXPECT_EQ(leftOutReason(timeline), reason) << reason.errorDescription();
  }
  // The accepted side of two limits: five seconds from 23:59:50:00 end before midnight, and
  // Take.MOV alone clashes with nothing.
  const std::string written =
      writtenEDL(Timeline{"T", {probedCut("late-timecode-25.mov", 0, 5), probedCut(upper, "Again", 0, 1)}});
  EXPECT_NE(written.find("001  AX       V    C        23:59:50:00 23:59:55:00 01:00:00:00 01:00:05:00\n"),
            std::string::npos)
      << written;
}

TEST(Edl, SameFileTwiceOrThroughALinkIsOneName) {
  dedava::testing::ScratchFolder scratch("edl");
  const auto file = copied(scratch, "mono.wav", "a", "Take.MOV");
  std::filesystem::create_directories(scratch.path() / "b");
  // The link's name differs from its target's only in case, which would be ambiguous if it led to
  // a different file.
  const auto link = scratch.path() / "b" / "take.mov";
  std::filesystem::create_symlink(file, link);
  const auto dotted = scratch.path() / "b" / ".." / "a" / "Take.MOV";
  // Names may repeat as long as the paths lead to one file, whether by a link, by dots in the path
  // or by plain repetition.
  EXPECT_EQ(thrown([&] { requireDistinctEDLClipNames({file, link, dotted, file}); }), std::nullopt);

  // Line breaks in the title become spaces, since a title is only a label, and the ampersand stays
  // because an EDL is plain text. Each event keeps the file name of its own path, so the link is
  // written as take.mov and not as its target.
  const std::string text =
      writtenEDL(Timeline{"A & B\nline\rreturn", {probedCut(file, "One", 0, 1), probedCut(link, "Two", 1, 2)}});
  EXPECT_EQ(text,
            "TITLE: A & B line return\n"
            "FCM: NON-DROP FRAME\n"
            "\n"
            "001  AX       AA   C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
            "* FROM CLIP NAME: Take.MOV\n"
            "\n"
            "002  AX       AA   C        00:00:01:00 00:00:02:00 01:00:01:00 01:00:02:00\n"
            "* FROM CLIP NAME: take.mov\n");
}

// An empty timeline, or source timecode that disagrees with the timeline rate, is thrown by
// edlUnlessLimited and not returned as a left-out outcome.
TEST(Edl, PassesOnWhatIsNoFormatLimit) {
  const std::pair<Timeline, HandoffError> cases[] = {
      {{"T", {}}, HandoffError::emptyTimeline()},
      {{"T", {probedCut("plain-2997.mov", 0, 1), probedCut("timecode-25.mov", 0, 1)}},
       HandoffError::sourceTimecodeRateMismatch("timecode-25.mov", "01:00:00:00", 30000.0 / 1001, true)},
  };
  for (const auto& [timeline, error] : cases) {
    EXPECT_EQ(thrown([&] { edlUnlessLimited(timeline); }), error) << error.errorDescription();
  }
}

TEST(Edl, TheThousandthEventTakesFourDigits) {
  // At the 30 fps of an audio-only timeline 0.1 s is 3 frames. Event 1000 therefore starts after
  // 999 * 3 = 2997 frames, 99 s and 27 frames, and ends at 3000 frames, 100 s.
  const Cut cut = probedCut("mono.wav", 0, 0.1);
  Timeline timeline{"Many", std::vector<Cut>(1000, cut)};
  const std::string text = writtenEDL(timeline);
  // The leading line break ties the number to the start of a line.
  EXPECT_NE(text.find("\n999  AX       AA   C        "), std::string::npos);
  // One column further right than the events before it.
  EXPECT_NE(text.find("\n1000  AX       AA   C        00:00:00:00 00:00:00:03 01:01:39:27 01:01:40:00\n"),
            std::string::npos);
}

}  // namespace
}  // namespace dedava::TimelineHandoff
