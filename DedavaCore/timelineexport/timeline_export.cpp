/*
 * Exports a session's clips as one timeline: an FCPXML document, an XML and an EDL where those
 * formats can hold it, and a JSON provenance record. exportTimeline wraps the run in a processing
 * record and hands over to exportTimelineOperation, which checks the session and its recordings,
 * settles the folder, describes the cuts, builds the documents in memory and publishes them
 * through a staging folder. The session checks and recording checks come first, so a refusal there
 * costs the user no folder choice. Refusals leave as exceptions, and the ledger entry is made only
 * after publishing.
 */
#include "timelineexport/timeline_export.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "handoff/timeline_writers.h"
#include "project/processing_timeline.h"
#include "project/production_audio_source.h"
#include "rendering/export_result.h"
#include "rendering/export_staging.h"
#include "rendering/export_support.h"
#include "timelineexport/timeline_provenance.h"
#include "timelineexport/timeline_video_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;
using Provenance = DezuzaTimelineExportProvenance;
using ErrorKind = DezuzaExportError::Kind;

namespace {

constexpr std::string_view stageID = "export.clip-timeline";
constexpr std::string_view keepAwakeReason = "Exporting clips";
constexpr std::string_view chooserPrompt = "Export Timeline";
constexpr std::string_view unsavedEditReason = "The latest clip edit is not saved yet.";
// Serves both as the suffix claimed from staging and as the key for looking up the claimed path,
// so the two uses have to stay the same.
constexpr std::string_view provenanceSuffix = ".provenance.json";

// What the checks before the folder leave for the rest of the run; the
// session's run, project and edits are taken once, as they were then.
struct CheckedSession {
  DezuzaFlowSnapshot flow;
  Project project;
  std::map<Uuid, DezuzaMomentEdit> edits;
  std::vector<DezuzaMoment> clips;  // timeline order
  // Empty until checkRecordings has run; describeCuts refuses a clip whose recording is not in it.
  std::map<Uuid, MediaFile> media;  // per recording, inspected once
};

struct Destination {
  fs::path folder;
  // Decides whether the finished files are revealed: true only for a folder picked in the chooser.
  bool chosenByUser = false;
};

// The two lists part ways later: the cuts are moved into the writers, while the provenance is
// still needed for the sidecar and the ledger entry.
struct DescribedCuts {
  std::vector<TimelineHandoff::Cut> cuts;
  std::vector<Provenance::Cut> provenance;  // same order
};

// For the XML and the EDL exactly one of the text and its left-out reason is set. Staging and
// makeResult both go by whether the text is there.
struct TimelineFiles {
  std::string timelineName;
  std::string fcpxml;
  TimelineHandoff::TimelineRateDecision rate;
  std::optional<std::string> xmeml;
  std::optional<std::string> xmlLeftOutReason;
  std::optional<std::string> edl;
  std::optional<std::string> edlLeftOutReason;
};

// Holds the computer awake for as long as the run goes on, whichever way it ends.
class KeepAwake {
 public:
  // The token is taken here and given back by the destructor, so an exception later in the run
  // releases it too. The session is held by reference and has to outlive this object.
  explicit KeepAwake(TimelineExportSession& session)
      : session_(session), token_(session.beginKeepAwake(std::string(keepAwakeReason))) {}
  ~KeepAwake() { session_.endKeepAwake(token_); }
  // A copy would end the same token twice.
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

