// Turns one clip range of a recording into a finished, verified media file:
// checks the range, picks a free name, renders through the clip render (with
// the clip's production audio and composition), never replaces a file that
// appeared meanwhile, and checks the written duration (probed, unless the
// render's own check has read it). Also renders the temporary copy that the
// framing analysis of a reframed export reads.
#pragma once

#include "media/media_file.h"
#include "rendering/clip_render.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace dedava::MediaExporter {

class ExportError : public std::runtime_error {
 public:
  enum class Kind { outputValidationFailed, invalidRange, rangeOutsideSource };
  explicit ExportError(Kind kind, std::string detail = {});
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  bool operator==(const ExportError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

struct ExportResult {
  std::filesystem::path outputURL;
  double duration = 0;  // as measured in the written file
  FFmpegTool::ClipFinish finish;
};

// The separate recorder that carries the clip's sound.
struct ProductionAudio {
  std::filesystem::path url;
  double offset = 0;     // recorder seconds at recording time 0
  double driftRate = 0;  // recorder seconds per recording second, minus 1
};

// The render itself; the clip render unless a test puts another in.
using Renderer = std::function<FFmpegTool::ClipFinish(const FFmpegTool::ClipRenderRequest&,
                                                      const FFmpegTool::ProgressCallback&, const std::stop_token&)>;
FFmpegTool::ClipFinish clipRender(const FFmpegTool::ClipRenderRequest& request,
                                  const FFmpegTool::ProgressCallback& progress, const std::stop_token& stopToken);

// Exports [start, end) of the recording into the destination folder (made
// when missing) as <stem>.mp4, or .m4a for an audio recording without a
// composition; a taken name becomes "<stem>-2", "<stem>-3", ... Without a
// stem: "<file name>-<start>s-<end>s". The recording's probe, when the
// caller has made one, goes to the render, which then does not probe it
// again. Throws ExportError, the folder's filesystem_error and every error of
// the render.
ExportResult exportClip(const MediaFile& source, double start, double end,
                        const std::filesystem::path& destinationDirectory,
                        const std::optional<std::string>& filenameStem,
                        const std::optional<ProductionAudio>& productionAudio,
                        const std::optional<ClipComposition>& composition,
                        const FFmpegTool::ProgressCallback& progress = {}, const std::stop_token& stopToken = {},
                        const Renderer& renderer = clipRender,
                        const std::optional<FFmpegTool::ProbeResult>& sourceProbe = std::nullopt);

// "framing analysis <UUID>.mp4" in the folder: a picture-only working copy.
std::filesystem::path analysisCopy(const MediaFile& source, double start, double end, const std::filesystem::path& in,
                                   const FFmpegTool::ProgressCallback& progress = {},
                                   const std::stop_token& stopToken = {}, const Renderer& renderer = clipRender);

// The written file's duration (from ffprobe) when it lies within 0.5 s of
// the expected one; otherwise the file is deleted and ExportError
// outputValidationFailed thrown.
double validateOutput(const std::filesystem::path& url, double expectedDuration, const std::stop_token& stopToken = {});
// The same for a duration already read from the written file.
double validateDuration(const std::filesystem::path& url, double duration, double expectedDuration);

}  // namespace dedava::MediaExporter
