// Damaged packets and frames met by an in-process reader of one file. The
// readers treat them as ffmpeg's command line does: what the decoder cannot
// decode is dropped, what it concealed is used, and reading goes on. The
// first damage of a file is logged with its time; the rest are only counted.
// Private to the media layer and the preview engine.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "media/libav_handles.h"

namespace dedava::media_asset {

class DamageLog {
 public:
  // `reader` prefixes the log line ("Audio read", "Preview"); `fileName` is
  // the file's last path component.
  DamageLog(std::string reader, std::string fileName);

  // A packet or frame that could not be decoded and was dropped.
  void dropped(std::optional<double> seconds, const std::string& detail);
  // A frame the decoder marked as damaged and concealed; it is used.
  void concealed(std::optional<double> seconds, const std::string& detail);

  int droppedCount() const { return dropped_; }
  int concealedCount() const { return concealed_; }

 private:
  void logFirst(std::optional<double> seconds, const std::string& detail, const char* outcome);

  std::string reader_;
  std::string fileName_;
  bool logged_ = false;
  int dropped_ = 0;
  int concealed_ = 0;
};

// Seconds of a timestamp in a time base; none when the timestamp is unknown.
std::optional<double> timestampSeconds(std::int64_t timestamp, AVRational base);

// The decoder could not go on past damage (out of memory, or it fails
// every frame it is asked for).
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoded frames of one stream of an open file, pulled one at a time.
// A packet the decoder refuses and a frame it fails to decode are dropped,
// a frame it concealed is handed out, and a read error ends the stream, as
// in ffmpeg's command line; each goes into the damage log. The other
// streams should be discarded on the format context.
class FrameSource {
 public:
  FrameSource(AVFormatContext& format, const AVStream& stream, AVCodecContext& codec, DamageLog& damage,
              std::stop_token stopToken = {});
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The next frame into `frame`; false at the end of the stream. Throws
  // DecodeFailure, or CancelledError when the token is stopped.
  bool next(AVFrame& frame);
  // Seeks the demuxer to the stream's seek point at or before the target
  // (in the stream's time base) where a decode can start; restart() then
  // empties the decoder. A file's index can name a seek point whose first
  // frame refers to earlier pictures (libvpx's realtime mode packs such a
  // frame and a key frame into one packet flagged as a key frame at a scene
  // change, and a WebM's cues list it): the seek steps back over a few of
  // those. False when the demuxer cannot seek there.
  bool seekToStartableSeekPoint(std::int64_t target);
  // After a seek of the format context: the decoder is emptied and reads on
  // from where the demuxer stands.
  void restart();
  // Packets of the stream handed to the decoder since the start or the last restart.
  int packetsSent() const { return packetsSent_; }
  // Until the next restart, frames that no picture refers to are not
  // decoded when they lie before a frame already sent that is at or before
  // the ticks: none of them can be the frame shown at that time. None
  // decodes every frame.
  void skipUnreferencedBefore(std::optional<std::int64_t> ticks);
  std::optional<std::int64_t> skipsUnreferencedBefore() const { return skipBefore_; }

 private:
  void checkStop() const;
  void readPacket();
  bool seekBackTo(std::int64_t target);
  // After a seek: reads the first packet and gives its time when the picture
  // there is no key frame.
  std::optional<std::int64_t> landedOnFrameThatIsNoKeyFrame();

  AVFormatContext& format_;
  const AVStream& stream_;
  AVCodecContext& codec_;
  DamageLog& damage_;
  std::stop_token stop_;
  PacketPointer packet_;
  bool draining_ = false;
  int failedInARow_ = 0;
  int packetsSent_ = 0;
  std::optional<double> lastPacketSeconds_;
  std::optional<std::int64_t> skipBefore_;
  std::optional<std::int64_t> latestSentUpToSkip_;  // the latest time sent at or before skipBefore_
};

}  // namespace dedava::media_asset
