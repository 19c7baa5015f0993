#include "media/speech_polarity.h"

#include "foundation/format.h"
#include "media/ffmpeg_tool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace dedava {
namespace {

constexpr double probeSeconds = 10;
constexpr double secondsPerProbe = 30;
constexpr int mostProbes = 12;

struct ChannelSums {
  double leftSquares = 0;
  double rightSquares = 0;
  double products = 0;

  // Adds the whole (left, right) float pairs at the front of the buffer and
  // erases them; a partial pair stays for the next read.
  void consume(std::string& buffer) {
    const std::size_t pairs = buffer.size() / 8;
    for (std::size_t k = 0; k < pairs; ++k) {
      float left = 0;
      float right = 0;
      std::memcpy(&left, buffer.data() + 8 * k, 4);
      std::memcpy(&right, buffer.data() + 8 * k + 4, 4);
      // A sample that is not a number says nothing about polarity.
      if (!std::isfinite(left) || !std::isfinite(right)) continue;
      leftSquares += static_cast<double>(left) * left;
      rightSquares += static_cast<double>(right) * right;
      products += static_cast<double>(left) * right;
    }
    buffer.erase(0, pairs * 8);
  }
};

}  // namespace

std::vector<double> SpeechPolarity::probeStarts(double durationSeconds) {
  if (!std::isfinite(durationSeconds)) {
    throw std::invalid_argument("The recording's duration is not a finite number of seconds, so its channels "
                                "cannot be compared.");
  }
  const double perProbe = std::max(durationSeconds / secondsPerProbe, 0.0);
  const int whole = perProbe >= mostProbes ? mostProbes : static_cast<int>(perProbe);
  const int count = std::clamp(whole, 1, mostProbes);
  std::vector<double> starts;
  for (int i = 0; i < count; ++i) {
    const double centred = (i + 0.5) * durationSeconds / count - probeSeconds / 2;
    starts.push_back(whole < 2 ? 0 : std::max(centred, 0.0));
  }
  return starts;
}

bool SpeechPolarity::cancelsInMono(const std::filesystem::path& file, double durationSeconds,
                                   const std::stop_token& stopToken) {
  const std::vector<double> starts = probeStarts(durationSeconds);
  const std::filesystem::path ffmpeg = FFmpegTool::requireTool("ffmpeg");

  // An absolute path never reads as a protocol ("concat:...") or an option.
  const std::string inputPath = std::filesystem::absolute(file).string();
  ChannelSums sums;
  for (double start : starts) {
    const std::vector<std::string> arguments = {
        "-nostdin", "-hide_banner", "-ss", formatFixed(start, 3), "-t", formatFixed(probeSeconds, 3),
        "-i", inputPath, "-map", "0:a:0", "-vn", "-ac", "2", "-ar", "8000", "-f", "f32le", "pipe:1"};
    const FFmpegTool::RunResult result = FFmpegTool::launch(
        ffmpeg.string(), arguments,
        [&](std::string& buffer) { sums.consume(buffer); },
        stopToken);
    if (result.status != 0) {
      throw FFmpegError(FFmpegError::Kind::audioSamplesFailed, file.filename().string(), result.stderrTail);
    }
  }
  if (!(sums.leftSquares > 0 && sums.rightSquares > 0)) return false;
  const double correlation = sums.products / std::sqrt(sums.leftSquares * sums.rightSquares);
  return correlation <= cancellingCorrelation;
}

}  // namespace dedava
