/*
 * Builds the finished user text for each kind of media failure and carries it as the exception's
 * message. The constructor composes the sentence from the kind, the file name and the tool's
 * diagnostics, then keeps the three parts for callers that need them separately. Kinds whose
 * remedy is already clear leave the diagnostics out of the text.
 */
#include "media/ffmpeg_error.h"

namespace dedava {

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// The base class is initialized first, so describe() reads name and detail before they are moved
// into the members. Swapping that order would produce empty messages.
FFmpegError::FFmpegError(Kind kind, std::string name, std::string detail)
    : std::runtime_error(describe(kind, name, detail)), kind_(kind), name_(std::move(name)), detail_(std::move(detail)) {}

// The leading space lets the result follow a full sentence directly: "bad header\n" becomes "
// ffmpeg: bad header", and a blank tail adds nothing.
std::string FFmpegError::suffix(std::string_view stderrTail) {
  std::string_view tail = trimmed(stderrTail);
  if (tail.empty()) return "";
  return " ffmpeg: " + std::string(tail);
}

std::string FFmpegError::describe(Kind kind, std::string_view nameView, std::string_view detail) {
  std::string name(nameView);
  std::string tail = suffix(detail);
  switch (kind) {
    case Kind::probeFailed:
      return "ffprobe could not read " + name + ". The file may be corrupt or use an unsupported codec." + tail;
    case Kind::readNotPermitted:
      return "This computer didn't give permission to read " + name +
             ". If it's in the trash or a protected folder, move it to another folder, then try again.";
    case Kind::extractFailed: return "ffmpeg failed to extract audio from " + name + "." + tail;
    case Kind::clipFailed: return "ffmpeg could not cut the clip from " + name + "." + tail;
    case Kind::frameDecodeFailed: return "ffmpeg could not decode a video frame from " + name + "." + tail;
    case Kind::remuxFailed:
      return "ffmpeg could not rewrap " + name +
             " into an .mp4 for preview. The file's codecs may not fit the mp4 container." + tail;
    case Kind::previewProxyFailed: return "ffmpeg could not convert " + name + " into a preview copy." + tail;
    // The name here is the file ffmpeg wrote, not its input.
    case Kind::undecodableRender:
      return "ffmpeg wrote " + name + ", but its picture could not be decoded, so the file was removed. Try again." +
             tail;
    case Kind::audioSamplesFailed: return "ffmpeg could not read audio from " + name + "." + tail;
    case Kind::notInstalled:
      return "ffmpeg is needed to cut, render and analyse media, and it isn't installed. Install it with "
             "`sudo apt install ffmpeg`, then try again.";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks its text.
  return "ffmpeg failed on " + name + "." + tail;
}

}  // namespace dedava