 private:
  TimelineExportSession& session_;
  TimelineExportSession::KeepAwakeToken token_;
};

// The result points into project.sourceAssets and is valid only while that list is left unchanged.
// It is null for an unknown id.
const SourceAsset* recordingWithID(const Project& project, const Uuid& id) {
  auto found = std::find_if(project.sourceAssets.begin(), project.sourceAssets.end(),
                            [&](const SourceAsset& recording) { return recording.id == id; });
  return found == project.sourceAssets.end() ? nullptr : &*found;
}

// The folder that holds the package.
fs::path sessionFolder(const fs::path& packageURL) {
  fs::path package = packageURL;
  // A path ending in a separator has an empty filename, and its parent is the package itself. Thus
  // /work/talk.pkg/ first becomes /work/talk.pkg, and both spellings lead to /work.
  if (package.filename().empty()) package = package.parent_path();
  return package.parent_path();
}

CheckedSession checkSession(TimelineExportSession& session, const TaskContext& context) {
  context.checkCancellation();
  // A session being left ends the run as a cancel, before any edit is saved or loaded.
  if (session.isLeavingSession()) throw DezuzaExportError(ErrorKind::cancelled);
  std::optional<DezuzaFlowSnapshot> flow = session.flow();
  std::optional<Project> project = session.currentProject();
  if (!flow || !project) throw DezuzaExportError(ErrorKind::flowNotReady);
  if (flow->moments.empty()) throw DezuzaExportError(ErrorKind::noMomentsForTimeline);
  // Comes before the edits are loaded, because the export reads its trims from the loaded edits.
  // If saving fails, the run stops with the editor's own reason, or the general one when it gives
  // none.
  if (!session.savePendingEditsIfNeeded()) {
    throw DezuzaExportError::clipEditNotSaved(
        session.activeEditorExportBlockedReason().value_or(std::string(unsavedEditReason)));
  }

  std::map<Uuid, DezuzaMomentEdit> edits;
  // Without a package there is nowhere to load edits from; the map stays empty and each clip keeps
  // its candidate range.
  if (flow->packageURL) {
    edits = session.loadMomentEdits(sessionFolder(*flow->packageURL));
    session.setPresentationEdits(edits);
  }
  std::vector<DezuzaMoment> clips = timelineOrder(flow->moments, *project, edits);
  // A missing title is refused this early because it becomes the cut's display name, and the user
  // should not have to pick a folder first.
  for (const auto& clip : clips) {
    if (!clip.displayTitle) throw DezuzaExportError::clipTitleMissing(clip.id());
  }
  // The last member, the inspected media, starts empty and is filled in by the caller.
  return {std::move(*flow), std::move(*project), std::move(edits), std::move(clips), {}};
}

// Each recording once: still part of the project, on disk, playing its own
// sound, and the very file the session analysed.
std::map<Uuid, MediaFile> checkRecordings(const CheckedSession& checked, const TaskContext& context,
                                          const TimelineExportTools& tools) {
  const Project& project = checked.project;
  // Captures project by reference, so it may be used only while checked is alive.
  ProductionAudioSource::PlaybackURL playbackURL = [&](const Uuid& id) -> std::optional<fs::path> {
    const SourceAsset* recording = recordingWithID(project, id);
    return recording ? std::optional<fs::path>(recording->url) : std::nullopt;
  };
  std::map<Uuid, MediaFile> media;
  for (const auto& clip : checked.clips) {
    // Several clips can come from one recording; only the first of them pays for the inspection.
    if (media.count(clip.sourceAssetID) != 0) continue;
    const SourceAsset* recording = recordingWithID(project, clip.sourceAssetID);
    if (recording == nullptr) throw DezuzaExportError(ErrorKind::sourceMissing);
    // With an error code, exists does not throw; a path that cannot be queried counts as missing.
    std::error_code ignored;
    if (!fs::exists(recording->url, ignored)) {
      throw DezuzaExportError::originalRecordingMissing(recording->url.string());
    }
    // A resolved production audio source means that the sound would come from somewhere other than
    // the recording, which this export refuses.
    if (ProductionAudioSource::resolve(*recording, playbackURL)) {
      throw DezuzaExportError::timelineProductionAudioUnsupported(recording->displayName);
    }
    MediaFile inspected = tools.inspect(recording->url, context.stopToken);
    // Uses the duration just inspected, so this has to follow the inspection.
    if (!tools.recordingIsUnchanged(*recording, recording->url, inspected.duration)) {
      throw DezuzaExportError::sourceChangedSinceAnalysis(recording->displayName, recording->url.string());
    }
    media.emplace(clip.sourceAssetID, std::move(inspected));
  }
  return media;
}

// The given folder, else the configured one (either made when missing), else
// the one the user picks.
Destination resolveDestination(TimelineExportSession& session, const std::optional<fs::path>& explicitFolder,
                               const std::string& message) {
  std::optional<fs::path> folder = explicitFolder ? explicitFolder : session.exportDestinationOverride();
  if (folder) {
    // Reached before any cut is described, so a folder that cannot be made or opened stops the run
    // early.
    HeldFolder::reach(*folder, HeldFolder::Missing::create);
    return {*folder, false};
  }
  std::optional<fs::path> chosen = session.chooseExportFolder(std::string(chooserPrompt), message);
  // Closing the chooser without a folder is a cancel.
  if (!chosen) throw DezuzaExportError(ErrorKind::cancelled);
  return {*chosen, true};
}

// The clip's range on the recording. The recording's length is the one just
// inspected: the writers check cuts against that length, and the stored one
// may differ from it by the little the content check lets pass.
DezuzaExportSupport::Range exportRange(const DezuzaMoment& clip, const std::map<Uuid, DezuzaMomentEdit>& edits,
                                       const MediaFile& media) {
  // Stays empty for a clip without a saved edit, which leaves the candidate's own start and end to
  // count.
  std::optional<DezuzaExportSupport::SavedTrim> trim;
  if (auto edit = edits.find(clip.id()); edit != edits.end()) {
    trim = DezuzaExportSupport::SavedTrim{edit->second.trimStart, edit->second.trimEnd};
  }
  auto range = DezuzaExportSupport::exportRange(clip.candidate.start, clip.candidate.end, trim, media.duration);
  if (!range) throw DezuzaExportError(ErrorKind::invalidTrim);
  return *range;
}

// One cut per clip; each recording is probed and measured at most once.
DescribedCuts describeCuts(const CheckedSession& checked, const TaskContext& context,
                           const TimelineExportTools& tools) {
  DescribedCuts described;
  std::map<Uuid, FFmpegTool::ProbeResult> probes;
  // Keyed by recording, so clips from the same recording share one stream description.
  std::map<Uuid, TimelineHandoff::Cut::VideoStream> streams;
  TimelineProbe runProbe = [&](const fs::path& url) { return tools.probe(url, context.stopToken); };
  for (const auto& clip : checked.clips) {
    context.checkCancellation();
    const Uuid& recordingID = clip.sourceAssetID;
    const SourceAsset* recording = recordingWithID(checked.project, recordingID);
    auto media = checked.media.find(recordingID);
    if (recording == nullptr || media == checked.media.end()) throw DezuzaExportError(ErrorKind::sourceMissing);
    const MediaFile& file = media->second;
    const std::string& name = recording->displayName;

    // Worked out before the probe, so an unusable trim fails without running the tool.
    DezuzaExportSupport::Range range = exportRange(clip, checked.edits, file);
    // hasAudio has three states. Empty means unknown and is refused; false is a known silent
    // recording and goes through as a cut without audio.
    if (!file.hasAudio) throw DezuzaExportError::timelineAudioStateUnknown(name);
    auto probe = probes.find(recordingID);
    if (probe == probes.end()) probe = probes.emplace(recordingID, runProbe(file.url)).first;
    std::optional<TimelineHandoff::Cut::VideoStream> video;
    if (file.videoProperties) {
      auto stream = streams.find(recordingID);
      if (stream == streams.end()) {
        // The stored probe result is passed in, so runProbe is only the fallback that
        // timelineVideoStream has for a missing one.
        stream = streams.emplace(recordingID, timelineVideoStream(file, probe->second, name, runProbe)).first;
      }
      video = stream->second;
    }
    // checkSession has already refused untitled clips; the check is repeated because the title is
    // dereferenced just below.
    if (!clip.displayTitle) throw DezuzaExportError::clipTitleMissing(clip.id());

    TimelineHandoff::Cut cut;
    cut.mediaURL = file.url;
    cut.displayName = *clip.displayTitle;
    cut.sourceDurationSeconds = file.duration;
    cut.startSeconds = range.start;
    cut.endSeconds = range.end;
    cut.video = std::move(video);
    cut.hasAudio = *file.hasAudio;
    // The channel count is set only for a cut with sound; a silent cut keeps the field's default.
    if (cut.hasAudio) cut.audioChannels = probe->second.firstAudioChannelCount;
    described.cuts.push_back(std::move(cut));
    described.provenance.push_back(Provenance::Cut::make(clip.candidate, name, range.start, range.end));
  }
  context.checkCancellation();
  return described;
}

// The three documents in memory; a format too narrow for the timeline is left
// out with its reason, any other refusal is thrown.
TimelineFiles writeTimeline(const Project& project, std::vector<TimelineHandoff::Cut> cuts) {
  TimelineFiles files;
  files.timelineName = DezuzaExportSupport::timelineName(project.name);
  TimelineHandoff::Timeline timeline{files.timelineName, std::move(cuts)};
  // FCPXML has no left-out path: if it cannot be written, the whole export fails. The other two
  // are built from the same timeline, so all of them describe the same cuts.
  files.fcpxml = TimelineHandoff::fcpxml(timeline);
  files.rate = TimelineHandoff::timelineRate(timeline);
  auto xmeml = TimelineHandoff::xmemlUnlessLimited(timeline);
  if (const auto* text = xmeml.writtenValue()) {
    files.xmeml = *text;
  } else {
    // The reason may be dereferenced because this branch runs only when no text was written.
    files.xmlLeftOutReason = xmeml.leftOutReason()->errorDescription();
  }
  auto edl = TimelineHandoff::edlUnlessLimited(timeline);
  if (const auto* written = edl.writtenValue()) {
    files.edl = written->content;
  } else {
    files.edlLeftOutReason = edl.leftOutReason()->errorDescription();
  }
  return files;
}

// Works from the claimed paths, before any file exists, so that the provenance can name its
// siblings.
DezuzaTimelineExportResult makeResult(const std::map<std::string, fs::path>& claimed, const TimelineFiles& files,
                                      std::size_t cutCount) {
  DezuzaTimelineExportResult result;
  result.fcpxmlURL = claimed.at(".fcpxml");
  // at throws for a suffix that was never claimed, so this condition has to match the one under
  // which stageAndPublish adds .xml. The same goes for .edl.
  if (files.xmeml) result.xmlURL = claimed.at(".xml");
  result.xmlLeftOutReason = files.xmlLeftOutReason;
  if (files.edl) result.edlURL = claimed.at(".edl");
  result.edlLeftOutReason = files.edlLeftOutReason;
  result.provenanceURL = claimed.at(std::string(provenanceSuffix));
  result.cutCount = static_cast<std::int64_t>(cutCount);
  const TimelineHandoff::FrameRate& rate = files.rate.rate;
  // Frames per second is the frame duration turned upside down: 1001/30000 s gives 30000 / 1001,
  // about 29.97.
  result.timelineFPS =
      static_cast<double>(rate.frameDurationDenominator) / static_cast<double>(rate.frameDurationNumerator);
  // True only for frame durations of 1001/30000 and 1001/60000. A duration of 1001/24000, about
  // 23.976 fps, gives false.
  result.edlDropFrame = rate.frameDurationNumerator == 1001 &&
                        (rate.frameDurationDenominator == 30000 || rate.frameDurationDenominator == 60000);
  return result;
}

std::optional<std::string> fileName(const std::optional<fs::path>& url) {
  if (!url) return std::nullopt;
  return url->filename().string();
}

Provenance makeProvenance(const DezuzaTimelineExportResult& result, const TimelineFiles& files,
                          std::vector<Provenance::Cut> cuts, TimePoint now) {
  Provenance provenance;
  // Cut down to whole seconds, whereas the ledger entry keeps the time as given.
  provenance.exportedAt = std::chrono::time_point_cast<std::chrono::seconds>(now);
  provenance.timelineName = files.timelineName;
  provenance.fcpxmlFileName = result.fcpxmlURL.filename().string();
  provenance.xmlFileName = fileName(result.xmlURL);
  provenance.xmlLeftOutReason = result.xmlLeftOutReason;
  provenance.edlFileName = fileName(result.edlURL);
  provenance.edlLeftOutReason = result.edlLeftOutReason;
  provenance.timelineFPS = result.timelineFPS;
  provenance.timelineRateSource = files.rate.source;
  provenance.edlDropFrame = result.edlDropFrame;
  provenance.timelineTimebase = files.rate.provenance;
  provenance.cuts = std::move(cuts);
  return provenance;
}

// Writes every file into a staging folder under the names reserved for it and
// moves them into the destination together; on any failure, or a cancel
// before publishing, nothing of this export stays in the destination.
DezuzaTimelineExportResult stageAndPublish(const fs::path& folder, const TimelineFiles& files, const Project& project,
                                           std::vector<Provenance::Cut> provenanceCuts, const TaskContext& context,
                                           const TimelineExportTools& tools) {
  ExportStaging staging = ExportStaging::begin(folder);
  try {
    std::vector<std::pair<std::string, std::string>> contents{{".fcpxml", files.fcpxml}};
    if (files.xmeml) contents.emplace_back(".xml", *files.xmeml);
    if (files.edl) contents.emplace_back(".edl", *files.edl);
    std::vector<std::string> suffixes;
    for (const auto& [suffix, bytes] : contents) suffixes.push_back(suffix);
    suffixes.emplace_back(provenanceSuffix);
    // All names are claimed in one call, the provenance included, although its content does not
    // exist yet: that content lists the file names being claimed here.
    auto claimed = staging.claim(DezuzaExportSupport::timelineStem(project.name), suffixes);

    // Counted now because the list is moved into the provenance two statements later.
    std::size_t cutCount = provenanceCuts.size();
    DezuzaTimelineExportResult result = makeResult(claimed, files, cutCount);
    Provenance provenance = makeProvenance(result, files, std::move(provenanceCuts), tools.now());
    // Joins the list last, once the record can be encoded. An encoding error lands in the catch
    // below like any other failure.
    contents.emplace_back(provenanceSuffix, provenance.jsonData());
    std::vector<std::pair<std::string, fs::path>> staged;
    for (const auto& [suffix, bytes] : contents) {
      fs::path file = staging.staged(claimed.at(suffix).filename().string());
      // Editors and colleagues open these as their own user: ordinary file modes.
      DurableFile::write(bytes, file, DurableFile::Access::published);
      staged.emplace_back(suffix, file);
    }
    // Optional hook, called when every file is staged and none is published. A cancel raised from
    // inside it is still seen by the next check.
    if (tools.staged) tools.staged(staging.directory());
    // The last cancel check of this function; once publish has begun, it no longer asks.
    context.checkCancellation();
    staging.publish(staged);
    return result;
  } catch (...) {
    // Runs for any exception type, including a cancel, and the original exception then goes on to
    // the caller unchanged.
    staging.discard();
    throw;
  }
}

DezuzaExportRecord historyEntry(const DezuzaTimelineExportResult& result, const std::vector<Provenance::Cut>& cuts,
                                TimePoint now) {
  // The set sorts the names and drops repeats, so cuts from b.mov, a.mov and b.mov give "a.mov,
  // b.mov".
  std::set<std::string> names;
  for (const auto& cut : cuts) names.insert(cut.sourceFileName);
  const std::string sourceName = joined(std::vector<std::string>(names.begin(), names.end()), ", ");

  DezuzaExportRecord record;
  record.exportedAt = now;
  record.kind = DezuzaExportRecord::Kind::timeline;
  record.mediaPath = result.fcpxmlURL.string();
  if (result.edlURL) record.edlPath = result.edlURL->string();
  if (result.xmlURL) record.xmlPath = result.xmlURL->string();
  record.provenancePath = result.provenanceURL.string();
  record.preset = "timeline";
  record.momentTitle = timelineHistoryTitle(cuts.size());
  record.sourceName = std::move(sourceName);
  return record;
}

DezuzaTimelineExportResult exportTimelineOperation(TimelineExportSession& session,
                                                   const std::optional<fs::path>& destination,
                                                   const TaskContext& context, const TimelineExportTools& tools) {
  CheckedSession checked = checkSession(session, context);
  checked.media = checkRecordings(checked, context, tools);
  // The chooser may wait for the user, so the computer is held awake only after this call.
  Destination target = resolveDestination(session, destination, timelineFolderMessage(checked.clips.size()));
  KeepAwake keepAwake(session);

  DescribedCuts described = describeCuts(checked, context, tools);
  TimelineFiles files = writeTimeline(checked.project, std::move(described.cuts));
  // The provenance list is copied in, not moved, because the ledger entry below still reads it.
  DezuzaTimelineExportResult result =
      stageAndPublish(target.folder, files, checked.project, described.provenance, context, tools);
  CoreLog::info("TimelineExport: published " + std::to_string(result.cutCount) + " cut(s) as " +
                result.fcpxmlURL.string());

  // Made only after publishing, so a failed or cancelled run leaves no ledger entry from here.
  session.recordInLedger(historyEntry(result, described.provenance, tools.now()), checked.flow);
  if (target.chosenByUser) session.reveal(result.outputURLs(), std::nullopt);
  return result;
}

}  // namespace

