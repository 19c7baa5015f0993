/*
 * Turns one clip and its snapshot of edits into a finished export: a media file, an .srt and a
 * provenance note in the destination folder, plus a ledger entry when asked. exportMoment goes
 * through renderMoment, which runs renderMomentOperation as a timed stage. That method checks
 * everything it can before it picks a folder, then inspects, composes and renders in a staging
 * folder, publishes from there and writes to the ledger last. Work on media files goes to the
 * background executor, and the coroutines hold the object through shared_from_this while they
 * wait. The caption counts answer questions about an edit without exporting and share the lookup
 * of recording and transcript.
 */
#include "clipexport/dezuza_clip_export.h"

#include "clipexport/dezuza_export_provenance.h"
#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "foundation/volume_free_space.h"
#include "library/dezuza_export_ledger.h"
#include "media/ffmpeg_error.h"
#include "media/media_inspection.h"
#include "media/media_probe.h"
#include "preview/playability_probe.h"
#include "project/production_audio_source.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_style.h"
#include "rendering/caption_word_edit.h"
#include "rendering/composed_picture.h"
#include "rendering/export_preset.h"
#include "rendering/export_preview.h"
#include "rendering/export_staging.h"
#include "rendering/export_support.h"
#include "rendering/media_exporter.h"
#include "rendering/staged_export.h"
#include "speakers/speaker_naming.h"
#include "timelineexport/export_rendering.h"
#include "transcript/transcript_exporter.h"

#include <system_error>
#include <utility>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using Stage = DezuzaExportProgress::Stage;

namespace {

// The composition of one render and what it adds to the file stem.
struct RenderPlan {
  // The path is read back just once, to choose whether the render reports as cutting or rendering.
  // Whether anything is composed depends on the composition below, not on this value.
  enum class Path { plainCut, captionedSource, captionVideo, framing };
  Path path = Path::plainCut;
  // Empty means the range is exported as a plain cut. Wherever it is set, failure must be set too,
  // because the render's error handling calls failure without testing it.
  std::optional<ClipComposition> composition;
  std::string label;
  // Set for a cropped framing and for the caption canvas, and passed on to the provenance note. An
  // uncropped export leaves it empty.
  std::optional<DezuzaExportProvenance::Reframe> reframe;
  // What a render failure of the composition becomes.
  std::function<DezuzaExportError(std::string)> failure;
};

std::string presetKey(ExportPreset::ID id) { return std::string(enumName(id)); }

// Any error but ours and a cancellation becomes reframeFailed.
[[noreturn]] void rethrowAsReframeFailure(std::exception_ptr error) {
  // An exception_ptr can't be asked for its type, so it is thrown again here and sorted by the
  // handlers. Our own error and the cancellation come ahead of std::exception so that they leave
  // unchanged.
  try {
    std::rethrow_exception(error);
  } catch (const DezuzaExportError&) {
    throw;
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& other) {
    throw DezuzaExportError::reframeFailed(other.what());
  }
}

// Lets a task with a result run where a task without one is expected: the result goes into the
// shared box. If the run throws, the box stays empty and the error travels on through this task.
Task<void> keepResult(Task<DezuzaExportResult> run, std::shared_ptr<std::optional<DezuzaExportResult>> into) {
  *into = co_await std::move(run);
}

// The bytes the clip takes of the recording itself (its bytes per second).
std::optional<double> bytesOfTheClip(const SourceAsset& recording, const DezuzaExportSupport::Range& range) {
  // Asked with an error code, so an unreadable file gives no estimate instead of an exception.
  // This runs while another error is being handled, which it must not replace.
  std::error_code error;
  const auto recordingBytes = fs::file_size(recording.url, error);
  // Written as a negated comparison so that a NaN duration is refused along with zero and negative
  // ones. Example: 1,200,000,000 bytes over 600 s is 2,000,000 bytes a second, so a 30 s range
  // gives 60,000,000.
  if (error || !(recording.duration > 0)) return std::nullopt;
  return static_cast<double>(recordingBytes) / recording.duration * (range.end - range.start);
}

// The export folder made as the writer makes a folder (from the nearest one
// there, never through a link below it).
void createFolder(const fs::path& folder) {
  try {
    HeldFolder::reach(folder, HeldFolder::Missing::create);
  } catch (const DurableFileError& error) {
    // Number 0 means there is no system error to translate, and an error code made from it would
    // read as success. The error's own path and reason make the message instead.
    if (error.errorNumber() == 0) {
      throw std::runtime_error("The export folder " + folder.string() + " can't be made: " + error.path().string() +
                               " is in the way (" + error.reason() + "). Choose another folder.");
    }
    // The generic category lets folderFailure compare the number with the std::errc values.
    throw std::runtime_error(
        DezuzaClipExport::folderFailure(folder, std::error_code(error.errorNumber(), std::generic_category())));
  }
}

}  // namespace

