/*
 * Inspects one media file and describes it as a MediaFile. inspectMediaFile first checks the file
 * itself (present, regular, not empty), then needsFFmpeg picks the route: ffprobe followed by a
 * trial decode, or the in-process reader. Both routes end in MediaFile::make. Problems found here
 * are thrown as MediaFileError with a text for the user, while errors from running ffprobe pass
 * through unchanged.
 */
#include "media/media_inspection.h"

#include "foundation/core_log.h"

#include "foundation/file_url.h"
#include "foundation/cancellation.h"
#include "media/camera_chapters.h"
#include "media/file_head.h"
#include "media/media_asset_reader.h"
#include "media/media_probe.h"
#include "media/stream_decode_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Must reach past offset 388, the furthest byte foreignContainer looks at.
constexpr std::size_t kReaderChoiceBytes = 400;


// The reason shown when the size of a file cannot be read.
std::string inaccessibleReason(const fs::path& url, int errorNumber) {
  // ENOTDIR means that a part of the path before the last is not a folder, so to the user the file
  // is just as missing as with ENOENT.
  if (errorNumber == ENOENT || errorNumber == ENOTDIR) {
    return lastPathComponent(url) + " can't be found. It may have been moved, renamed or deleted.";
  }
  return lastPathComponent(url) + " can't be read: " + std::system_category().message(errorNumber) + ".";
}

// Throws undecodable unless ffmpeg decodes the first audio stream and the
// first picture stream that the probe found.
void requireDecodableStreams(const FFmpegTool::ProbeResult& probe, const fs::path& url,
                             const std::stop_token& stopToken) {
  if (probe.hasAudio && !FFmpegTool::firstStreamDecodes(url, "0:a:0", stopToken)) {
    std::optional<std::string> codec;
    if (!probe.audioCodecs.empty()) codec = probe.audioCodecs.front();
    throw MediaFileError::undecodable(url, "audio", codec);
  }
  // The capital V selects video streams that are not attached pictures, in step with
  // StreamFacts::isPicture, so cover art is not tested in place of the picture.
  if (probe.hasVideo && !FFmpegTool::firstStreamDecodes(url, "0:V:0", stopToken)) {
    throw MediaFileError::undecodable(url, "video", probe.videoCodec);
  }
}

MediaFile inspectWithFFprobe(const fs::path& url, std::optional<FFmpegTool::ProbeResult>& probed,
                             const std::stop_token& stopToken) {
  FFmpegTool::ProbeResult probe = FFmpegTool::probe(url, stopToken);
  // Throws when the probe found neither sound nor picture, before any time is spent on decoding.
  MediaFile file = MediaFile::fromProbe(probe, url);
  requireDecodableStreams(probe, url, stopToken);
  // Handed over last: if the decode check throws, the caller's `probed` stays empty. The probe
  // must not be used after this move.
  probed = std::move(probe);
  return file;
}

MediaFile inspectInProcess(const fs::path& url, const std::stop_token& stopToken) {
  media_asset::Tracks tracks;
  try {
    tracks = media_asset::loadTracks(url, stopToken);
  } catch (const media_asset::AssetOpenError& failure) {
    CoreLog::info("MediaFile.inspect: could not open " + CoreLog::escaped(lastPathComponent(url)) + ": " +
                  CoreLog::escaped(failure.what()));
    throw MediaFileError::unreadable(url, failure.what());
  }
  if (tracks.video.empty() && tracks.audio.empty()) throw MediaFileError::unreadable(url);

  double duration = 0;
  // The duration is the latest end of any track, so video ending at 10.0 s and audio at 12.5 s
  // give 12.5. Ends that are missing, infinite or NaN are passed over; if no usable end remains,
  // the duration stays 0 and the file is reported as unreadable.
  auto extend = [&duration](const std::optional<double>& end) {
    if (end && std::isfinite(*end) && *end > duration) duration = *end;
  };
  for (const auto& track : tracks.video) extend(track.endSeconds);
  for (const auto& track : tracks.audio) extend(track.endSeconds);
  if (!(std::isfinite(duration) && duration > 0)) throw MediaFileError::unreadable(url);

  std::optional<MediaFile::VideoProperties> properties;
  if (!tracks.video.empty()) {
    properties = media_asset::displayedVideoProperties(tracks.video.front());
    // A picture size beyond any real screen cannot be represented.
    if (!properties) throw MediaFileError::unreadable(url);
  }
  bool hasAudio = !tracks.audio.empty();
  // Sound the reader does not list as a track may still be there for ffmpeg.
  if (!hasAudio) hasAudio = FFmpegTool::probe(url, stopToken).hasAudio;
  // At least one list is filled at this point, so a file without video tracks does have an audio
  // track.
  MediaFile::Kind kind = tracks.video.empty() ? MediaFile::Kind::audio : MediaFile::Kind::video;
  return MediaFile::make(url, kind, duration, properties, hasAudio);
}

}  // namespace

MediaFileError::MediaFileError(Kind kind, fs::path url, std::string text)
    : std::runtime_error(std::move(text)), kind_(kind), url_(std::move(url)) {}

