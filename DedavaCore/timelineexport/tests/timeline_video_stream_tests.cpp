/*
 * Checks how the video part of a timeline cut is put together from a recording's media facts and a
 * probe result. Size comes from the media facts, while frame rates and start timecode come from
 * the probe. The helpers make the two sources disagree, and a counting probe shows whether the
 * recording was probed again. One test hands a probe result in and goes through the refusals; the
 * other leaves it out, so the function has to probe for itself.
 */
#include "timelineexport/timeline_video_stream.h"

#include "rendering/export_result.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using FFmpegTool::ProbeResult;
using Kind = DezuzaExportError::Kind;

// 30000/1001 is about 29.97 fps. The dereference relies on make accepting these three strings.
const auto rates2997 = *FFmpegTool::VideoFrameRates::make("30000/1001", "30000/1001", "1/30000");

MediaFile videoFile(bool withVideoFacts) {
  std::optional<MediaFile::VideoProperties> facts;
  if (withVideoFacts) facts = MediaFile::VideoProperties::make(1920, 1080, 29.97);
  return MediaFile::make("/recordings/talk.mov", MediaFile::Kind::video, 60, facts, true);
}

// Size and rate differ from videoFile, 1440x1080 at 25 against 1920x1080 at 29.97, so a stream
// sized from the wrong source fails the width check.
ProbeResult probed(bool withRates, std::optional<std::string> timecode) {
  ProbeResult probe;
  probe.duration = 60;
  probe.hasVideo = true;
  probe.videoProperties = MediaFile::VideoProperties::make(1440, 1080, 25);
  probe.squarePixelWidth = 1440;
  if (withRates) probe.videoFrameRates = rates2997;
  probe.startTimecode = std::move(timecode);
  return probe;
}

TEST(TimelineVideoStream, FactsAndRefusals) {
  // An empty failure means that a stream must come back. An empty message leaves the error text
  // unchecked.
  struct Case {
    std::string name;
    bool videoFacts;
    bool rates;
    std::optional<std::string> timecode;
    std::optional<Kind> failure;
    std::optional<std::int64_t> timecodeHours;
    std::string message;
  };
  // The second row lacks rates and also has an unreadable timecode, yet expects the rate error,
  // which fixes the order of the two checks. The row with spaces around its timecode expects them
  // quoted unchanged in the message.
  const std::vector<Case> cases{
      {"no video facts", false, true, "01:00:00:00", Kind::timelineFrameRateStateUnknown, {},
       "Could not read avg_frame_rate, r_frame_rate, and time_base for Talk, so its timeline timebase cannot be "
       "chosen honestly. Nothing was exported."},
      {"no rates, bad timecode not read", true, false, "garbage", Kind::timelineFrameRateStateUnknown, {}, ""},
      {"one hour timecode", true, true, "01:00:00:00", {}, 1, ""},
      {"drop-frame timecode", true, true, "01:00:00;00", {}, 1, ""},
      {"unreadable timecode", true, true, " 1h00 ", Kind::timelineSourceTimecodeUnreadable, {},
       "Talk reports its start timecode as \u201C 1h00 \u201D, which cannot be read as HH:MM:SS:FF, so an editor "
       "could not line the timeline up with the media. Nothing was exported."},
      {"no timecode", true, true, std::nullopt, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int probes = 0;
    TimelineProbe counting = [&](const std::filesystem::path&) -> ProbeResult {
      ++probes;
      return {};
    };
    try {
      auto stream = timelineVideoStream(videoFile(c.videoFacts), probed(c.rates, c.timecode), "Talk", counting);
      // Reaching this line with a failure expected means that the call did not refuse.
      ASSERT_FALSE(c.failure);
      EXPECT_EQ(stream.width, 1920);  // the media facts' size, not the probe's square-pixel width
      EXPECT_EQ(stream.height, 1080);
      EXPECT_EQ(stream.probedFrameRates, rates2997);
      EXPECT_EQ(stream.startTimecode.has_value(), c.timecodeHours.has_value());
      if (c.timecodeHours) {
        EXPECT_EQ(stream.startTimecode->hours, *c.timecodeHours);
        // One sum covers three fields, all zero for both 01:00:00:00 and 01:00:00;00.
        EXPECT_EQ(stream.startTimecode->minutes + stream.startTimecode->seconds + stream.startTimecode->frames, 0);
        EXPECT_EQ(stream.startTimecode->rawValue, *c.timecode);
      }
    } catch (const DezuzaExportError& error) {
      ASSERT_TRUE(c.failure) << error.what();
      EXPECT_EQ(error.kind(), *c.failure);
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
    // Placed after the try block so that it covers refusals as well: a probe result that was
    // handed in must not lead to another probe.
    EXPECT_EQ(probes, 0);
  }
}

TEST(TimelineVideoStream, ProbesOnceWithoutAProbeResultAndPassesItsFailureOn) {
  int probes = 0;
  TimelineProbe counting = [&](const std::filesystem::path& file) {
    ++probes;
    EXPECT_EQ(file, std::filesystem::path("/recordings/talk.mov"));
    return probed(true, "00:00:10:00");
  };
  auto stream = timelineVideoStream(videoFile(true), std::nullopt, "Talk", counting);
  EXPECT_EQ(probes, 1);
  // 00:00:10:00 puts the ten in the seconds field, which shows that the probe's timecode reached
  // the stream.
  EXPECT_EQ(stream.startTimecode->seconds, 10);

  TimelineProbe failing = [](const std::filesystem::path&) -> ProbeResult {
    throw std::runtime_error("ffprobe is not installed.");
  };
  EXPECT_THROW(timelineVideoStream(videoFile(true), std::nullopt, "Talk", failing), std::runtime_error);
}

}  // namespace
}  // namespace dedava
