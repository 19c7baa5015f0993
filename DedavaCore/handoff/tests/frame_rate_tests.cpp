/*
 * Checks the handoff's rate arithmetic with tables of inputs and expected values: turning a
 * measured or reported rate into an exact frame duration, choosing one rate for a timeline, and
 * moving between seconds, frame counts and timecode text. A FrameRate is the duration of one frame
 * as a fraction of a second. Many cuts come from videoCut, which needs no media, while some
 * TimelineRate cases probe generated recordings. The last test closes the loop by writing counts
 * with timecode() and reading them back through SourceTimecode::parse and sourceStartFrames.
 */
#include "foundation/json_codec.h"
#include "handoff/frame_rate.h"

#include "foundation/format.h"
#include "handoff/tests/handoff_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace dedava::TimelineHandoff {
namespace {

using namespace testing;

const FrameRate rate2997{1001, 30000};
const FrameRate rate5994{1001, 60000};

TEST(FrameRate, TimebaseAndDropFrame) {
  struct Case {
    FrameRate rate;
    std::string attribute;
    std::optional<Timebase> timebase;
    bool dropFrame;
  };
  // A timebase is a whole count of frames per second plus an NTSC flag, so 1001/24000 s gives 24
  // with the flag set. Of the NTSC rates here, 30 and 60 use drop-frame and 24 does not. The last
  // row has a whole-number rate and still gets no timebase.
  const Case cases[] = {
      {{1001, 24000}, "1001/24000s", Timebase{24, true}, false},
      {{100, 2500}, "100/2500s", Timebase{25, false}, false},
      {rate2997, "1001/30000s", Timebase{30, true}, true},
      {{100, 3000}, "100/3000s", Timebase{30, false}, false},
      {rate5994, "1001/60000s", Timebase{60, true}, true},
      {{1, 120}, "1/120s", Timebase{120, false}, false},
      {{2, 25}, "2/25s", std::nullopt, false},  // 12.5 fps
      {{2, 59}, "2/59s", std::nullopt, false},  // 29.5 fps
      {{1, 9000000000000000000}, "1/9000000000000000000s", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rate.frameDurationAttribute(), c.attribute);
    EXPECT_EQ(c.rate.timebase(), c.timebase) << c.attribute;
    EXPECT_EQ(c.rate.isDropFrame(), c.dropFrame) << c.attribute;
  }
  // Equality compares the stored numbers, not the reduced fraction, so expected rates must be
  // spelled exactly as the code produces them.
  EXPECT_NE((FrameRate{100, 3000}), (FrameRate{1, 30}));
}

TEST(FrameRate, SnapsMeasuredRatesOrRefusesThem) {
  // 29.95 is 0.02 from 29.97 but 0.05 from 30, so it snaps to 1001/30000. 29.5 is too far from
  // both and is kept exactly as 2/59, because 59 / 2 = 29.5.
  const std::pair<double, FrameRate> snapped[] = {
      {29.95, rate2997},      {29.5, {2, 59}},   {12.5, {2, 25}}, {25.0, {100, 2500}},
      {23.98, {1001, 24000}}, {1000, {1, 1000}},
      {24.5, {2, 49}},  // half a frame from 24 and from 25 is no measurement jitter
  };
  for (const auto& [measured, rate] : snapped) EXPECT_EQ(FrameRate::snapping(measured, "Cut"), rate) << measured;

  // Besides zero, negative and non-finite values, finite rates that are absurdly high or low are
  // refused too.
  const double refused[] = {
      0, -25, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300, 1e-5};
  for (double measured : refused) {
    // The NaN row passes only if HandoffError equality accepts two errors built from NaN, which a
    // plain comparison of doubles would not.
    EXPECT_EQ(thrown([&] { FrameRate::snapping(measured, "Cut"); }), HandoffError::unusableFrameRate("Cut", measured))
        << measured;
  }
}

TEST(FrameRate, StandardMatchesExactlyAndNearestKeepsTheEarlierOnATie) {
  // standard() looks at the reported rate, the second argument here, and wants an exact match:
  // 2997/100 is close to 30000/1001 and still gives nothing.
  EXPECT_EQ(FrameRate::standard(frameRates("30000/1001", "30000/1001", "1/30000").reported), rate2997);
  EXPECT_EQ(FrameRate::standard(frameRates("60/1", "60/1", "1/600").reported), (FrameRate{100, 6000}));
  EXPECT_EQ(FrameRate::standard(frameRates("120/1", "120/1", "1/600").reported), std::nullopt);
  EXPECT_EQ(FrameRate::standard(frameRates("2997/100", "2997/100", "1/600").reported), std::nullopt);
  // 50 is 2.2 away and 30 is 17.8 away; the answer also shows that 48 is not among the standards.
  EXPECT_EQ(FrameRate::nearestStandard(47.8), (FrameRate{100, 5000}));
  // 24 and 25 are both 0.5 away, and the earlier one wins.
  EXPECT_EQ(FrameRate::nearestStandard(24.5), (FrameRate{100, 2400}));
  EXPECT_EQ(FrameRate::nearestStandard(1000), (FrameRate{100, 6000}));
}

TEST(TimelineRate, FirstVideoCutDecidesWithItsPolicy) {
  Timeline audioOnly{"Talk", {probedCut("mono.wav", 0, 1)}};
  auto decision = timelineRate(audioOnly);
  EXPECT_EQ(decision.rate, (FrameRate{100, 3000}));
  EXPECT_EQ(decision.source, "audio-only timeline — declared 30 fps convention");
  EXPECT_EQ(decision.provenance, (TimebaseProvenance{.chosenTimelineFPS = 30,
                                                     .chosenFrameDuration = "100/3000s",
                                                     .timelineRateConformed = false,
                                                     .policy = "declared 30 fps audio-only timeline convention"}));
  auto json = decision.provenance.toJson();
  // The source's own rate facts are left out of the JSON when no video cut supplied them, leaving
  // these four keys.
  EXPECT_EQ(json.size(), 4u);
  for (const char* key : {"chosenTimelineFPS", "chosenFrameDuration", "timelineRateConformed", "policy"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }

  // A constant-rate recording; the later 25 fps cut does not change the rate.
  Timeline constant{"Talk",
                    {probedCut("mono.wav", 0, 1), probedCut("plain-2997.mov", 0, 1), probedCut("plain-25.mov", 0, 1)}};
  decision = timelineRate(constant);
  EXPECT_EQ(decision.rate, rate2997);
  EXPECT_EQ(decision.source, "first video cut (plain-2997.mov, measured 29.97002997002997 fps)");
  EXPECT_EQ(decision.provenance.policy, "preserve CFR source rate; canonicalize only standard-rate measurement jitter");
  EXPECT_EQ(decision.provenance.sourceWasVariableFrameRate, false);
  EXPECT_EQ(decision.provenance.ffprobeAverageFrameRate, "30000/1001");
  EXPECT_EQ(decision.provenance.ffprobeVideoTimeBase, "1/30000");
  EXPECT_FALSE(decision.provenance.timelineRateConformed);

  // Real variable-rate footage: 30 then 60 fps, reported as 60/1.
  Cut variable = probedCut("variable-30-60.mp4", 0, 1);
  // A failed ASSERT ends the test, which matters because the lines below read through
  // variable.video.
  ASSERT_TRUE(variable.video && variable.video->probedFrameRates.isVariableFrameRate());
  decision = timelineRate(Timeline{"Talk", {variable}});
  const auto& rates = variable.video->probedFrameRates;
  // A 60 fps grid holds both halves of the recording: frames of the 30 fps half fall on every
  // second grid position.
  EXPECT_EQ(decision.rate, (FrameRate{100, 6000}));
  // The text is assembled from the probed average, so the test does not depend on the exact
  // fraction ffprobe measures.
  EXPECT_EQ(decision.source, "first video cut (variable-30-60.mp4, VFR: ffprobe avg_frame_rate " +
                                 rates.average.rawValue + " = " + formatShortestDecimal(rates.average.fps) +
                                 " fps vs r_frame_rate 60/1; timeline grid 60.0 fps)");
  EXPECT_EQ(decision.provenance.policy,
            "VFR: reported standard base rate as timeline grid — exactly represents the source timestamps");
  EXPECT_TRUE(decision.provenance.timelineRateConformed);
  EXPECT_EQ(decision.provenance.sourceWasVariableFrameRate, true);

  // Reported 120/1 is not a standard grid: the nearest to the 47.8 fps average.
  decision = timelineRate(Timeline{"Talk", {videoCut(frameRates("239/5", "120/1", "1/600"))}});
  EXPECT_EQ(decision.rate, (FrameRate{100, 5000}));
  EXPECT_EQ(decision.provenance.policy,
            "VFR: reported base rate is not a standard grid; nearest standard timeline rate to measured average");
  // The average, 4000 / 157, is about 25.48 and lies nearest to 25, yet the reported 30000/1001 is
  // a standard rate and takes precedence.
  decision = timelineRate(Timeline{"Talk", {videoCut(frameRates("4000/157", "30000/1001", "1/30000"))}});
  EXPECT_EQ(decision.rate, rate2997);
  // An average halfway between two standards goes to the earlier one.
  decision = timelineRate(Timeline{"Talk", {videoCut(frameRates("49/2", "120/1", "1/600"))}});
  EXPECT_EQ(decision.rate, (FrameRate{100, 2400}));

  // A video rate of 1e-5 fps is refused with the cut's name; there is no fallback to the
  // audio-only convention.
  EXPECT_EQ(thrown([] {
              timelineRate(Timeline{"Talk", {videoCut(frameRates("1/100000", "1/100000", "1/1"))}});
            }),
            HandoffError::unusableFrameRate("Cut", 1e-5));
}

TEST(TimelineRate, ProvenanceReadsBackAndNamesMissingFields) {
  auto provenance = timelineRate(Timeline{"Talk", {videoCut(frameRates("239/5", "120/1", "1/600"))}}).provenance;
  auto json = provenance.toJson();
  // A variable-rate video cut fills in the source facts as well, giving ten keys against four for
  // audio only.
  EXPECT_EQ(json.size(), 10u);
  EXPECT_EQ(decodeJson<TimebaseProvenance>(json), provenance);
  // Unknown keys are ignored on reading, so a document with extra fields still decodes to an equal
  // value.
  json["somethingNewer"] = 1;
  EXPECT_EQ(decodeJson<TimebaseProvenance>(json), provenance);
  json.erase("policy");
  try {
    decodeJson<TimebaseProvenance>(json);
    ADD_FAILURE() << "a provenance without policy was read";
  } catch (const JsonDecodeError& error) {
    // The error's path names the absent key below the root, which is called "document".
    EXPECT_EQ(error.path(), "document.policy");
  }
}

TEST(SourceStartFrames, CountsOnTheTimelineGridOrRefuses) {
  const auto rates2997 = frameRates("30000/1001", "30000/1001", "1/30000");
  const auto rates25 = frameRates("25/1", "25/1", "1/12800");
  const auto rates30 = frameRates("30/1", "30/1", "1/15360");
  const FrameRate rate25{100, 2500}, rate30{100, 3000};
  // Drop-frame skips two frame numbers a minute except in each tenth minute. 00:01:00;02 is 60 ×
  // 30 + 2 − 2 = 1800, and one hour is 108000 − 54 × 2 = 107892. At 59.94 fps four numbers are
  // skipped, so ten minutes give 36000 − 9 × 4 = 35964.
  const std::tuple<Cut, FrameRate, std::int64_t> counted[] = {
      {videoCut(rates2997, "00:01:00;02"), rate2997, 1800},
      {videoCut(rates2997, "01:00:00;00"), rate2997, 107892},
      {videoCut(rates25, "01:00:00:00"), rate25, 90000},
      {videoCut(rates25, "00:00:00:00"), rate30, 0},  // a zero timecode fits any timeline
      {videoCut(rates25), rate30, 0},
      {videoCut(frameRates("60000/1001", "60000/1001", "1/60000"), "00:10:00;00"), rate5994, 35964},
  };
  for (const auto& [cut, rate, frames] : counted) {
    EXPECT_EQ(sourceStartFrames(cut, rate), frames) << cut.video->startTimecode->rawValue;
  }

  // The three refusals are a 25 fps timecode on a 30 fps timeline, non-drop text on a drop-frame
  // timeline, and frame number 30 where a second counts 0 to 29.
  const std::tuple<Cut, FrameRate, std::string> refused[] = {
      {videoCut(rates25, "01:00:00:00"), rate30, "01:00:00:00"},
      {videoCut(rates2997, "01:00:00:00"), rate2997, "01:00:00:00"},
      {videoCut(rates30, "00:00:01:30"), rate30, "00:00:01:30"},
  };
  for (const auto& [cut, rate, timecode] : refused) {
    EXPECT_EQ(thrown([&] { sourceStartFrames(cut, rate); }),
              HandoffError::sourceTimecodeRateMismatch("Cut", timecode, rate.fps(), rate.isDropFrame()))
        << timecode;
  }
}

TEST(Span, StaysInsideTheRecordingAndLastsAFrame) {
  auto cut = [](double duration, double start, double end) {
    return Cut{.displayName = "Cut", .sourceDurationSeconds = duration, .startSeconds = start, .endSeconds = end};
  };
  const FrameRate rate30{100, 3000}, rate25{100, 2500};
  // The first value is the start frame, the second the length. 59.99 s × 25 is 1499.75, which
  // would round to 1500, the end of the recording, so the start is held at 1499 to leave one
  // frame. In the last row 1 s holds 29 whole frames at 29.97 fps, so a start at frame 15 leaves
  // 14.
  const std::tuple<Cut, FrameRate, FrameSpan> cases[] = {
      {cut(0.5, 0, 1), rate30, {0, 15}},
      {cut(60, 10, 15), rate25, {250, 125}},
      {cut(60, 10, 10.01), rate25, {250, 1}},  // shorter than half a frame
      {cut(60, 59.99, 60), rate25, {1499, 1}},
      {cut(0.01, 0, 0.01), rate25, {0, 1}},  // a recording shorter than a frame
      {cut(1, 0.5, 1), rate2997, {15, 14}},
  };
  for (const auto& [value, rate, expected] : cases) {
    EXPECT_EQ(span(value, rate), expected) << value.startSeconds << "–" << value.endSeconds;
  }
  // The range is ordered and inside the recording, but 1e299 s of frames does not fit a 64-bit
  // count, so it is refused instead of converted.
  EXPECT_EQ(thrown([&] { span(cut(1e300, 0, 1e299), rate30); }), HandoffError::invalidCutRange("Cut", 0, 1e299));
}

TEST(Timecode, WritesDropFrameAndDoesNotWrap) {
  // 17982 is ten minutes of drop-frame, 18000 − 18. A full day is written as hour 24 and does not
  // return to zero.
  const std::tuple<std::int64_t, FrameRate, std::string> cases[] = {
      {1800, rate2997, "00:01:00;02"}, {17982, rate2997, "00:10:00;00"},         {107892, rate2997, "01:00:00;00"},
      {0, {100, 2500}, "00:00:00:00"}, {25 * 86400, {100, 2500}, "24:00:00:00"}, {108000, {100, 3000}, "01:00:00:00"},
      {3600, rate5994, "00:01:00;04"}, {2589408, rate2997, "24:00:00;00"},       {86400, {1001, 24000}, "01:00:00:00"},
  };
  for (const auto& [frames, rate, text] : cases) EXPECT_EQ(timecode(frames, rate), text) << frames;
}

// Every frame of a day goes to timecode text and back to the same count.
TEST(Timecode, DropFrameDaysRoundTrip) {
  const std::pair<FrameRate, std::string> rates[] = {{rate2997, "30000/1001"}, {rate5994, "60000/1001"}};
  for (const auto& [rate, text] : rates) {
    Cut cut = videoCut(frameRates(text, text, "1/" + std::to_string(rate.frameDurationDenominator)));
    // One day is 24 × 107892 = 2589408 frames at 29.97 fps and twice that at 59.94. The loop stops
    // before it because parse refuses hour 24.
    const std::int64_t day = rate == rate2997 ? 2589408 : 5178816;
    std::int64_t mismatches = 0;
    for (std::int64_t frames = 0; frames < day; ++frames) {
      const std::string written = timecode(frames, rate);
      cut.video->startTimecode = SourceTimecode::parse(written);
      // The parse result is checked first because a cut without a timecode counts as 0, which
      // would hide a failed parse at frame 0.
      if (!cut.video->startTimecode || sourceStartFrames(cut, rate) != frames) {
        // Reports the first four mismatches, while the total is still counted for the check after
        // the loop.
        if (++mismatches < 5) ADD_FAILURE() << frames << " became " << written;
      }
    }
    EXPECT_EQ(mismatches, 0) << text;
  }
}

}  // namespace
}  // namespace dedava::TimelineHandoff
