// The one error of caption burning and picture composition, with the texts
// the user reads when captions cannot be burned.
#pragma once

#include <stdexcept>
#include <string>

namespace dedava::CaptionBurner {

class BurnError : public std::runtime_error {
 public:
  enum class Kind {
    exportFailed,  // carries a message
    noVideoTrack,
    noWords,
    unusableWordTiming,
    captionTextDoesNotFit,
    exportSessionUnavailable,
    ffmpegUnavailable,
    ffmpegMissingFilters,
  };

  explicit BurnError(Kind kind);
  static BurnError exportFailed(std::string message);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  bool operator==(const BurnError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

  static std::string describe(Kind kind, const std::string& message);

 private:
  BurnError(Kind kind, std::string message);
  Kind kind_;
  std::string message_;
};

}  // namespace dedava::CaptionBurner
