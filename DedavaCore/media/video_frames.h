// Pictures of a video file, decoded in process (libavformat, libavcodec,
// libswscale): the frame shown at a time, every frame of a span, and the
// presentation times of the picture track's samples. Times are seconds on the
// track's timeline, with the file's edit list applied as the demuxer applies
// it. Frames come out as 8-bit BGRA, row 0 at the top. swscale's vector code
// reads and writes past a row's end and the last row, so every conversion
// works on frames of libavutil's own padded, aligned storage and only then
// copies the rows into a frame's packed bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {

struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // width × 4 bytes per row, no padding

  bool isEmpty() const { return width <= 0 || height <= 0; }
};

// A failure of the frame layer; the text names the file by its last path
// component.
class VideoFrameError : public std::runtime_error {
 public:
  enum class Kind {
    openFailed,    // the file cannot be opened or its streams read
    noVideoTrack,  // the file holds no picture track (cover art is none)
    decodeFailed,  // the picture decoder could not be set up or failed
    noFrame,       // nothing was decoded where a frame was asked for
  };

  VideoFrameError(Kind kind, std::string fileName, std::string detail);

  Kind kind() const { return kind_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& detail() const { return detail_; }

 private:
  Kind kind_;
  std::string fileName_;
  std::string detail_;
};

// How the frames of a span are sized.
enum class SpanFrameSize {
  small192x108,  // exactly 192 × 108, as stored (no rotation)
  upright1280,   // upright, pixels square, shrunk to fit 1280 × 1280, even sides
};

// One open picture track. Not for concurrent use; open one per thread.
class VideoFrameReader {
 public:
  // Throws VideoFrameError openFailed, noVideoTrack or decodeFailed, or
  // CancelledError.
  explicit VideoFrameReader(const std::filesystem::path& file, const std::stop_token& stopToken = {});
  ~VideoFrameReader();
  VideoFrameReader(const VideoFrameReader&) = delete;
  VideoFrameReader& operator=(const VideoFrameReader&) = delete;

  // The picture as displayed: the stored size turned by the track's rotation,
  // its pixels made square (FFmpegTool::shownPictureSize, as a cut shows it).
  int uprightWidth() const;
  int uprightHeight() const;
  // Clockwise quarter turns that make a stored frame upright (0 to 3).
  int quarterTurns() const;
  // The end of the track, seconds; 0 when unknown.
  double durationSeconds() const;

  // The frame shown at `seconds` (the last frame starting at or before it, or
  // the first frame when it lies before that), upright, its pixels square,
  // shrunk to fit a maxEdge × maxEdge box keeping its shown aspect. Throws VideoFrameError noFrame
  // or decodeFailed, or CancelledError.
  VideoFrame frameAt(double seconds, int maxEdge = 1920);

  // Every frame starting in [start, start + duration), in presentation order,
  // with its time. Throws VideoFrameError decodeFailed or CancelledError.
  void readSpan(double start, double duration, SpanFrameSize size,
                const std::function<void(double time, VideoFrame&& frame)>& each);

  // The presentation time of every picture sample, in decode order. Samples
  // the edit list leaves out are marked so.
  struct SampleTime {
    double time = 0;
    bool shown = true;
  };
  std::vector<SampleTime> sampleTimes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Turns a BGRA frame clockwise by quarter turns.
VideoFrame rotatedFrame(const VideoFrame& frame, int quarterTurns);

// The frame scaled (bilinear, full chroma) to width × height and turned grey:
// one byte per pixel, rows of `width` bytes. Empty for an empty frame or size.
std::vector<std::uint8_t> greyPixels(const VideoFrame& frame, int width, int height);

}  // namespace dedava