// A cache given in the seams is kept, so that its finished analyses can serve exports too. Without
// one, the object makes its own, which needs the model to be there already.
DezuzaClipExport::DezuzaClipExport(std::shared_ptr<DezuzaModel> model, Seams seams)
    : model_(std::move(model)), seams_(std::move(seams)) {
  if (!seams_.reframeAnalyses) {
    seams_.reframeAnalyses =
        std::make_shared<DezuzaReframeAnalysisCache>(model_->mainExecutor(), model_->appModel().backgroundExecutor());
  }
}

Task<DezuzaExportResult> DezuzaClipExport::exportMoment(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                                        std::optional<fs::path> destination, Progress progress) {
  // The coroutine may be suspended for the whole render, and this reference keeps the object alive
  // until it ends.
  const auto self = shared_from_this();
  co_return co_await renderMoment(std::move(moment), std::move(snapshot), std::move(destination), true,
                                  std::move(progress));
}

Task<DezuzaExportResult> DezuzaClipExport::renderMoment(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                                        std::optional<fs::path> destination, bool recordInLibrary,
                                                        Progress progress) {
  const auto self = shared_from_this();  // the body below uses `this` across its waits
  const std::shared_ptr<DezuzaFlow> flow = model_->flow.get();
  // A missing flow isn't an error yet: the stage is then timed without a package, and
  // renderMomentOperation refuses the export with flowNotReady.
  const std::optional<fs::path> package = flow ? DezuzaModel::timelinePackage(*flow) : std::nullopt;
  // Copied out now because the moment is moved into the body below, before timedStage is given the
  // ID.
  const Uuid sourceID = moment.sourceAssetID;
  auto result = std::make_shared<std::optional<DezuzaExportResult>>();
  auto body = [this, moment = std::move(moment), snapshot = std::move(snapshot), destination = std::move(destination),
               recordInLibrary, progress = std::move(progress), result]() {
    // The lambda is no coroutine itself. It passes its captures by value into the coroutine it
    // starts, so the running task doesn't depend on the lambda staying alive.
    return keepResult(renderMomentOperation(moment, snapshot, destination, recordInLibrary, progress), result);
  };
  co_await DezuzaModel::timedStage(package, std::string(recordInLibrary ? exportStage : previewStage), std::move(body),
                                   sourceID);
  // Relies on timedStage coming back normally only once the body has finished, since that is what
  // fills the box. A failed run throws at the wait above and doesn't get here.
  co_return std::move(**result);
}

std::string DezuzaClipExport::folderFailure(const fs::path& folder, std::error_code error) {
  // The nearest part of the path that is there: what stood in the way.
  fs::path existing = folder;
  std::error_code unreadable;
  // The link itself is looked at, not its target, so a dangling link counts as being there. For
  // /a/b/c with a plain file at /a/b, the walk drops c and stops at /a/b. It also stops at the
  // root, or at an empty path when no part of a relative path is there.
  while (existing.has_relative_path() && !fs::exists(fs::symlink_status(existing, unreadable))) {
    existing = existing.parent_path();
  }
  const std::string start = "The export folder " + folder.string() + " can't be made: ";
  // This test follows links: a link to a folder is no obstacle, while a dangling link or a plain
  // file is named as what is in the way. It comes before the error codes because it can name the
  // item to move.
  if (!existing.empty() && existing.has_relative_path() && !fs::is_directory(existing, unreadable)) {
    return start + "a file named \u201C" + existing.filename().string() + "\u201D is in the way in " +
           existing.parent_path().string() + ". Move or rename that file, or choose another folder.";
  }
  // A relative path with no existing part has walked down to nothing, so there is no name to show.
  const std::string place = existing.empty() ? std::string("its folder") : existing.string();
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return start + place + " doesn't let this program add folders to it. Choose another folder.";
  }
  if (error == std::errc::read_only_file_system) {
    return start + place + " is on a disk that can't be written to. Choose another folder.";
  }
  if (error == std::errc::no_space_on_device) {
    return start + "the disk is full. Free some space, or choose a folder on another disk.";
  }
  if (error == std::errc::filename_too_long) {
    return start + "its path is too long. Choose a folder with a shorter path.";
  }
  // Any other error keeps the system's own wording.
  return "The export folder " + folder.string() + " can't be made (" + error.message() + "). Choose another folder.";
}