DezuzaTimelineExportResult exportTimeline(TimelineExportSession& session, const std::optional<fs::path>& destination,
                                          const TaskContext& context, const TimelineExportTools& tools) {
  std::optional<fs::path> package;
  // The package is passed on only when the flow's generated work is authorized; otherwise the
  // recording gets an empty path. The export itself goes ahead either way.
  if (auto flow = session.flow(); flow && flow->generatedWorkIsAuthorized) package = flow->packageURL;
  // The operation has to use the inner context it is given, not the outer one, for its cancel
  // checks and its stop token.
  return ProcessingTimeline::recording(context, package, std::string(stageID), std::nullopt,
                                       [&](const TaskContext& inner) {
                                         return exportTimelineOperation(session, destination, inner, tools);
                                       });
}

// Sorts by the recording's place in the project, then by start on that recording. With recordings
// A and B in that order, a clip at 50 s on A comes before one at 2 s on B.
std::vector<DezuzaMoment> timelineOrder(const std::vector<DezuzaMoment>& moments, const Project& project,
                                        const std::map<Uuid, DezuzaMomentEdit>& edits) {
  std::map<Uuid, std::size_t> sourceOrder;
  for (std::size_t index = 0; index < project.sourceAssets.size(); ++index) {
    // emplace keeps the first index if an id occurs twice.
    sourceOrder.emplace(project.sourceAssets[index].id, index);
  }
  auto position = [&](const DezuzaMoment& clip) {
    auto found = sourceOrder.find(clip.sourceAssetID);
    // A clip whose recording is not in the project goes after all the others.
    return found == sourceOrder.end() ? std::numeric_limits<std::size_t>::max() : found->second;
  };
  // A start that is not a number sorts last, keeping the order strict.
  auto effectiveStart = [&](const DezuzaMoment& clip) {
    auto edit = edits.find(clip.id());
    // A saved trim replaces the candidate's start: a clip found at 12 s and trimmed to start at 8
    // s sorts ahead of one at 10 s.
    double start = edit == edits.end() ? clip.candidate.start : edit->second.trimStart;
    return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
  };
  std::vector<DezuzaMoment> ordered = moments;
  // Stable, so clips with the same recording and start keep the order in which they came in.
  std::stable_sort(ordered.begin(), ordered.end(), [&](const DezuzaMoment& a, const DezuzaMoment& b) {
    std::size_t left = position(a);
    std::size_t right = position(b);
    if (left != right) return left < right;
    return effectiveStart(a) < effectiveStart(b);
  });
  return ordered;
}

// One clip gives "the timeline of the clip.", three give "the timeline of all 3 clips."
std::string timelineFolderMessage(std::size_t clipCount) {
  return "Choose a folder for the timeline of " +
         (clipCount == 1 ? std::string("the clip") : "all " + std::to_string(clipCount) + " clips") + ".";
}

// Only a count of one takes the singular: "Timeline (1 cut)", but "Timeline (0 cuts)".
std::string timelineHistoryTitle(std::size_t cutCount) {
  return "Timeline (" + std::to_string(cutCount) + " cut" + (cutCount == 1 ? "" : "s") + ")";
}

}  // namespace dedava
