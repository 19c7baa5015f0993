// What a timeline handed to a video editor is made of: a name and cuts laid
// end to end, each a stretch of one recording on disk. Also the reading of a
// recording's start timecode, the checks every writer runs first, the
// escaping of text for XML, and the outcome of a writer whose format may be
// too narrow for the timeline.
#pragma once

#include "handoff/handoff_error.h"
#include "media/media_probe.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dedava::TimelineHandoff {

// A recording's own start timecode, "hh:mm:ss:ff"; any of ";", "." or ","
// before the frames means drop-frame counting.
struct SourceTimecode {
  std::string rawValue{};  // as given, surrounding blanks included
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t frames = 0;  // not bounded by any rate here
  bool dropFrame = false;

  // Nothing when the text is not a timecode. Tabs and Unicode space
  // separators around it are ignored; line breaks are not.
  static std::optional<SourceTimecode> parse(std::string_view text);
  bool isZero() const { return hours == 0 && minutes == 0 && seconds == 0 && frames == 0; }
  bool operator==(const SourceTimecode&) const = default;
};

struct Cut {
  struct VideoStream {
    std::int64_t width = 0;
    std::int64_t height = 0;
    FFmpegTool::VideoFrameRates probedFrameRates{};
    std::optional<SourceTimecode> startTimecode{};
    bool operator==(const VideoStream&) const = default;
  };

  // The recording. Must be an absolute path: cuts point at local files only.
  std::filesystem::path mediaURL{};
  std::string displayName{};  // names the clip on the timeline and in every message
  double sourceDurationSeconds = 0;
  double startSeconds = 0;  // from the start of the media, not of its timecode
  double endSeconds = 0;
  std::optional<VideoStream> video{};
  bool hasAudio = false;
  std::optional<std::int64_t> audioChannels{};  // of the first audio stream, when probed

  bool operator==(const Cut&) const = default;
};

// The error of a cut whose frame counts are too large to be written exactly.
inline HandoffError countTooLarge(const Cut& cut) {
  return HandoffError::invalidCutRange(cut.displayName, cut.startSeconds, cut.endSeconds);
}

struct Timeline {
  std::string name{};
  std::vector<Cut> cuts{};  // in timeline order, without gaps
  bool operator==(const Timeline&) const = default;
};

// What a writer whose format has limits gives: the text, or the reason the
// file is left out.
template <typename T>
class LimitedOutcome {
 public:
  static LimitedOutcome written(T value) { return LimitedOutcome(std::move(value)); }
  static LimitedOutcome leftOut(HandoffError reason) { return LimitedOutcome(std::move(reason)); }

  bool isWritten() const { return std::holds_alternative<T>(value_); }
  const T* writtenValue() const { return std::get_if<T>(&value_); }
  const HandoffError* leftOutReason() const { return std::get_if<HandoffError>(&value_); }
  bool operator==(const LimitedOutcome&) const = default;

 private:
  explicit LimitedOutcome(T value) : value_(std::move(value)) {}
  explicit LimitedOutcome(HandoffError reason) : value_(std::move(reason)) {}
  std::variant<T, HandoffError> value_;
};

// Throws the first refusal: no cuts, then cut by cut a path that is not
// absolute, a missing file, no streams, an unusable range, a range past the
// end of the recording (an infinite recording length counts as that too).
void validate(const Timeline& timeline);

// The text safe as XML element text and inside double-quoted attributes.
// Throws textNotRepresentableInXML for control characters other than tab,
// line feed and carriage return, for U+FFFE and U+FFFF, and for bytes that
// are not UTF-8 (a Linux file name may hold any byte).
std::string xmlText(std::string_view text);

// The recording's path with "." and ".." segments folded away: the one form
// under which writers recognise the same recording twice.
std::filesystem::path standardizedPath(const Cut& cut);

}  // namespace dedava::TimelineHandoff
