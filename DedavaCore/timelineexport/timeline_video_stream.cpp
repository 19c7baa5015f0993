/*
 * Builds the stream description from two sources: the picture size already stored with the
 * recording, and the frame rates and start timecode from a probe result. The check for video facts
 * comes before any probing, so a recording without them is refused without running ffprobe. A
 * probe result handed in by the caller takes the place of a new run.
 */
#include "timelineexport/timeline_video_stream.h"

#include "rendering/export_result.h"

namespace dedava {

TimelineHandoff::Cut::VideoStream timelineVideoStream(const MediaFile& media,
                                                      const std::optional<FFmpegTool::ProbeResult>& probe,
                                                      const std::string& sourceName, const TimelineProbe& runProbe) {
  if (!media.videoProperties) throw DezuzaExportError::timelineFrameRateStateUnknown(sourceName);
  FFmpegTool::ProbeResult probed;
  if (probe) {
    probed = *probe;
  } else {
    probed = runProbe ? runProbe(media.url) : FFmpegTool::probe(media.url);
  }
  if (!probed.videoFrameRates) throw DezuzaExportError::timelineFrameRateStateUnknown(sourceName);

  TimelineHandoff::Cut::VideoStream stream;
  stream.width = media.videoProperties->width;
  stream.height = media.videoProperties->height;
  stream.probedFrameRates = *probed.videoFrameRates;
  if (probed.startTimecode) {
    stream.startTimecode = TimelineHandoff::SourceTimecode::parse(*probed.startTimecode);
    // A missing timecode is accepted; one that is present but does not parse stops the export.
    if (!stream.startTimecode) {
      throw DezuzaExportError::timelineSourceTimecodeUnreadable(sourceName, *probed.startTimecode);
    }
  }
  return stream;
}

}  // namespace dedava
