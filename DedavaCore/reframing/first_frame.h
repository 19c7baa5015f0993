// Where the first picture of a cut lies. Clips are cut and rendered by
// ffmpeg, which may start a file's picture at a slightly different time than
// the frame layer reads it; `firstFrame` says how far after a clip's start
// the first frame of a cut made from that start lies, and `cutterLead` is
// the step that compares the two clocks. Neither fails: 0 means "at the
// start" or "could not measure".
#pragma once

#include "media/video_frames.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace dedava::ReframeAnalyzer {

using SampleTimes = std::vector<VideoFrameReader::SampleTime>;

// The time of the first sample in decode order less `mediaClock`, minus the
// time ffmpeg reports for the file's first picture packet; 0 below 0.5 ms or
// when it cannot be measured. `ffmpeg` none: not installed.
double cutterLead(const SampleTimes& samples, const std::filesystem::path& file, double mediaClock,
                  const std::optional<std::filesystem::path>& ffmpeg, const std::stop_token& stopToken = {});

// How far after `from` (seconds on the track's timeline) the first frame of
// a cut made by ffmpeg from `from` lies; at least 0.
double firstFrame(VideoFrameReader& track, const std::filesystem::path& file, double from,
                  const std::stop_token& stopToken = {});
// The same with the samples read and ffmpeg given.
double firstFrame(const SampleTimes& samples, const std::filesystem::path& file, double from,
                  const std::optional<std::filesystem::path>& ffmpeg, const std::stop_token& stopToken = {});

// The lead from the first sample's track time and ffmpeg's first time.
double leadBetween(double firstSampleTime, std::optional<double> ffmpegTime);
// The distance from `from` to the frame shown at `from` + lead, stepped on to
// the next frame when it starts earlier.
double frameAfter(const SampleTimes& samples, double from, double lead);

}  // namespace dedava::ReframeAnalyzer
