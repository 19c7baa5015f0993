/*
 * Renders a range of a recording into a new file and checks the result by its duration. exportClip
 * refuses bad ranges, picks a free name, fills the render request and hands it to the renderer it
 * was given; clipRender is the one that runs ffmpeg. The written file then goes through
 * validateDuration, directly or by way of validateOutput, and is deleted if it fails. analysisCopy
 * uses the same kind of renderer but skips the range checks and the validation.
 */
#include "rendering/media_exporter.h"

#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/uuid.h"
#include "media/ffmpeg_error.h"
#include "media/media_probe.h"
#include "rendering/export_support.h"

#include <cmath>

namespace dedava::MediaExporter {

namespace fs = std::filesystem;

namespace {

constexpr double kEndOvershoot = 0.05;  // the end may pass the probed duration by this much
constexpr double kDurationTolerance = 0.5;
// Counted in bytes, below the 255 that common file systems allow, leaving room for the seconds, an
// attempt number and the extension.
constexpr std::size_t kStemBytes = 180;

std::string describe(ExportError::Kind kind, const std::string& detail) {
  switch (kind) {
    case ExportError::Kind::outputValidationFailed: return "Exported file could not be verified: " + detail;
    case ExportError::Kind::invalidRange: return "Clip range is invalid (zero or negative duration).";
    case ExportError::Kind::rangeOutsideSource: return "Clip range is outside the source media duration.";
  }
  return {};
}

// Deletes the file before throwing, so a failed export leaves no broken clip behind. It never
// returns, and the callers rely on that.
[[noreturn]] void rejectOutput(const fs::path& url, const std::string& detail) {
  HeldFolder::removeFilePath(url);
  throw ExportError(ExportError::Kind::outputValidationFailed, detail);
}

std::string wholeSeconds(double seconds) { return formatInteger(std::llround(seconds)); }

// "talk.mov" from 12.4 to 47.6 gives "talk-12s-48s". The base is shortened before the seconds are
// added, so they are never cut off. A given stem gets no seconds.
std::string stemFor(const MediaFile& source, double start, double end, const std::optional<std::string>& stem) {
  if (stem) return DezuzaExportSupport::boundedStemBase(*stem, kStemBytes);
  return DezuzaExportSupport::boundedStemBase(source.url.stem().string(), kStemBytes) + "-" + wholeSeconds(start) +
         "s-" + wholeSeconds(end) + "s";
}

}  // namespace

ExportError::ExportError(Kind kind, std::string detail)
    : std::runtime_error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

FFmpegTool::ClipFinish clipRender(const FFmpegTool::ClipRenderRequest& request,
                                  const FFmpegTool::ProgressCallback& progress, const std::stop_token& stopToken) {
  return FFmpegTool::extractClip(request, progress, stopToken);
}

ExportResult exportClip(const MediaFile& source, double start, double end, const fs::path& destinationDirectory,
                        const std::optional<std::string>& filenameStem,
                        const std::optional<ProductionAudio>& productionAudio,
                        const std::optional<ClipComposition>& composition,
                        const FFmpegTool::ProgressCallback& progress, const std::stop_token& stopToken,
                        const Renderer& renderer, const std::optional<FFmpegTool::ProbeResult>& sourceProbe) {
  // Both range checks come before the folder is created, so a refused range leaves nothing on
  // disk. Equal bounds are refused as well.
  if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) throw ExportError(ExportError::Kind::invalidRange);
  // For a 60-second source an end of 60.04 passes and 60.06 does not.
  if (start < 0 || end > source.duration + kEndOvershoot) throw ExportError(ExportError::Kind::rangeOutsideSource);
  HeldFolder::reach(destinationDirectory, HeldFolder::Missing::create);

  const bool video = source.kind == MediaFile::Kind::video;
  // A composition gives even a sound-only source an .mp4, while request.video below still tells
  // what the source itself is.
  const std::string extension = video || composition ? ".mp4" : ".m4a";
  const std::string stem = stemFor(source, start, end, filenameStem);
  const fs::path folder = fs::absolute(destinationDirectory);
  // Captures copies because the request keeps a function built on it. The first attempt has no
  // number and the second ends in "-2". If attempt 3 was free here but taken at publishing,
  // publish attempt 2 asks for "-4".
  const auto named = [folder, stem, extension](int attempt) {
    return folder / (attempt == 1 ? stem + extension : stem + "-" + std::to_string(attempt) + extension);
  };
  int attempt = 1;
  while (fs::exists(named(attempt))) ++attempt;

