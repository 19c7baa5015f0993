// The one error of timeline handoff: every refusal of validation, of the
// frame-rate rules and of the three timeline writers, with the sentence the
// user reads about it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TimelineHandoff {

class HandoffError : public std::runtime_error {
 public:
  enum class Kind {
    notAFileURL,                      // text: the URL
    sourceFileMissing,                // text: the path
    invalidCutRange,                  // name, first: start, second: end
    cutBeyondSource,                  // name, first: end, second: source duration
    unusableFrameRate,                // name, first: measured fps
    cutHasNoStreams,                  // name
    edlUnsupportedFrameRate,          // first: fps
    edlUnsupportedSourceFrameRate,    // name, first: fps
    sourceTimecodeRateMismatch,       // name, text: timecode, first: timeline fps, dropFrame
    edlTimecodePastMidnight,          // name, text: timecode
    edlAmbiguousClipName,             // name: the file name, paths
    edlClipNameHasControlCharacter,   // name
    xmemlUnsupportedFrameRate,        // first: fps
    xmemlUnsupportedSourceFrameRate,  // name, first: fps
    xmemlAudioChannelsUnknown,        // name
    textNotRepresentableInXML,        // text
    emptyTimeline,
  };

  static HandoffError notAFileURL(std::string url);
  static HandoffError sourceFileMissing(std::string path);
  static HandoffError invalidCutRange(std::string name, double start, double end);
  static HandoffError cutBeyondSource(std::string name, double end, double sourceDuration);
  static HandoffError unusableFrameRate(std::string name, double measured);
  static HandoffError cutHasNoStreams(std::string name);
  static HandoffError edlUnsupportedFrameRate(double fps);
  static HandoffError edlUnsupportedSourceFrameRate(std::string name, double fps);
  static HandoffError sourceTimecodeRateMismatch(std::string name, std::string timecode, double timelineFPS,
                                                 bool timelineDropFrame);
  static HandoffError edlTimecodePastMidnight(std::string name, std::string timecode);
  static HandoffError edlAmbiguousClipName(std::string name, std::vector<std::string> paths);
  // A file name holding a line break or another control character would add
  // lines, and so events, to an EDL, which names media only by file name.
  static HandoffError edlClipNameHasControlCharacter(std::string name);
  static HandoffError xmemlUnsupportedFrameRate(double fps);
  static HandoffError xmemlUnsupportedSourceFrameRate(std::string name, double fps);
  static HandoffError xmemlAudioChannelsUnknown(std::string name);
  static HandoffError textNotRepresentableInXML(std::string text);
  static HandoffError emptyTimeline();

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  double first() const { return first_; }
  double second() const { return second_; }
  bool dropFrame() const { return dropFrame_; }
  const std::vector<std::string>& paths() const { return paths_; }

  // The user-facing sentence (also what()); bytes that are not UTF-8 show as
  // U+FFFD.
  const std::string& errorDescription() const { return description_; }

  // By value; NaN arguments compare equal to each other.
  bool operator==(const HandoffError& other) const;

 private:
  struct Fields {
    Kind kind = Kind::emptyTimeline;
    std::string name{};
    std::string text{};
    double first = 0;
    double second = 0;
    bool dropFrame = false;
    std::vector<std::string> paths{};
  };
  explicit HandoffError(Fields fields);
  static std::string describe(const Fields& fields);

  Kind kind_;
  std::string name_;
  std::string text_;
  double first_;
  double second_;
  bool dropFrame_;
  std::vector<std::string> paths_;
  std::string description_;
};

}  // namespace dedava::TimelineHandoff
