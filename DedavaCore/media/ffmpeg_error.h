// The one error type of media operations. Its text is finished for the user:
// it names the file by its last path component and, when the tool said
// something, ends with " ffmpeg: " and a one-line tail of its diagnostics.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

class FFmpegError : public std::runtime_error {
 public:
  enum class Kind {
    probeFailed,
    readNotPermitted,
    extractFailed,
    clipFailed,
    frameDecodeFailed,
    remuxFailed,
    previewProxyFailed,
    undecodableRender,
    audioSamplesFailed,
    notInstalled,
  };

  FFmpegError(Kind kind, std::string name = {}, std::string detail = {});

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& detail() const { return detail_; }

  // "" for an empty (or all-blank) tail, else " ffmpeg: " + the trimmed tail.
  static std::string suffix(std::string_view stderrTail);
  static std::string describe(Kind kind, std::string_view name, std::string_view detail);

 private:
  Kind kind_;
  std::string name_;
  std::string detail_;
};

}  // namespace dedava
