// The facts of a recording's video stream a timeline needs: picture size
// from the recording's media facts, and the frame rates, time base and start
// timecode ffprobe reports. A recording whose rates or timecode cannot be
// read is refused, so no timeline is written on guessed values.
#pragma once

#include "handoff/timeline_values.h"
#include "media/media_file.h"
#include "media/media_probe.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace dedava {

using TimelineProbe = std::function<FFmpegTool::ProbeResult(const std::filesystem::path&)>;

// Uses `probe` when given; otherwise probes the file once with `runProbe`
// (ffprobe by default), whose failures reach the caller unchanged. Throws
// DezuzaExportError timelineFrameRateStateUnknown (no video facts, no
// readable rates) or timelineSourceTimecodeUnreadable naming `sourceName`.
TimelineHandoff::Cut::VideoStream timelineVideoStream(const MediaFile& media,
                                                      const std::optional<FFmpegTool::ProbeResult>& probe,
                                                      const std::string& sourceName,
                                                      const TimelineProbe& runProbe = {});

}  // namespace dedava
