// What reframing has learnt about the picture of one clip: its shots with
// their frame samples (faces, people, text, screen-likeness), camera
// overlays, the picture inside black bars, dividers, embedded pictures and
// on-screen speaking tracks. A plain value; times are seconds on the clip's
// clock and every rectangle but `sourceSize` is normalised to the frame.
#pragma once

#include "foundation/json_value.h"
#include "reframing/frame_rect.h"

#include <string>
#include <vector>

namespace dedava {

// A camera window shown over the content (picture in picture) and the
// typical place of the face inside it.
struct Facecam {
  FrameRect bounds;
  FrameRect face;

  bool operator==(const Facecam&) const = default;
  Json toJson() const;
  static Facecam fromJson(const Json& json, const JsonPath& path);
};

struct ReframeAnalysis {
  struct TextLine {
    FrameRect bounds;
    std::string text;
    double confidence = 1;

    bool operator==(const TextLine&) const = default;
    Json toJson() const;
    static TextLine fromJson(const Json& json, const JsonPath& path);
  };

  // One analysed frame.
  struct Sample {
    double time = 0;
    std::vector<FrameRect> faces;
    std::vector<FrameRect> people;
    std::vector<TextLine> text;
    bool readText = false;
    double screenLike = 0;

    bool operator==(const Sample&) const = default;
    Json toJson() const;
    static Sample fromJson(const Json& json, const JsonPath& path);
  };

  struct Shot {
    double start = 0;
    double end = 0;
    std::vector<Sample> samples;

    bool operator==(const Shot&) const = default;
    Json toJson() const;
    static Shot fromJson(const Json& json, const JsonPath& path);
  };

  // A thin vertical line between side-by-side pictures.
  struct Divider {
    double start = 0;
    double end = 0;
    double minX = 0;
    double maxX = 0;

    bool operator==(const Divider&) const = default;
    Json toJson() const;
    static Divider fromJson(const Json& json, const JsonPath& path);
  };

  // A picture inside the picture.
  struct Picture {
    double start = 0;
    double end = 0;
    FrameRect bounds;

    bool operator==(const Picture&) const = default;
    Json toJson() const;
    static Picture fromJson(const Json& json, const JsonPath& path);
  };

  // One on-screen face over time: a box and a speaking score per tick.
  // Decoding refuses a track whose boxes and scores differ in count.
  struct SpeakingTrack {
    static constexpr double step = 0.04;

    double start = 0;
    std::vector<FrameRect> boxes;
    std::vector<double> scores;

    double end() const { return start + step * static_cast<double>(boxes.size()); }
    bool operator==(const SpeakingTrack&) const = default;
    Json toJson() const;
    static SpeakingTrack fromJson(const Json& json, const JsonPath& path);
  };

  FrameSize sourceSize;
  std::vector<Shot> shots;
  int failedFrames = 0;
  std::vector<TextLine> recurringText;
  std::vector<Facecam> facecams;
  FrameRect content = FrameRect::unit();
  std::vector<Divider> dividers;
  std::vector<Picture> pictures;
  std::vector<SpeakingTrack> speakers;
  double firstFrame = 0;

  // Every sample of every shot, in order.
  std::vector<Sample> samples() const;
  // A copy with another pixel size; rectangles are normalised, so nothing
  // else changes.
  ReframeAnalysis resized(FrameSize size) const;
  // A copy whose times are measured from the rendered cut's first frame,
  // which lies `firstFrame` seconds after the clip's start. Shot, divider and
  // picture times stay inside the shots' span; applying it twice changes
  // nothing more.
  ReframeAnalysis onCutClock() const;

  bool operator==(const ReframeAnalysis&) const = default;
  Json toJson() const;
  static ReframeAnalysis fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava
