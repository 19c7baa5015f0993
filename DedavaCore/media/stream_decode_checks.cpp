#include "media/stream_decode_checks.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "media/media_probe.h"

#include <string_view>

namespace dedava::FFmpegTool {

namespace fs = std::filesystem;

namespace {

// The last readable "frame=" value of a progress stream, 0 when there is none.
std::int64_t decodedFrameCount(std::string_view progress) {
  std::int64_t frames = 0;
  std::size_t start = 0;
  while (start < progress.size()) {
    std::size_t end = progress.find('\n', start);
    if (end == std::string_view::npos) end = progress.size();
    std::string_view line = progress.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("frame=")) continue;
    line.remove_prefix(6);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (auto value = parseInteger(line)) frames = *value;
  }
  return frames;
}

}  // namespace

bool firstStreamDecodes(const fs::path& file, const std::string& map, const std::stop_token& stopToken) {
  std::string ffmpeg = requireTool("ffmpeg").string();
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-v", "error", "-t", "0.5", "-i",
                                        fs::absolute(file).string(), "-map", map, "-f", "null", "-"};
  return run(ffmpeg, arguments, false, stopToken).status == 0;
}

void requireDecodableVideo(const fs::path& file, const std::stop_token& stopToken) {
  std::string ffmpeg = requireTool("ffmpeg").string();
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-v", "error", "-t", "2.000", "-i",
                                        fs::absolute(file).string(), "-map", "0:v:0", "-f", "null",
                                        "-progress", "pipe:1", "-"};
  auto result = run(ffmpeg, arguments, true, stopToken);
  std::int64_t frames = decodedFrameCount(result.standardOutput);
  if (result.status == 0 && frames > 0 && result.stderrTail.empty()) return;
  HeldFolder::removeFilePath(file);
  std::string detail = result.status != 0 ? "exit " + formatInteger(result.status)
                       : frames == 0      ? "no frame decoded"
                                          : "";
  if (!result.stderrTail.empty()) detail += (detail.empty() ? "" : ": ") + result.stderrTail;
  throw FFmpegError(FFmpegError::Kind::undecodableRender, file.filename().string(), detail);
}

bool holdsNoAudioStream(const fs::path& file, const std::stop_token& stopToken) {
  try {
    return !probe(file, stopToken).hasAudio;
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    CoreLog::info("media: whether " + CoreLog::escaped(file.filename().string()) +
                  " holds sound is not known: " + CoreLog::escaped(error.what()));
    return false;
  }
}

}  // namespace dedava::FFmpegTool