MediaFileError MediaFileError::unreadable(fs::path url, std::string details) {
  // The text is built before `url` is moved into the error; the other factories keep the same
  // order.
  std::string text =
      "Could not read media from " + lastPathComponent(url) + ". The file may be corrupt or carry no audio or video track.";
  MediaFileError error(Kind::unreadable, std::move(url), std::move(text));
  error.details_ = std::move(details);
  return error;
}

MediaFileError MediaFileError::emptyFile(fs::path url) {
  std::string text = lastPathComponent(url) + " is empty (0 bytes) \xE2\x80\x94 the recording never wrote any data.";
  return MediaFileError(Kind::emptyFile, std::move(url), std::move(text));
}

MediaFileError MediaFileError::undecodable(fs::path url, std::string stream, std::optional<std::string> codec) {
  std::string text = lastPathComponent(url) + " can't be read: ffmpeg has no decoder for its ";
  // With codec "dts" and stream "audio" the sentence ends "no decoder for its dts audio."; without
  // a codec it ends "its audio in a format ffmpeg doesn't identify."
  text += codec ? *codec + " " + stream : stream + " in a format ffmpeg doesn't identify";
  text += ".";
  MediaFileError error(Kind::undecodable, std::move(url), std::move(text));
  error.stream_ = std::move(stream);
  error.codec_ = std::move(codec);
  return error;
}

MediaFileError MediaFileError::inaccessible(fs::path url, std::string reason) {
  return MediaFileError(Kind::inaccessible, std::move(url), std::move(reason));
}

MediaFile MediaFile::inspect(const fs::path& url, const std::stop_token& stopToken) {
  std::optional<FFmpegTool::ProbeResult> probed;
  return inspectMediaFile(url, probed, stopToken);
}

MediaFile inspectMediaFile(const fs::path& url, std::optional<FFmpegTool::ProbeResult>& probed,
                           const std::stop_token& stopToken) {
  // Cleared first, so an answer left from an earlier file cannot survive when this one throws or
  // takes the in-process route.
  probed.reset();
  std::error_code error;
  // The error_code overload does not throw; a failed lookup counts as missing here, and the stat
  // below reports the actual reason.
  if (!fs::exists(url, error)) SpannedRecording::restoreIfMissing(url, stopToken);

  // The size is read afresh every time: a recording may still be growing.
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) throw MediaFileError::inaccessible(url, inaccessibleReason(url, errno));
  // A pipe or device would block the readers, and a folder holds no media.
  if (!S_ISREG(status.st_mode)) throw MediaFileError::unreadable(url);
  if (status.st_size == 0) throw MediaFileError::emptyFile(url);

  if (FFmpegTool::needsFFmpeg(url)) return inspectWithFFprobe(url, probed, stopToken);
  return inspectInProcess(url, stopToken);
}

MediaFile MediaFile::fromProbe(const FFmpegTool::ProbeResult& probe, const fs::path& url) {
  if (probe.hasVideo) return make(url, Kind::video, probe.duration, probe.videoProperties, probe.hasAudio);
  if (probe.hasAudio) return make(url, Kind::audio, probe.duration, std::nullopt, true);
  throw MediaFileError::unreadable(url);
}

namespace FFmpegTool {

const std::set<std::string, std::less<>>& platformReaderExtensions() {
  static const std::set<std::string, std::less<>> extensions = {"mp4", "m4v", "mov", "qt",  "m4a", "mp3", "wav",
                                                                "aiff", "aif", "aifc", "caf", "aac", "flac"};
  return extensions;
}

bool needsFFmpeg(const fs::path& file) {
  // The extension is tested first, so a file that goes to ffprobe anyway is not opened here. The
  // content test then catches misnamed files, such as a Matroska file called "clip.mp4".
  if (!platformReaderExtensions().contains(media_sniffing::lowercasedExtension(file))) return true;
  return foreignContainer(media_sniffing::readFileHead(file, kReaderChoiceBytes));
}

bool foreignContainer(std::span<const std::uint8_t> opening) {
  // Offsets beyond the opening bytes count as no match, so a short file fails these tests instead
  // of reading out of range.
  auto byteAt = [&](std::size_t offset, std::uint8_t value) { return offset < opening.size() && opening[offset] == value; };
  auto startsWith = [&](std::string_view pattern, std::size_t offset = 0) {
    return offset <= opening.size() && opening.size() - offset >= pattern.size() &&
           std::memcmp(opening.data() + offset, pattern.data(), pattern.size()) == 0;
  };
  // One 0x47 at the start could be chance, so three are required at packet spacing: 188 bytes
  // here, and 192 bytes with a four-byte prefix on the next line.
  if (byteAt(0, 0x47) && byteAt(188, 0x47) && byteAt(376, 0x47)) return true;
  if (byteAt(4, 0x47) && byteAt(196, 0x47) && byteAt(388, 0x47)) return true;
  if (startsWith(std::string_view("\x1A\x45\xDF\xA3", 4))) return true;
  if (startsWith(std::string_view("\x00\x00\x01\xBA", 4))) return true;
  if (startsWith(std::string_view("FLV\x01", 4))) return true;
  if (startsWith("OggS")) return true;
  if (startsWith(std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8))) return true;
  // WAVE files also open with "RIFF" and belong to the in-process reader, so the form type must be
  // checked too.
  if (startsWith("RIFF") && startsWith("AVI ", 8)) return true;
  return false;
}

}  // namespace FFmpegTool
}  // namespace dedava
