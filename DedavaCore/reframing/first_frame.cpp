/*
 * Measures the distance from a cut's start to its first picture by comparing the sample times with
 * the time of the first packet ffmpeg copies out. The reader overload of `firstFrame` collects the
 * samples and locates ffmpeg; the other takes the lead from `cutterLead` and gives it to
 * `frameAfter`. A lead of 0 still lets `frameAfter` look for the next frame, so a missing ffmpeg
 * does not end the measurement.
 */
#include "reframing/first_frame.h"

#include "foundation/utf8_text.h"
#include "media/ffmpeg_tool.h"
#include "media/analysis_audio.h"

#include <algorithm>
#include <cmath>

namespace dedava::ReframeAnalyzer {

namespace {

// Half a millisecond: smaller leads count as none, and a frame starting that little before the
// target still counts as starting at it.
constexpr double slack = 0.0005;

std::vector<double> shownTimes(const SampleTimes& samples) {
  std::vector<double> times;
  for (const auto& sample : samples) {
    if (sample.shown && std::isfinite(sample.time)) times.push_back(sample.time);
  }
  // The samples come in decode order, while the binary search in `frameAfter` needs ascending
  // times.
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace

double leadBetween(double firstSampleTime, std::optional<double> ffmpegTime) {
  if (!ffmpegTime || !std::isfinite(firstSampleTime) || firstSampleTime < 0) return 0;
  double lead = firstSampleTime - *ffmpegTime;
  return std::isfinite(lead) && std::fabs(lead) >= slack ? lead : 0;
}

double frameAfter(const SampleTimes& samples, double from, double lead) {
  std::vector<double> times = shownTimes(samples);
  if (times.empty()) return 0;
  double target = lead + from;
  // The frame shown at the target: the last one starting at or before it.
  auto after = std::upper_bound(times.begin(), times.end(), target);
  auto cursor = after == times.begin() ? times.begin() : std::prev(after);
  // With frames at 0, 0.04 and 0.08, `from` 0.05 and no lead, the frame shown is the one at 0.04;
  // it starts too early, so the one at 0.08 is taken and the result is 0.03.
  if (*cursor < target - slack) {
    // The target lies after the start of the last frame, so there is no later one to step to.
    if (std::next(cursor) == times.end()) return 0;
    ++cursor;
  }
  double distance = *cursor - from;
  return std::isfinite(distance) && distance >= 0 ? distance : 0;
}

double cutterLead(const SampleTimes& samples, const std::filesystem::path& file, double mediaClock,
                  const std::optional<std::filesystem::path>& ffmpeg, const std::stop_token& stopToken) {
  if (!ffmpeg || samples.empty()) return 0;
  double firstSample = samples.front().time - mediaClock;
  if (!std::isfinite(firstSample) || firstSample < 0) return 0;
  try {
    // Copies a single packet without decoding it and prints its timing as text; the capital V
    // leaves out attached pictures such as cover art.
    auto result = FFmpegTool::run(ffmpeg->string(),
                                  {"-nostdin", "-hide_banner", "-v", "error", "-i", std::filesystem::absolute(file).string(),
                                   "-map", "0:V:0", "-frames:v", "1", "-an", "-c:v", "copy", "-f", "framecrc", "-"},
                                  true, stopToken);
    if (result.status != 0) return 0;
    return leadBetween(firstSample, FFmpegTool::firstFrameTime(replacingInvalidUtf8(result.standardOutput)));
  } catch (const std::exception&) {
    return 0;
  }
}

double firstFrame(const SampleTimes& samples, const std::filesystem::path& file, double from,
                  const std::optional<std::filesystem::path>& ffmpeg, const std::stop_token& stopToken) {
  // The demuxer has already moved every time onto the track's timeline
  // through the edit list, so the media clock is the track's clock here.
  double lead = cutterLead(samples, file, 0, ffmpeg, stopToken);
  return frameAfter(samples, from, lead);
}

double firstFrame(VideoFrameReader& track, const std::filesystem::path& file, double from,
                  const std::stop_token& stopToken) {
  try {
    return firstFrame(track.sampleTimes(), file, from, FFmpegTool::locate("ffmpeg"), stopToken);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace dedava::ReframeAnalyzer