  FFmpegTool::ClipRenderRequest request;
  request.from = source.url;
  request.start = start;
  request.end = end;
  request.to = named(attempt);
  request.video = video;
  if (productionAudio) {
    request.audioInput = productionAudio->url;
    // Maps the clip's start onto the separate recording's clock: with an offset of 2 and a drift
    // rate of 1.001, a start of 100 lands at 102.1.
    request.audioInputSourceOffset = productionAudio->offset + start * productionAudio->driftRate;
    request.audioInputDriftRate = productionAudio->driftRate;
  }
  request.audioInputCodec = "aac";
  request.composition = composition;
  request.sourceProbe = sourceProbe;
  // A file that appeared under the chosen name during the render stays; the
  // export takes the next free name instead.
  request.alternativeName = [named, first = attempt](int publishAttempt) { return named(first + publishAttempt - 1); };
  FFmpegTool::ClipFinish finish = renderer(request, progress, stopToken);
  // The renderer may have published under another name, so the checks and the result must use the
  // path it reports; an empty one means the requested path.
  const fs::path output = finish.output.empty() ? request.to : finish.output;
  // A duration the render's own check has read is not probed for again.
  const double expected = std::max(end - start, 0.0);
  const double duration = finish.writtenDuration ? validateDuration(output, *finish.writtenDuration, expected)
                                                 : validateOutput(output, expected, stopToken);
  return ExportResult{output, duration, finish};
}

fs::path analysisCopy(const MediaFile& source, double start, double end, const fs::path& in,
                      const FFmpegTool::ProgressCallback& progress, const std::stop_token& stopToken,
                      const Renderer& renderer) {
  FFmpegTool::ClipRenderRequest request;
  request.from = source.url;
  request.start = start;
  request.end = end;
  // The random part keeps copies made in the same folder apart. No alternative name is offered,
  // and the returned path is the requested one. Nothing here deletes the copy afterwards.
  request.to = in / ("framing analysis " + Uuid::random().text() + ".mp4");
  request.video = true;
  request.audioInputCodec = "aac";
  request.analysisCopy = true;
  renderer(request, progress, stopToken);
  return request.to;
}

double validateOutput(const fs::path& url, double expectedDuration, const std::stop_token& stopToken) {
  std::error_code missing;
  // With an error code, a failed lookup counts as a missing file instead of throwing a filesystem
  // error.
  if (!fs::exists(url, missing)) throw ExportError(ExportError::Kind::outputValidationFailed, "No output file was written.");
  double duration = 0;
  try {
    duration = FFmpegTool::probe(url, stopToken).duration;
  } catch (const FFmpegError& error) {
    // Only ffmpeg's own errors condemn the file; other exceptions pass through and leave it in
    // place.
    rejectOutput(url, error.what());
  }
  return validateDuration(url, duration, expectedDuration);
}

double validateDuration(const fs::path& url, double duration, double expectedDuration) {
  std::error_code missing;
  // Checked here too, because exportClip comes straight to this function when the renderer reports
  // a duration.
  if (!fs::exists(url, missing)) throw ExportError(ExportError::Kind::outputValidationFailed, "No output file was written.");
  // Must come before the tolerance test: a NaN difference compares false there and would be
  // accepted.
  if (!std::isfinite(duration) || duration <= 0) rejectOutput(url, "Output duration is not readable.");
  // With 35.2 seconds expected, 35.6 passes and 36 is rejected, as is a file that is too short by
  // as much.
  if (std::abs(duration - expectedDuration) > kDurationTolerance) {
    rejectOutput(url, "Output duration " + formatFixed(duration, 2) + "s does not match expected " +
                          formatFixed(expectedDuration, 2) + "s (tolerance " + formatFixed(kDurationTolerance, 2) +
                          "s).");
  }
  return duration;
}

}  // namespace dedava::MediaExporter
