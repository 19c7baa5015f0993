/*
 * Answers whether a file can be played by trying it: the stream facts rule out files with no
 * decodable track, then picture tracks are decoded in order until one yields a picture. Sound is
 * judged from the facts alone, without decoding. Each picture trial opens the file anew and holds
 * a process-wide lock for its whole length. Standard exceptions thrown while opening or decoding
 * count as a plain no.
 */
#include "preview/playability_probe.h"

#include "media/damaged_input.h"
#include "preview/libav_support.h"
#include "preview/media_facts.h"

#include <algorithm>
#include <mutex>

namespace dedava::dezuza {

namespace {

// Held while a probe decodes a first frame, on the probe's own thread: a
// worker of the process's whole life would outlive main.
std::mutex& frameDecodeTurn() {
  static std::mutex turn;
  return turn;
}

bool decodeFirstPicture(const std::filesystem::path& file, int streamIndex) {
  using namespace preview;
  try {
    // The empty token can never ask for a stop, so a trial can't be cancelled once it has begun.
    FormatInput input = openFormatInput(file, {});
    AVFormatContext* format = input.context.get();
    if (streamIndex < 0 || streamIndex >= static_cast<int>(format->nb_streams)) return false;
    AVStream* stream = format->streams[streamIndex];
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (format->streams[i] != stream) format->streams[i]->discard = AVDISCARD_ALL;
    }
    std::string why;
    media_asset::CodecPointer codec = openStreamDecoder(*stream, 1, why);
    if (!codec) return false;
    media_asset::FramePointer frame(av_frame_alloc());
    if (!frame) return false;
    // A damaged first packet is dropped and the next ones are tried, as the player would.
    media_asset::DamageLog damage("Playability probe", file.filename().string());
    media_asset::FrameSource frames(*format, *stream, *codec, damage);
    // The packet limit ends the trial on a stream that gives no picture; without it a long file
    // might be read to its end under the lock.
    while (frames.packetsSent() < 512 && frames.next(*frame)) {
      if (frame->width > 0 && frame->height > 0 && frame->data[0] != nullptr) return true;
      av_frame_unref(frame.get());
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace

bool EnginePlayabilityProbe::decodesAFrame(const std::filesystem::path& file, int streamIndex) {
  std::lock_guard turn(frameDecodeTurn());
  return decodeFirstPicture(file, streamIndex);
}

bool EnginePlayabilityProbe::enginePlays(const std::filesystem::path& file, bool needsVideo, bool needsAudio) {
  preview::MediaFacts facts;
  try {
    facts = preview::readMediaFacts(file);
  } catch (const std::exception&) {
    return false;
  }
  if (!facts.hasDecodableTrack) return false;
  bool hasVideo = false;
  if (needsVideo) {
    for (const auto& track : facts.videoTracks) {
      if (track.hasDecoder && decodesAFrame(file, track.streamIndex)) {
        hasVideo = true;
        break;
      }
    }
  }
  bool hasAudio = std::any_of(facts.audioTracks.begin(), facts.audioTracks.end(),
                              [](const preview::MediaFacts::AudioTrack& track) { return track.hasDecoder; });
  // A kind that isn't needed can't fail the file: with only sound needed the result is hasAudio,
  // and with neither needed it is true, as a decodable track was found above.
  return (!needsVideo || hasVideo) && (!needsAudio || hasAudio);
}

}  // namespace dedava::dezuza
