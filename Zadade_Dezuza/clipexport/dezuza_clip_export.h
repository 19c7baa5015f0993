// Exporting one clip of the open session: the checks that the clip, its
// frozen edit and its recording still agree with what the session analysed,
// the render (plain cut, burned captions, a reframed picture or the caption
// video of an audio recording) into a hidden staging folder inside the
// destination, the subtitles and provenance note beside it, the three files
// published together, and for a real export the export-history record and,
// when the folder was chosen during the run, a reveal in the file manager.
// The export preview renders through the same run without recording or
// revealing anything.
//
// One per session model, on the main executor, always held by a shared
// pointer: a run keeps its export alive until it ends, since its owner (a
// sheet) may go after a Cancel before the copy or analysis sees the stop.
// Blocking work (inspection, hashing, probing, analysis, render) runs on the
// application model's background executor; progress callbacks may be called
// from any thread.
#pragma once

#include "async/task.h"
#include "framing/dezuza_reframe_analysis_cache.h"
#include "media/media_probe.h"
#include "rendering/export_result.h"
#include "session/model.h"
#include "timelineexport/export_record.h"
#include "timelineexport/session_moment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace dedava::dezuza {

class DezuzaClipExport : public std::enable_shared_from_this<DezuzaClipExport> {
 public:
  using Progress = std::function<void(const DezuzaExportProgress&)>;
  // For a stage: reports it at fraction 0 and gives the callback for
  // fractions within it; none without a caller's callback.
  using StageProgress = std::function<std::function<void(double)>(DezuzaExportProgress::Stage)>;

  // What the run uses beyond the session model, handed in by whoever builds it.
  struct Seams {
    // Appends the record to the run's export history ("exports.json" in its
    // session folder), throwing when it could not. None: the session model's
    // recordInLedger, which also notes the record in the run's flow.
    std::function<void(const DezuzaExportRecord&, DezuzaFlow&)> recordInLedger;
    // Whether the player decodes the file's picture directly; none: the
    // preview engine's playability probe, run in the background.
    std::function<bool(const std::filesystem::path&)> picturePlays;
    // The session's reframe-analysis cache; none: framing analyses are not
    // shared with the live preview (a private cache is used).
    std::shared_ptr<DezuzaReframeAnalysisCache> reframeAnalyses;
    // The frame analysis of a picture the player cannot decode, run on a
    // copy of the clip's range; none: the live framing's analyzer.
    DezuzaLiveFraming::PictureAnalyzer copyAnalyzer;
  };

  static constexpr std::string_view chooseFolderPrompt = "Choose Export Folder";
  static constexpr std::string_view exportStage = "export.clip";
  static constexpr std::string_view previewStage = "preview.clip";

  DezuzaClipExport(std::shared_ptr<DezuzaModel> model, Seams seams = {});

  // renderMoment with recordInLibrary true. Once the files are published, a
  // failed history append throws DezuzaExportLedgerRecordError and leaves them.
  Task<DezuzaExportResult> exportMoment(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                        std::optional<std::filesystem::path> destination, Progress progress = {});
  // The run, timed as "export.clip" (or "preview.clip" when not recorded)
  // in the session package while the flow may take generated work.
  Task<DezuzaExportResult> renderMoment(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                        std::optional<std::filesystem::path> destination, bool recordInLibrary,
                                        Progress progress = {});
  // The framing analysis of the trimmed clip for export, on the cut's clock:
  // from the cache for a readable recording (`sourceProbe`, its probe, says
  // it has a picture), else of a temporary analysis copy in `stagingFolder`
  // (deleted afterwards).
  Task<ReframeAnalysis> exportReframeAnalysis(MediaFile media, double start, double end, double sourceDuration,
                                              std::optional<FFmpegTool::ProbeResult> sourceProbe,
                                              std::filesystem::path stagingFolder, StageProgress progress);
  // What the person reads when an export folder could not be made: the
  // folder, what stood in the way (a file of that name, a folder that may
  // not be written, a full disk) and what to do.
  static std::string folderFailure(const std::filesystem::path& folder, std::error_code error);
  // The explicit folder or the configured one (both created), else the
  // chooser's (as it is); a dismissed chooser throws DezuzaExportError cancelled.
  std::filesystem::path resolveDestination(const std::optional<std::filesystem::path>& explicitFolder,
                                           const std::string& prompt, const std::optional<std::string>& message);
  // The caption fixes on words of the trimmed clip; none when unknown.
  Task<std::optional<std::int64_t>> captionEditsInClip(DezuzaMoment moment, DezuzaMomentEdit edit);
  // The caption fixes that no longer fit the transcript; none when unknown.
  Task<std::optional<std::int64_t>> staleCaptionEditCount(DezuzaMoment moment, DezuzaMomentEdit edit);

 private:
  Task<DezuzaExportResult> renderMomentOperation(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                                 std::optional<std::filesystem::path> destination, bool recordInLibrary,
                                                 Progress progress);
  Task<std::optional<Transcript>> deliveredTranscript(const SourceAsset& recording);
  // The clip's recording in the open project and its delivered transcript;
  // none when either is missing or the transcript cannot be loaded.
  Task<std::optional<std::pair<SourceAsset, Transcript>>> recordingAndTranscript(const DezuzaMoment& moment);

  std::shared_ptr<DezuzaModel> model_;
  Seams seams_;
};

}  // namespace dedava::dezuza