fs::path DezuzaClipExport::resolveDestination(const std::optional<fs::path>& explicitFolder, const std::string& prompt,
                                              const std::optional<std::string>& message) {
  // The caller's folder wins over the configured one, and the user is asked only when neither is
  // set. Those two are created if missing; a folder from the chooser is returned as it is.
  if (explicitFolder) {
    createFolder(*explicitFolder);
    return *explicitFolder;
  }
  if (const auto& configured = model_->configuration().exportDestinationOverride) {
    createFolder(*configured);
    return *configured;
  }
  const auto& choose = model_->neighbours().chooseExportFolder;
  std::optional<fs::path> chosen = choose ? choose(prompt, message) : std::nullopt;
  // Having no chooser and getting no folder from it end alike, as a cancelled export.
  if (!chosen) throw DezuzaExportError(DezuzaExportError::Kind::cancelled);
  return *chosen;
}

Task<std::optional<Transcript>> DezuzaClipExport::deliveredTranscript(const SourceAsset& recording) {
  co_return co_await model_->appModel().cachedDeliveredTranscript(recording);
}

Task<std::optional<std::pair<SourceAsset, Transcript>>> DezuzaClipExport::recordingAndTranscript(
    const DezuzaMoment& moment) {
  const Project* project = model_->currentProject();
  if (!project) co_return std::nullopt;
  std::optional<SourceAsset> recording;
  for (const SourceAsset& asset : project->sourceAssets) {
    // The asset is copied because the project pointer belongs to the model and must not be relied
    // on after the wait below.
    if (asset.id == moment.sourceAssetID) recording = asset;
  }
  if (!recording) co_return std::nullopt;
  std::optional<Transcript> transcript;
  // Callers want an answer or none, so any failure to get the transcript, a cancellation included,
  // becomes an empty result here.
  try {
    transcript = co_await deliveredTranscript(*recording);
  } catch (...) {
    co_return std::nullopt;
  }
  if (!transcript) co_return std::nullopt;
  co_return std::make_pair(std::move(*recording), std::move(*transcript));
}

// Counts against the trimmed range, not the clip's own bounds. An empty result means the count
// couldn't be worked out (no recording, no transcript or an unusable trim), which differs from 0.
Task<std::optional<std::int64_t>> DezuzaClipExport::captionEditsInClip(DezuzaMoment moment, DezuzaMomentEdit edit) {
  const auto self = shared_from_this();
  const auto found = co_await recordingAndTranscript(moment);
  if (!found) co_return std::nullopt;
  const auto range = DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, found->first.duration);
  if (!range) co_return std::nullopt;
  co_return static_cast<std::int64_t>(
      DezuzaCaptionEditor::editsInClip(edit.captionWordEdits, found->second, range->start, range->end).size());
}

Task<std::optional<std::int64_t>> DezuzaClipExport::staleCaptionEditCount(DezuzaMoment moment, DezuzaMomentEdit edit) {
  const auto self = shared_from_this();
  // Without corrections the answer is 0 whatever the transcript says, so this works even when the
  // recording or its transcript can't be found.
  if (edit.captionWordEdits.empty()) co_return 0;
  const auto found = co_await recordingAndTranscript(moment);
  if (!found) co_return std::nullopt;
  co_return static_cast<std::int64_t>(DezuzaCaptionEditor::staleEdits(edit.captionWordEdits, found->second).size());
}

