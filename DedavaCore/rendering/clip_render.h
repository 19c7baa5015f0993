// Renders one clip of a recording into a finished file: probes the recording
// (unless its caller has) and a separate recorder, refuses cuts that cannot
// be rendered, measures the seeks and the loudness, composes the picture,
// runs the clip cut command into a hidden staging folder beside the
// destination (a long clip's picture in pieces side by side, joined with its
// sound without encoding again), checks the result and moves it into place
// with one rename.
#pragma once

#include "rendering/clip_cut_command.h"
#include "media/ffmpeg_tool.h"
#include "media/media_probe.h"
#include "rendering/composed_picture.h"
#include "media/hdr_tone_map.h"
#include "rendering/loudness_adjustment.h"
#include "rendering/picture_color.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::FFmpegTool {

// What a render applied.
struct ClipFinish {
  std::optional<LoudnessAdjustment> loudness;  // absent when no correction was made
  std::optional<HDRToneMap> toneMapped;        // the HDR transfer mapped to SDR
  std::filesystem::path output;                // where the file was put
  // The file's duration as the render's own check read it (a file of sound
  // only, which the check probes); absent when the check did not read it.
  std::optional<double> writtenDuration;
  bool operator==(const ClipFinish&) const = default;
};

struct ClipRenderRequest {
  std::filesystem::path from;  // the recording
  double start = 0;            // recording seconds
  double end = 0;
  std::filesystem::path to;  // the destination file
  bool video = true;         // a picture is required
  std::optional<std::filesystem::path> audioInput;  // a separate recorder
  double audioInputSourceOffset = 0;                // recorder time minus recording time at the cut
  double audioInputDriftRate = 0;                   // as CutAudioTiming::driftRate
  std::string audioInputCodec = "aac";
  std::optional<ClipComposition> composition;
  // The recording as its caller has just probed it: not probed again.
  std::optional<ProbeResult> sourceProbe;
  bool analysisCopy = false;  // a high-bitrate working copy, without sound
  // How many pieces a picture that can be cut apart is encoded in at once;
  // absent: one per core, each at least 5 s long, at most 8.
  std::optional<int> pictureSegments;
  // When set, the finished file never replaces an existing one: a name taken
  // meanwhile is passed over for alternativeName(2), (3), ...
  std::function<std::filesystem::path(int attempt)> alternativeName;
};

// Throws FFmpegError (notInstalled, clipFailed, undecodableRender, probe
// errors), ProductionAudioCoverageError, CaptionBurner::BurnError,
// RenderPublishError, std::invalid_argument for an empty path,
// std::filesystem::filesystem_error when the staging
// folder cannot be made, and CancelledError. On failure nothing is left at
// the destination that was not there before.
ClipFinish extractClip(const ClipRenderRequest& request, const ProgressCallback& progress = {},
                       const std::stop_token& stopToken = {});

namespace detail {

// The colour an export's picture is composed in.
PictureColor pictureColor(const std::optional<ProbeResult>& sourceProbe, std::optional<HDRToneMap> toneMap);

// One pass of the loudness measurement over the cut sound, with the gain
// (and limiter) of `adjustment` applied first when given.
FFmpegCommand loudnessMeasureCommand(const std::string& ffmpeg, const std::filesystem::path& audioSource,
                                     double audioStart, double duration, const AudioChannelRouting& routing,
                                     std::optional<std::int64_t> channels, const CutAudioTiming& timing,
                                     double seekLead, const std::optional<LoudnessAdjustment>& adjustment);

}  // namespace detail
}  // namespace dedava::FFmpegTool
