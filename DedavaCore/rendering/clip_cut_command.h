// The one ffmpeg invocation that cuts a clip out of a recording and renders
// it: an MP4 with H.264 picture and the requested audio codec, or an audio
// file. Pure: nothing is read and nothing is run here; the clip render run
// gathers the facts and runs the command.
#pragma once

#include "media/audio_channel_routing.h"
#include "media/ffmpeg_tool.h"
#include "media/media_file.h"
#include "media/media_probe.h"
#include "rendering/composed_picture.h"
#include "media/hdr_tone_map.h"
#include "rendering/loudness_adjustment.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava::FFmpegTool {

// How the sound of one cut is timed.
struct CutAudioTiming {
  std::optional<AudioClock> clock;  // of the file the sound comes from
  // 1 + driftRate seconds of source sound belong to one second of picture.
  double driftRate = 0;
  std::optional<std::int64_t> sampleRate;  // of the sound's source, as probed
  // The loudness measurement must map the picture beside the sound.
  bool pinsPicture = false;

  struct ResampledRate {
    std::int64_t declared = 0;  // the drift-corrected rate the sound is relabelled with
    std::int64_t actual = 0;    // the rate it is resampled back to
    bool operator==(const ResampledRate&) const = default;
  };
  // Nothing for a drift of at most 1e-9 or an unknown sample rate.
  std::optional<ResampledRate> resampledRate() const;

  bool operator==(const CutAudioTiming&) const = default;
};

// Everything the cut command is made of. Times are seconds.
struct ClipCutRequest {
  std::string ffmpeg;
  std::filesystem::path input;  // the recording
  double start = 0;             // the clip's range in the recording's time
  double end = 0;
  std::filesystem::path output;
  std::optional<MediaFile::VideoProperties> video;  // absent: no recording picture to render
  std::optional<std::filesystem::path> audioInput;  // a separate recorder; absent: the recording itself
  double audioSourceOffset = 0;                     // sound-source time minus recording time
  std::string audioCodec = "aac";
  std::optional<std::int64_t> squarePixelWidth;  // present for non-square pixels
  bool interlaced = false;
  // The recording's picture is full range ("pc"): the composed picture gets
  // it in limited range, as an H.264 4:2:0 picture is read.
  bool fullRange = false;
  // The picture's frame rate changes (as a phone's does): its frames keep
  // their own times. Otherwise they are laid on the rate the stream names.
  bool keepsFrameTimes = false;
  AudioChannelRouting audioRouting = AudioChannelRouting::declared();
  std::optional<std::int64_t> audioChannels;
  bool sourceHasAudio = false;  // deliver the recording's own sound when it is not separate
  std::optional<HDRToneMap> hdr;
  // The folder with the tables of the HDR chain (hdr_tone_map_filter.h).
  std::optional<std::filesystem::path> hdrTables;
  std::optional<LoudnessAdjustment> loudness;
  // Where a limited loudness holds the true peak before the encoder.
  double limiterCeilingDBTP = LoudnessAdjustment::limiterCeilingDBTP;
  std::optional<ComposedPicture> composed;
  bool analysisCopy = false;  // a high-bitrate working copy for picture analysis
  CutAudioTiming audioTiming;
  double seekLead = 0;                 // how far before `start` the recording's coarse seek lands
  std::optional<double> audioSeekLead;  // the same for the sound's source; absent: the default
  // Where the source's sound ends, in clip seconds, when it ends before the
  // clip does: the sound fades out there and silence fills the clip to its
  // end. Absent: the sound runs to the clip's end.
  std::optional<double> soundEndSeconds;
  // Present for one piece of a picture encoded in pieces at once: the
  // piece's start in clip seconds. The command then writes the picture
  // alone (`start`/`end` are the piece's range), its picture graph sees
  // clip time, and the piece's own file starts at 0.
  std::optional<double> pieceOffset;
};

// The sound is cut apart from the recording's own timeline when it comes
// from another path, or from the same path at an offset above 0.1 ms.
bool soundIsSeparate(const std::filesystem::path& input, const std::optional<std::filesystem::path>& audioInput,
                     double audioSourceOffset);

FFmpegCommand extractClipCommand(const ClipCutRequest& request);

// The audio filter chain that cuts `duration` picture seconds of sound
// starting at `audioStart` (sound-source time, may be negative) out of an
// input opened `lead` seconds before it: channel routing, gap repair, trim,
// drift correction and leading silence.
std::string audioCutFilter(double lead, double audioStart, double duration, const AudioChannelRouting& routing,
                           std::optional<std::int64_t> channels, const CutAudioTiming& timing);

// The H.264 target bitrate in bits per second: 0.15 bits per pixel and
// frame, within 2 to 50 Mbit/s.
std::int64_t videoBitrate(const PictureSize& renderSize, double frameRate);

}  // namespace dedava::FFmpegTool
