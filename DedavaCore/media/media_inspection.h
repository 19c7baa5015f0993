// Inspection of one media file: the error it raises and how it chooses between
// the in-process reader and ffprobe. MediaFile::inspect itself is declared in
// media_file.h.
#pragma once

#include "media/media_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace dedava {

// Why a file could not be inspected. The text is finished for the user.
class MediaFileError : public std::runtime_error {
 public:
  enum class Kind { unreadable, emptyFile, undecodable, inaccessible };

  // `details`: what the reader said (kept out of the text, which is the user's).
  static MediaFileError unreadable(std::filesystem::path url, std::string details = {});
  static MediaFileError emptyFile(std::filesystem::path url);
  // `stream` is "audio" or "video"; `codec` the name ffprobe reported, if any.
  static MediaFileError undecodable(std::filesystem::path url, std::string stream, std::optional<std::string> codec);
  // `reason` is the whole text.
  static MediaFileError inaccessible(std::filesystem::path url, std::string reason);

  Kind kind() const { return kind_; }
  const std::filesystem::path& url() const { return url_; }
  const std::string& stream() const { return stream_; }
  const std::optional<std::string>& codec() const { return codec_; }
  // The tool's or library's own words about the failure, for the log and a
  // closer look; empty when there are none.
  const std::string& details() const { return details_; }

 private:
  MediaFileError(Kind kind, std::filesystem::path url, std::string text);

  Kind kind_;
  std::filesystem::path url_;
  std::string stream_;
  std::optional<std::string> codec_;
  std::string details_;
};

// MediaFile::inspect, and `probed` holds ffprobe's answer when the
// inspection asked it (else nothing), for a caller that reads the same file
// next within one operation and need not probe it again.
MediaFile inspectMediaFile(const std::filesystem::path& url, std::optional<FFmpegTool::ProbeResult>& probed,
                           const std::stop_token& stopToken = {});

namespace FFmpegTool {

// The extensions whose files the in-process reader is trusted to read (when
// their first bytes are not those of a foreign container).
const std::set<std::string, std::less<>>& platformReaderExtensions();

// True when the file must be read with ffprobe: its extension is not one the
// in-process reader is trusted with, or its first 400 bytes belong to a
// foreign container. A file that cannot be opened answers false.
bool needsFFmpeg(const std::filesystem::path& file);

// True when the bytes open with the signature of a transport stream, a
// program stream, Matroska/WebM, FLV, Ogg, ASF or AVI.
bool foreignContainer(std::span<const std::uint8_t> opening);

}  // namespace FFmpegTool
}  // namespace dedava