// The probe also chooses the route: with one, the recording itself is analysed; without one, a
// copy of the range is cut into the staging folder and analysed there. Errors of both routes are
// gathered and leave through rethrowAsReframeFailure.
Task<ReframeAnalysis> DezuzaClipExport::exportReframeAnalysis(MediaFile media, double start, double end,
                                                              double sourceDuration,
                                                              std::optional<FFmpegTool::ProbeResult> sourceProbe,
                                                              fs::path stagingFolder, StageProgress progress) {
  const auto self = shared_from_this();
  Executor& background = model_->appModel().backgroundExecutor();
  const std::shared_ptr<DezuzaReframeAnalysisCache> cache = seams_.reframeAnalyses;
  // Describes the range in the recording's own time. It is the cache key on both routes, so an
  // analysis made from a copy is found again by a later request for the same range.
  DezuzaLiveFraming::AnalysisRequest request;
  request.url = media.url;
  request.recording = media.url;
  request.start = start;
  request.duration = end - start;
  request.recordingDuration = sourceDuration;
  // A finished analysis of the range serves at once; otherwise the export
  // runs its own, which the clip view's dropping of its runs never reaches,
  // and keeps it for the view and the next export.
  std::optional<ReframeAnalysis> analysis = cache->analysis(request);
  std::exception_ptr failure;
  try {
    if (sourceProbe) {
      // Tested even when the cache had an answer, so a recording without a picture is refused
      // either way.
      if (!sourceProbe->cutFrameSize) throw DezuzaExportError::reframeFailed("The recording has no picture to frame.");
      if (!analysis) {
        // An empty progress function must not be called, so the stage then gets an empty callback.
        const auto finding = progress ? progress(Stage::findingShots) : std::function<void(double)>{};
        analysis = co_await cache->analyzeAlone(request, finding);
        cache->store(*analysis, request);
      }
    } else if (!analysis) {
      const auto cutting = progress ? progress(Stage::cutting) : std::function<void(double)>{};
      auto copying = [media, start, end, stagingFolder, cutting](const TaskContext& context) {
        return MediaExporter::analysisCopy(
            media, start, end, stagingFolder,
            cutting ? FFmpegTool::ProgressCallback(cutting) : FFmpegTool::ProgressCallback{}, context.stopToken);
      };
      const fs::path copy = co_await runInBackground(background, std::move(copying));
      // Held back rather than thrown at once, so that the copy is removed below whether the
      // analysis worked or not.
      std::exception_ptr analysisFailure;
      try {
        const auto recurring = co_await cache->recurringText(media.url, sourceDuration);
        const auto finding = progress ? progress(Stage::findingShots) : std::function<void(double)>{};
        // The copy from its start over its whole length; the sound and the
        // recurring text are the recording's.
        DezuzaLiveFraming::AnalysisRequest onCopy = request;
        onCopy.url = copy;
        // The copy has its own clock. For a range of 120 to 150 s the picture is read from 0 for
        // 30 s, while the sound is taken from the recording at 120 s.
        onCopy.start = 0;
        onCopy.originalURL = media.url;
        // The copy has no sound: the recording's is heard from the range's start.
        DezuzaLiveFraming::PictureAnalyzer picture =
            seams_.copyAnalyzer ? seams_.copyAnalyzer
                                : DezuzaLiveFraming::PictureAnalyzer(DezuzaLiveFraming::reframeAnalyzer);
        auto analysing = [onCopy, recurring, picture, soundStart = start, finding](const TaskContext& context) {
          // Wraps the picture analyzer to change just where the sound starts. The references it
          // holds are good for this call of analyze, which runs inside the same lambda.
          auto fromRangeStart = [&picture, soundStart](const ReframeAnalyzer::AnalyzeRequest& call,
                                                       const std::stop_token& stopToken) {
            ReframeAnalyzer::AnalyzeRequest heard = call;
            heard.audioStart = soundStart;
            return picture(heard, stopToken);
          };
          return DezuzaLiveFraming::analyze(onCopy, recurring, context.stopToken, fromRangeStart, finding);
        };
        analysis = co_await runInBackground(background, std::move(analysing));
        // Stored under the recording's request, not the copy's: the copy is about to be deleted,
        // and no later lookup would ask for its path.
        cache->store(*analysis, request);
      } catch (...) {
        analysisFailure = std::current_exception();
      }
      HeldFolder::removeFilePath(copy);
      if (analysisFailure) std::rethrow_exception(analysisFailure);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) rethrowAsReframeFailure(failure);
  co_return analysis->onCutClock();
}

// The order matters: refusals that need no media come first, then the folder, then staging. From
// there on a failure goes through the one handler that discards the staging. The ledger comes
// after that handler, so its failure can't discard a published export.
Task<DezuzaExportResult> DezuzaClipExport::renderMomentOperation(DezuzaMoment moment, DezuzaMomentEditSnapshot snapshot,
                                                                 std::optional<fs::path> destination,
                                                                 bool recordInLibrary, Progress progress) {
  const TaskContext& context = co_await currentContext();
  Executor& background = model_->appModel().backgroundExecutor();
  const ClipCandidate& clip = moment.candidate;
  const DezuzaMomentEdit& edit = snapshot.edit;

  // Checks before anything is written.
  if (context.isCancelled()) throw CancelledError();
  // The edits must belong to this very clip; otherwise one clip would be cut with another's trim
  // and captions.
  if (snapshot.momentID != clip.id) throw DezuzaExportError(DezuzaExportError::Kind::snapshotMomentMismatch);
  const std::shared_ptr<DezuzaFlow> flow = model_->flow.get();
  if (!flow || !model_->currentProject()) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
  co_await model_->requireRecording(moment.sourceAssetID, flow);
  // Asked for again because the project may have been replaced or closed during the wait.
  const Project* current = model_->currentProject();
  if (!current) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
  // A full copy, so that the many waits below work on one state of the project whatever the model
  // does meanwhile.
  const Project project = *current;
  std::optional<SourceAsset> found;
  for (const SourceAsset& asset : project.sourceAssets) {
    if (asset.id == moment.sourceAssetID) {
      found = asset;
      break;
    }
  }
  if (!found) throw DezuzaExportError(DezuzaExportError::Kind::sourceMissing);
  const SourceAsset recording = *found;
  if (recording.requiresRetranscriptionForSpeechVerification()) {
    throw DezuzaExportError(DezuzaExportError::Kind::transcriptOutdated);
  }
  // A missing transcript is not refused here but after the media checks, so a changed recording or
  // an unsuitable preset is reported ahead of it.
  const std::optional<Transcript> transcript = co_await deliveredTranscript(recording);
  bool owned = false;
  for (const ClipCandidate& held : recording.clips) {
    // The bounds must match exactly, and the first clip with this ID decides. A moment saying 12
    // to 41.5 s is refused if the record now holds 12 to 40 s.
    if (held.id == clip.id) owned = held.start == clip.start && held.end == clip.end;
    if (held.id == clip.id) break;
  }
  if (!owned) throw DezuzaExportError::clipBoundsNotOwnedByRecord(clip.id);
  const auto range = DezuzaExportSupport::trimmedRange(edit.trimStart, edit.trimEnd, recording.duration);
  if (!range) throw DezuzaExportError(DezuzaExportError::Kind::invalidTrim);
  // Tested here because the file stem and the ledger entry both read the title without checking
  // again.
  if (!moment.displayTitle) throw DezuzaExportError::clipTitleMissing(clip.id);
  // Left until the checks above have passed, so that a refused export neither asks the user for a
  // folder nor creates one.
  const fs::path folder = resolveDestination(destination, std::string(chooseFolderPrompt), std::nullopt);

  // Measured before staging begins, to give the error handler a starting point when it judges
  // whether the disk filled up.
  const std::optional<std::int64_t> freeBefore = VolumeFreeSpace::bytes(folder);
  ExportStaging staging = ExportStaging::begin(folder);
  std::optional<DezuzaExportResult> result;
  std::optional<DezuzaExportRecord> record;
  try {
    auto inspecting = [url = recording.url](const TaskContext& inner) {
      std::optional<FFmpegTool::ProbeResult> probed;
      MediaFile inspected = inspectMediaFile(url, probed, inner.stopToken);
      return std::pair{std::move(inspected), std::move(probed)};
    };
    auto inspection = co_await runInBackground(background, std::move(inspecting));
    const MediaFile media = std::move(inspection.first);
    auto checking = [recording, duration = media.duration](const TaskContext&) {
      return recording.recordingIsUnchanged(recording.url, duration);
    };
    // Clip times and transcript describe the recording as it was analysed. Against a changed file
    // they would cut and caption the wrong places.
    if (!co_await runInBackground(background, std::move(checking))) {
      throw DezuzaExportError::sourceChangedSinceAnalysis(recording.displayName, recording.url.string());
    }
    if (context.isCancelled()) throw CancelledError();
    const auto playbackURL = [&project](const Uuid& id) -> std::optional<fs::path> {
      for (const SourceAsset& asset : project.sourceAssets) {
        if (asset.id == id) return asset.url;
      }
      return std::nullopt;
    };
    const std::optional<ProductionAudioSource> productionAudio = ProductionAudioSource::resolve(recording, playbackURL);
    if (productionAudio && productionAudio->assetID) {
      // Production audio from another asset is a second file that goes into the export, so it gets
      // the same check as the recording.
      for (const SourceAsset& asset : project.sourceAssets) {
        if (asset.id != *productionAudio->assetID) continue;
        auto audioChecking = [asset, url = productionAudio->url](const TaskContext&) {
          return asset.recordingIsUnchanged(url, std::nullopt);
        };
        if (!co_await runInBackground(background, std::move(audioChecking))) {
          throw DezuzaExportError::sourceChangedSinceAnalysis(asset.displayName, productionAudio->url.string());
        }
        break;
      }
    }
    const bool audio = media.kind == MediaFile::Kind::audio;
    const ExportPreset preset = ExportPreset::preset(edit.exportPresetID);
    if (audio) {
      const auto applicable = ExportPreset::applicableIDs(MediaFile::Kind::audio);
      if (std::find(applicable.begin(), applicable.end(), edit.exportPresetID) == applicable.end()) {
        throw DezuzaExportError::presetNotApplicableToAudio(preset.displayName);
      }
      if (edit.exportPresetID == ExportPreset::ID::source && edit.burnCaptions) {
        throw DezuzaExportError(DezuzaExportError::Kind::captionsRequestedForAudio);
      }
    }
    if (edit.burnCaptions && preset.captionPolicy == ExportPreset::CaptionPolicy::none) {
      throw DezuzaExportError::captionsNotSupportedForPreset(preset.displayName);
    }
    if (!transcript) throw DezuzaExportError(DezuzaExportError::Kind::transcriptMissing);
    if (!edit.captionWordEdits.empty()) {
      // One stale correction stops the whole export; it is not dropped quietly, which would
      // publish text the user had corrected.
      const auto stale = DezuzaCaptionEditor::staleEdits(edit.captionWordEdits, *transcript);
      if (!stale.empty()) throw DezuzaExportError::captionEditsStale(static_cast<std::int64_t>(stale.size()));
    }
    std::map<std::string, std::string> speakerNames;
    for (const auto& [id, name] : SpeakerNaming::personNameByID(project.speakers, project.people)) {
      speakerNames.emplace(id, name);
    }
    std::string subtitles;
    try {
      // The subtitles are made for every export, burned captions or not. Making them before the
      // render means a range without speech fails before the slow work starts.
      subtitles =
          DezuzaExportSupport::srtData(*transcript, range->start, range->end, speakerNames, edit.captionWordEdits);
    } catch (const TranscriptExporter::ExportError&) {
      throw DezuzaExportError(DezuzaExportError::Kind::noSpeechInExportedRange);
    }
    // Sound with the vertical preset becomes a video of its captions, so it needs the words even
    // when burnCaptions is off.
    const bool captionVideo = audio && edit.exportPresetID == ExportPreset::ID::vertical;
    const bool needsWords = audio ? (edit.burnCaptions || captionVideo) : edit.burnCaptions;
    std::vector<CaptionPhrase::Word> words;
    if (needsWords) {
      words = DezuzaExportSupport::captionWords(*transcript, range->start, range->end, edit.captionWordEdits);
      if (words.empty()) throw DezuzaExportError(DezuzaExportError::Kind::captionWordTimingsMissing);
    }

    // The composition.
    const CaptionStyle presetStyle = CaptionStyle::preset(edit.captionStyleID);
    RenderPlan plan;
    // ffprobe's answer when the inspection asked it, checked unchanged since:
    // the render takes it rather than probing the recording again.
    std::optional<FFmpegTool::ProbeResult> sourceProbe = std::move(inspection.second);
    const std::optional<ExportPreset::Aspect> aspect = audio ? std::nullopt : edit.reframeAspect();
    std::optional<DezuzaExportProgress::Plan> stages;
    // Reports the stage at fraction 0 at once and returns the callback for the rest. It sees
    // stages by reference, so it stays silent until a branch below has filled them. The returned
    // callback carries its own copy of the plan and doesn't depend on this frame.
    const auto stageProgress = [&stages, progress](Stage stage) -> std::function<void(double)> {
      if (!progress || !stages) return {};
      progress(DezuzaExportProgress{stage, stages->progress(stage, 0)});
      return [plan = *stages, stage, progress](double fraction) {
        progress(DezuzaExportProgress{stage, plan.progress(stage, fraction)});
      };
    };
    if (aspect) {
      plan.path = RenderPlan::Path::framing;
      bool readsSource = true;
      if (seams_.picturePlays) {
        readsSource = seams_.picturePlays(media.url);
      } else {
        auto probing = [url = media.url](const TaskContext&) {
          return EnginePlayabilityProbe::enginePlays(url, true, false);
        };
        readsSource = co_await runInBackground(background, std::move(probing));
      }
      // The first flag goes with the cutting stage, which takes place here only when the recording
      // can't be read directly and a copy must be made.
      stages.emplace(!readsSource, true, true);
      // A recording read directly is probed once, for the analysis and the render.
      if (readsSource && !sourceProbe) {
        auto probing = [url = media.url](const TaskContext& inner) { return FFmpegTool::probe(url, inner.stopToken); };
        try {
          sourceProbe = co_await runInBackground(background, std::move(probing));
        } catch (...) {
          rethrowAsReframeFailure(std::current_exception());
        }
      }
      // The analysis reads the recording itself only when it was given its probe.
      std::optional<FFmpegTool::ProbeResult> analysisProbe;
      // Left empty when the recording can't be read directly, even if the inspection did return a
      // probe: handing that over would send the analysis to the recording instead of a copy.
      if (readsSource) analysisProbe = sourceProbe;
      ReframeAnalysis analysis = co_await exportReframeAnalysis(media, range->start, range->end, moment.sourceDuration,
                                                                analysisProbe, staging.directory(), stageProgress);
      std::optional<ExportReframe> reframe;
      try {
        reframe = ExportFramingPreview::reframe(analysis, *aspect, edit.framingInClipStartingAt(range->start));
      } catch (...) {
        rethrowAsReframeFailure(std::current_exception());
      }
      const CaptionStyle style = ExportPreset::safeZoneStyle(presetStyle, aspect);
      // Three outcomes: a crop plan gives a reframed picture, with captions if wanted; no plan but
      // captions gives the uncropped picture with captions kept clear of its obstacles; neither
      // leaves the composition empty, which is a plain cut with no added label.
      if (reframe && reframe->plan()) {
        plan.composition = ClipComposition{ClipComposition::reframed(*reframe->plan()), std::nullopt};
        if (edit.burnCaptions) plan.composition->captions = ClipComposition::Captions{words, style, {}};
        plan.label = *aspect == ExportPreset::Aspect::square11 ? " 1x1" : " 9x16";
        plan.reframe = DezuzaExportProvenance::Reframe(*reframe->plan());
        plan.failure = &DezuzaExportError::reframeFailed;
      } else if (reframe && edit.burnCaptions) {
        plan.composition =
            ClipComposition{ClipComposition::Source{},
                            ClipComposition::Captions{words, style, reframe->uncroppedCase()->captionObstacles}};
        plan.label = " captioned";
        plan.failure = &DezuzaExportError::captionBurnFailed;
      }
    } else if (captionVideo) {
      plan.path = RenderPlan::Path::captionVideo;
      plan.composition =
          ClipComposition{ClipComposition::Canvas{{1080, 1920}},
                          ClipComposition::Captions{
                              words, ExportPreset::safeZoneStyle(presetStyle, ExportPreset::Aspect::portrait916), {}}};
      plan.label = " 9x16";
      plan.reframe = DezuzaExportProvenance::Reframe(1080, 1920, DezuzaExportProvenance::Reframe::Mode::captionCanvas);
      plan.failure = &DezuzaExportError::captionVideoFailed;
      stages.emplace(false, false, true);
    } else if (!audio && edit.burnCaptions) {
      plan.path = RenderPlan::Path::captionedSource;
      plan.composition = ClipComposition{ClipComposition::Source{}, ClipComposition::Captions{words, presetStyle, {}}};
      plan.label = " captioned";
      plan.failure = &DezuzaExportError::captionBurnFailed;
      stages.emplace(false, false, true);
    } else {
      stages.emplace(true, false, false);
    }

    // Render, save, publish.
    const std::string stem =
        DezuzaExportSupport::exportStem(recording.displayName, range->start, *moment.displayTitle) + plan.label;
    // Goes by the path, so a framing that ended without a composition still reports as rendering.
    // That agrees with the stages set up for it.
    const auto rendering = stageProgress(plan.path == RenderPlan::Path::plainCut ? Stage::cutting : Stage::rendering);
    std::optional<MediaExporter::ProductionAudio> exportAudio;
    if (productionAudio)
      exportAudio =
          MediaExporter::ProductionAudio{productionAudio->url, productionAudio->offset, productionAudio->driftRate};
    // Runs on the background executor, so what it needs is captured by value.
    auto renderingWork = [media, range = *range, dir = staging.directory(), stem, exportAudio,
                          composition = plan.composition, rendering, sourceProbe](const TaskContext& inner) {
      return MediaExporter::exportClip(
          media, range.start, range.end, dir, stem, exportAudio, composition,
          rendering ? FFmpegTool::ProgressCallback(rendering) : FFmpegTool::ProgressCallback{}, inner.stopToken,
          MediaExporter::clipRender, sourceProbe);
    };
    std::optional<MediaExporter::ExportResult> rendered;
    std::exception_ptr renderFailure;
    try {
      rendered = co_await runInBackground(background, std::move(renderingWork));
    } catch (...) {
      renderFailure = std::current_exception();
    }
    if (renderFailure) {
      // A plain cut has no failure function, so its error leaves as it came.
      if (!plan.composition) std::rethrow_exception(renderFailure);
      try {
        std::rethrow_exception(renderFailure);
      } catch (const CaptionBurner::BurnError& error) {
        // Burning and FFmpeg errors are renamed for the kind of composition that failed. Others,
        // such as a cancellation, match neither handler and pass through.
        throw plan.failure(error.what());
      } catch (const FFmpegError& error) {
        throw plan.failure(error.what());
      }
    }
    // The last look at cancellation. Past this point the export is published and recorded without
    // another check.
    if (context.isCancelled()) throw CancelledError();
    stageProgress(Stage::saving);

    const DezuzaExportProvenance note(
        moment, range->start, range->end, clip.start, clip.end, needsWords, recording.displayName,
        presetKey(edit.exportPresetID), plan.reframe,
        static_cast<std::int64_t>(
            DezuzaCaptionEditor::editsInClip(edit.captionWordEdits, *transcript, range->start, range->end).size()),
        rendered->finish, model_->now());
    // The side files are written by these callbacks as part of publishing. The result maps each
    // suffix to its final path, which is why the lookups below use the same suffixes.
    const auto published = StagedExport::publishWithSideFiles(
        staging, rendered->outputURL,
        {{".srt", [&](const fs::path& file) { DurableFile::write(subtitles, file, DurableFile::Access::published); }},
         {".provenance.json", [&](const fs::path& file) { note.write(file); }}});
    result = DezuzaExportResult{published.at(StagedExport::mediaSuffix(rendered->outputURL)), published.at(".srt"),
                                published.at(".provenance.json"), media.kind};
    if (recordInLibrary) {
      // Filled in here but written to the ledger only after the try block, when the files are
      // already published.
      DezuzaExportRecord entry;
      entry.exportedAt = model_->now();
      entry.kind = DezuzaExportRecord::Kind::clip;
      entry.mediaPath = result->mediaURL.string();
      entry.srtPath = result->srtURL.string();
      entry.provenancePath = result->provenanceURL.string();
      entry.preset = presetKey(edit.exportPresetID);
      entry.momentTitle = *moment.displayTitle;
      entry.momentID = clip.id;
      entry.sourceName = recording.displayName;
      entry.exportedStart = range->start;
      entry.exportedEnd = range->end;
      entry.rendering = DezuzaExportRendering(edit);
      record = std::move(entry);
    }
  } catch (...) {
    // A disk that filled up is said as such, with the folder it holds,
    // whichever step wrote last: not blamed on the recording. Told before
    // the staging is discarded, which frees what it held.
    bool full = false;
    // Throws the current error again just to look at its type and text. A cancellation is set
    // apart first, so it can't be reported as a full disk.
    try {
      throw;
    } catch (const CancelledError&) {
    } catch (const std::exception& error) {
      full = ExportStaging::ranOutOfRoom(error.what(), folder, freeBefore, bytesOfTheClip(recording, *range));
    } catch (...) {
    }
    staging.discard();
    if (full) throw DezuzaExportError::destinationFull(folder.string());
    // The inner handlers have finished, so this sends on the error that first arrived here.
    throw;
  }

  if (record) {
    const fs::path container = flow->packageURL.get().value_or(fs::path()).parent_path();
    try {
      if (seams_.recordInLedger) {
        seams_.recordInLedger(*record, *flow);
      } else {
        // The files are already in the destination by now. If the ledger can't be written they
        // stay, and the error carries the record and the session folder along.
        model_->recordInLedger(*record, *flow);
      }
    } catch (const DezuzaExportLedgerRecordError&) {
      throw;
    } catch (const std::exception& error) {
      throw DezuzaExportLedgerRecordError(*record, container, error.what());
    }
    // Files are revealed only when the folder was picked during this run. As this sits inside the
    // record branch, a render made without a library entry doesn't reveal any.
    const bool chosenDuringRun = !destination && !model_->configuration().exportDestinationOverride;
    if (chosenDuringRun && model_->neighbours().revealFiles) {
      model_->neighbours().revealFiles(result->outputURLs(), std::nullopt);
    }
  }
  co_return *result;
}

}  // namespace dedava::dezuza
