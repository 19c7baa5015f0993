/*
 * Opens a media file once and gathers its facts in a single pass over the streams. Picture and
 * sound streams become tracks that keep their container index, so later code can address the same
 * stream. The pass also notes the latest stream end, which serves as the length only when the
 * container states none. Failures to open or read leave as exceptions, so a caller never gets
 * half-filled facts.
 */
#include "preview/media_facts.h"

#include "foundation/cancellation.h"
#include "preview/libav_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace dedava::dezuza::preview {

MediaFacts readMediaFacts(const std::filesystem::path& file, const std::stop_token& stopToken) {
  if (stopToken.stop_requested()) throw CancelledError();
  FormatInput input = openFormatInput(file, stopToken);
  AVFormatContext& format = *input.context;
  MediaFacts facts;
  facts.file = file;
  double longestStream = 0;
  for (unsigned index = 0; index < format.nb_streams; ++index) {
    const AVStream& stream = *format.streams[index];
    const AVCodecParameters& parameters = *stream.codecpar;
    bool decodable = avcodec_find_decoder(parameters.codec_id) != nullptr;
    // Stream times count in the stream's own time base: at 1/90000, a start of 45000 and a
    // duration of 900000 end at 0.5 + 10 = 10.5 s. An unknown start counts as 0.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
      double start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time * av_q2d(stream.time_base) : 0.0;
      longestStream = std::max(longestStream, start + stream.duration * av_q2d(stream.time_base));
    }
    switch (parameters.codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        // Leaves the switch before the decoder is counted, so a song whose sound can't be decoded
        // isn't made playable by its cover.
        if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) break;
        MediaFacts::VideoTrack track;
        track.streamIndex = static_cast<int>(index);
        track.quarterTurns = quarterTurnsOf(stream);
        track.timeBaseNumerator = stream.time_base.num;
        track.timeBaseDenominator = stream.time_base.den;
        track.width = parameters.width;
        track.height = parameters.height;
        AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
        track.framesPerSecond = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        track.hasDecoder = decodable;
        facts.videoTracks.push_back(track);
        facts.hasDecodableTrack = facts.hasDecodableTrack || decodable;
        break;
      }
      case AVMEDIA_TYPE_AUDIO: {
        MediaFacts::AudioTrack track;
        track.streamIndex = static_cast<int>(index);
        track.sampleRate = parameters.sample_rate;
        track.channels = parameters.ch_layout.nb_channels;
        track.hasDecoder = decodable;
        facts.audioTracks.push_back(track);
        facts.hasDecodableTrack = facts.hasDecodableTrack || decodable;
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE: facts.hasLegibleTracks = true; break;
      default: break;
    }
  }
  const double start =
      format.start_time != AV_NOPTS_VALUE ? static_cast<double>(format.start_time) / AV_TIME_BASE : 0.0;
  if (std::isfinite(start)) facts.startSeconds = start;
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    // The start is added because this is the end on the file's timeline: a start of 1.4 s and a
    // duration of 10 s give 11.4. A negative start adds nothing.
    facts.durationSeconds = std::max(0.0, start) + static_cast<double>(format.duration) / AV_TIME_BASE;
  } else if (longestStream > 0) {
    facts.durationSeconds = longestStream;
  }
  return facts;
}

}  // namespace dedava::dezuza::preview
