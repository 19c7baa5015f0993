/*
 * Builds the library's list of sessions from the folders on disk and writes it as JSON. scan lists
 * the projects root and calls entry for each folder; entry finds the package, reads the export
 * history, dates, project and removals, then checks where each recording is. What fails to read is
 * mostly noted as text in the entry, so one damaged session does not hide the others. sourceCounts
 * judges how far the processing got, and thumbnailSource picks the poster frame from the clips
 * left and the recordings found usable.
 */
#include "library/dezuza_library_scanner.h"

#include "appmodel/error_description.h"
#include "clipreader/reader_parameters.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"
#include "library/dezuza_curation.h"
#include "library/dezuza_export_ledger.h"
#include "library/dezuza_recording_availability.h"
#include "project/project_package.h"
#include "readings/record_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

// The session's clip edits, kept beside the package by the clip editor.
constexpr std::string_view momentEditsFilename = "moment-edits.json";

bool isHidden(const fs::path& child) { return child.filename().string().starts_with("."); }

struct Child {
  fs::path path;
  std::optional<bool> isDirectory;  // none when it cannot be read
};

// The folder's children without hidden ones, sorted by name; none when the
// folder cannot be listed. With `askDirectory`, whether each is a folder
// (links followed).
std::optional<std::vector<Child>> listing(const fs::path& folder, bool askDirectory, std::string* failure = nullptr) {
  // The error code forms are used throughout, so a folder that can't be opened ends in the check
  // after the loop and not in an exception.
  std::error_code error;
  fs::directory_iterator children(folder, error);
  std::vector<Child> result;
  for (const fs::directory_iterator end; !error && children != end; children.increment(error)) {
    if (isHidden(children->path())) continue;
    Child child{children->path(), std::nullopt};
    if (askDirectory) {
      std::error_code flagError;
      // An error for one child goes into its own code, so its flag stays none and the listing goes
      // on.
      const bool isDirectory = children->is_directory(flagError);
      if (!flagError) child.isDirectory = isDirectory;
    }
    result.push_back(std::move(child));
  }
  // An error partway drops the children already read: a partial list would look like a complete
  // one.
  if (error) {
    if (failure != nullptr) *failure = error.message();
    return std::nullopt;
  }
  // Directory order is arbitrary; sorting makes repeated scans agree, including on which package
  // entry picks when a folder holds several.
  std::sort(result.begin(), result.end(),
            [](const Child& a, const Child& b) { return a.path.filename() < b.path.filename(); });
  return result;
}

std::optional<TimePoint> modificationDate(const fs::path& file) {
  struct stat status {};
  // lstat reads the date of a link itself, not of the file it points to.
  if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
  return TimePoint(std::chrono::seconds(status.st_mtim.tv_sec)) +
         std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(status.st_mtim.tv_nsec));
}

// The latest date of the files that show a change of the session.
TimePoint lastChange(const fs::path& containerURL, const fs::path& packageURL) {
  // Files that don't exist, such as the edits of a session nobody edited, are simply skipped when
  // the dates are read below.
  std::vector<fs::path> dated{packageURL / DedavaProjectPackage::projectJSONFilename,
                              containerURL / momentEditsFilename, DezuzaCurationStore::url(containerURL),
                              DezuzaExportLedger::url(containerURL)};
  for (const auto& record :
       listing(packageURL / TranscriptReader::RecordStore::directoryName, false).value_or(std::vector<Child>{})) {
    dated.push_back(record.path);
  }
  for (const auto& source :
       listing(packageURL / DedavaProjectPackage::sourcesFolderName, false).value_or(std::vector<Child>{})) {
    // Only children named by a valid UUID stand for a recording; for these the date of the
    // transcript is taken, not that of the folder.
    if (const auto id = Uuid::parse(source.path.filename().string())) {
      dated.push_back(DedavaProjectPackage::transcriptURL(packageURL, *id));
    }
  }
  // Stays at distantPast when no file has a date, which puts the session last in the scan and
  // makes toJson write null.
  TimePoint latest = DezuzaLibraryEntry::distantPast;
  for (const auto& file : dated) {
    if (const auto date = modificationDate(file)) latest = std::max(latest, *date);
  }
  return latest;
}

std::string packageName(const fs::path& packageURL) { return packageURL.stem().string(); }

// The clips left after the user's removals, or why the removals could not be read.
std::vector<DezuzaMoment> curatedMoments(std::vector<DezuzaMoment> moments, const fs::path& containerURL,
                                         std::optional<std::string>& failure) {
  try {
    const auto curation = DezuzaCurationStore::load(containerURL);
    // No stored curation means nothing was removed, so the clips pass through unchanged.
    if (!curation) return moments;
    std::erase_if(moments, [&](const DezuzaMoment& moment) { return curation->excludedMoments.contains(moment.id()); });
    return moments;
  } catch (...) {
    // Returns no clips along with the reason, since showing them all could bring back ones the
    // user removed. The entry then counts 0 clips and is not openable.
    failure = errorDescription(std::current_exception());
    return {};
  }
}

}  // namespace

namespace {

// A name or a text made of one: a folder or a file may be named with bytes
// that are no UTF-8, which JSON cannot hold, so each such byte is shown as
// U+FFFD.
std::string jsonText(std::string_view text) { return replacingInvalidUtf8(text); }

std::optional<std::string> jsonTextIfAny(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return jsonText(*text);
}

}  // namespace

Json DezuzaLibraryEntry::toJson() const {
  // Built apart from the main object because its key is left out when there is no thumbnail, while
  // a missing modifiedAt is written as null.
  std::optional<Json> thumbnail;
  if (thumbnailSource) {
    std::optional<std::string> media;
    if (thumbnailSource->mediaURL) media = jsonText(thumbnailSource->mediaURL->string());
    thumbnail = JsonObjectWriter().set("mediaURL", media).set("time", thumbnailSource->time).take();
  }
  std::vector<std::string> names;
  for (const auto& recordingName : recordingNames) names.push_back(jsonText(recordingName));
  Json mediaList = Json::array();
  for (const auto& media : sourceMedia) {
    mediaList.push_back(
        JsonObjectWriter().set("url", jsonText(media.url.string())).set("contentHash", media.contentHash).take());
  }
  Json object = JsonObjectWriter()
                    .set("packageURL", jsonText(packageURL.string()))
                    .set("containerURL", jsonText(containerURL.string()))
                    .set("name", jsonText(name))
                    .set("sourceCount", sourceCount)
                    .set("momentCount", momentCount)
                    .set("failedSourceCount", failedSourceCount)
                    .set("pendingSourceCount", pendingSourceCount)
                    .set("outdatedSourceCount", outdatedSourceCount)
                    .set("exports", exports)
                    .set("exportsLoadFailure", jsonTextIfAny(exportsLoadFailure))
                    .set("momentLoadFailure", jsonTextIfAny(momentLoadFailure))
                    .set("loadFailure", jsonTextIfAny(loadFailure))
                    .set("missingSourceCount", missingSourceCount)
                    .set("trashedSourceCount", trashedSourceCount)
                    .set("replacedSourceCount", replacedSourceCount)
                    .set("unreadableSourceCount", unreadableSourceCount)
                    .set("recordingNames", names)
                    .set("isOpenable", isOpenable())
                    .set("isResumable", isResumable())
                    .take();
  object["modifiedAt"] = modifiedAt == distantPast ? Json(nullptr) : Json(formatIso8601(modifiedAt));
  if (thumbnail) object["thumbnailSource"] = std::move(*thumbnail);
  object["sourceMedia"] = std::move(mediaList);
  return object;
}

Json DezuzaLibraryScanner::Scan::toJson() const {
  Json list = Json::array();
  for (const auto& entry : entries) list.push_back(entry.toJson());
  Json object = JsonObjectWriter().set("problem", jsonTextIfAny(problem)).take();
  object["entries"] = std::move(list);
  return object;
}

// Clips follow the order of the recordings, then their stored order within each one; the project's
// clipOrdering plays no part.
std::vector<DezuzaMoment> DezuzaLibraryScanner::recordingOrder(const Project& project) {
  std::vector<DezuzaMoment> moments;
  for (const auto& recording : project.sourceAssets) {
    for (const auto& clip : recording.clips)
      moments.emplace_back(recording.id, recording.displayName, recording.duration, clip);
  }
  return moments;
}

DezuzaLibraryScanner::Scan DezuzaLibraryScanner::scan(const fs::path& projectsRoot, bool verifyContent,
                                                      const MomentJoin& moments) {
  std::error_code error;
  // A root that does not exist gives an empty scan without a problem. The link itself is tested,
  // so a link whose target is gone still reaches the listing and is reported as unreadable.
  if (fs::symlink_status(projectsRoot, error).type() == fs::file_type::not_found) return {};
  std::string failure;
  const auto children = listing(projectsRoot, true, &failure);
  if (!children) {
    return {{}, "The clip library at " + projectsRoot.string() + " could not be read: " + withFinalPeriod(failure)};
  }
  Scan result;
  for (const auto& child : *children) {
    // Leaves out plain files and also children whose kind could not be read, which hold none.
    if (child.isDirectory != true) continue;
    if (auto found = entry(child.path, verifyContent, moments)) result.entries.push_back(std::move(*found));
  }
  // Sessions with equal dates keep the name order of the listing.
  std::stable_sort(
      result.entries.begin(), result.entries.end(),
      [](const DezuzaLibraryEntry& a, const DezuzaLibraryEntry& b) { return a.modifiedAt > b.modifiedAt; });
  return result;
}

// Returns none for a folder that can't be listed or holds no package, so it doesn't show as a
// session at all. Once a package is found an entry is returned, even when its project can't be
// read.
std::optional<DezuzaLibraryEntry> DezuzaLibraryScanner::entry(const fs::path& containerURL, bool verifyContent,
                                                              const MomentJoin& moments) {
  const auto children = listing(containerURL, false);
  if (!children) return std::nullopt;
  const auto package = std::find_if(children->begin(), children->end(), [](const Child& child) {
    return child.path.extension() == "." + std::string(DedavaProjectPackage::pathExtension);
  });
  if (package == children->end()) return std::nullopt;

  DezuzaLibraryEntry entry;
  entry.packageURL = package->path;
  entry.containerURL = containerURL;
  entry.name = packageName(entry.packageURL);
  // Has its own try, so a damaged export history leaves only a reason and the rest of the session
  // is still read.
  try {
    entry.exports = DezuzaExportLedger::load(containerURL);
    std::stable_sort(
        entry.exports.begin(), entry.exports.end(),
        [](const DezuzaExportRecord& a, const DezuzaExportRecord& b) { return a.exportedAt > b.exportedAt; });
  } catch (...) {
    entry.exportsLoadFailure = DezuzaExportLedger::loadFailureReason(std::current_exception());
  }
  // Taken before the project is read, so a session that fails to load still has a date to be
  // sorted by.
  entry.modifiedAt = lastChange(containerURL, entry.packageURL);

  Project project;
  SourceCounts counts;
  try {
    project = DedavaProjectPackage::readMetadataOnly(entry.packageURL);
    // Inside the same try because it rethrows a refused record, which makes the whole session
    // unreadable.
    counts = sourceCounts(project, entry.packageURL);
  } catch (...) {
    entry.loadFailure = "This session could not be read: " + errorDescription(std::current_exception());
    // The entry keeps the package's file name, its exports and its date; its counts stay 0.
    return entry;
  }
  if (project.name) entry.name = *project.name;

  const auto clips = curatedMoments(moments(project), containerURL, entry.momentLoadFailure);
  entry.momentCount = static_cast<int>(clips.size());
  entry.failedSourceCount = counts.failed;
  entry.pendingSourceCount = counts.pending;
  entry.outdatedSourceCount = counts.outdated;

  // A copy, because the URLs are replaced below while sourceMedia must still give them as the
  // project stores them.
  Project found = project;  // recordings where they were found
  std::set<Uuid> unusable;
  for (auto& recording : found.sourceAssets) {
    const auto availability = DezuzaRecordingAvailability::check(recording, true, verifyContent);
    if (availability.isPresent()) {
      recording.url = availability.url();
      // A recording whose content was not verified counts as present but may not supply a frame;
      // thumbnailSource then gives a time without a mediaURL.
      if (!verifyContent) unusable.insert(recording.id);
      continue;
    }
    unusable.insert(recording.id);
    // Counts every recording that is not present; the kinds below break this total down, and a
    // kind without its own counter shows only here.
    ++entry.missingSourceCount;
    switch (availability.kind()) {
      case DezuzaRecordingAvailability::Kind::differentFile: ++entry.replacedSourceCount; break;
      case DezuzaRecordingAvailability::Kind::unreadable: ++entry.unreadableSourceCount; break;
      case DezuzaRecordingAvailability::Kind::inTrash: ++entry.trashedSourceCount; break;
      default: break;
    }
  }
  entry.thumbnailSource = thumbnailSource(found, clips, unusable);
  for (const auto& recording : found.sourceAssets) entry.recordingNames.push_back(recording.url.filename().string());
  for (const auto& recording : project.sourceAssets)
    entry.sourceMedia.push_back({recording.url, recording.contentHash});
  entry.sourceCount = static_cast<int>(project.sourceAssets.size());
  return entry;
}

// Each recording adds to at most one of failed, pending and outdated, and the checks run in that
// order of precedence: a failed analysis first, then work not yet done, then an outdated record,
// then the state of its sections.
DezuzaLibraryScanner::SourceCounts DezuzaLibraryScanner::sourceCounts(const Project& project,
                                                                      const fs::path& packageURL) {
  using State = SourceAsset::AnalysisState;
  SourceCounts counts;
  for (const auto& recording : project.sourceAssets) {
    if (recording.hasFailedAnalysis()) {
      ++counts.failed;
      continue;
    }
    if (recording.analysisState == State::imported || recording.analysisState == State::inspected) {
      ++counts.pending;
      continue;
    }
    if (recording.analysisState != State::transcribed) continue;  // no speech
    std::optional<TranscriptReader::RecordStore::Loaded> loaded;
    try {
      loaded = TranscriptReader::RecordStore::load(packageURL, recording.id);
    } catch (const PackageRecordRefusedError&) {
      // Must stand before the general handler, which would otherwise skip the recording and let
      // the session load if this error derives from std::exception.
      throw;  // not this program's file: the session is not read
    } catch (const std::exception&) {
      continue;  // damaged or from a newer version: not counted
    }
    // Transcribed but never read for clips, so there is still work to do.
    if (loaded->isAbsent()) {
      ++counts.pending;
      continue;
    }
    const auto* record = loaded->currentRecord();
    if (record == nullptr) continue;  // an older schema
    // Tested before the sections, so a record made with another prompt or other parameters counts
    // as outdated even when some of its sections are pending or failed.
    if (record->promptRevision != TranscriptReader::promptRevision ||
        !(record->parameters == TranscriptReader::Parameters::production())) {
      ++counts.outdated;
      continue;
    }
    // Pending sections are of two kinds: those that can be resumed and those that can't. One
    // resumable section is enough to make the recording resumable.
    const auto pending = record->pendingSections();
    const bool resumable =
        std::any_of(pending.begin(), pending.end(), [](const auto& section) { return section.canResume(); });
    const bool failedSections = !record->failedSections().empty();
    // A cancelled reading is not pending, even with sections left to resume. It counts as failed
    // only when sections failed and none can be resumed.
    if (record->isCancelled) {
      if (!resumable && failedSections) ++counts.failed;
    } else if (resumable) {
      // Pending sections that can't be resumed count as failed, since opening the session would
      // not finish them.
      ++counts.pending;
    } else if (!pending.empty() || failedSections) {
      ++counts.failed;
    }
  }

  std::vector<Uuid> modelClips;
  for (const auto& recording : project.sourceAssets) {
    for (const auto& clip : recording.clips) {
      if (clip.provenance == ClipCandidate::Provenance::llm) modelClips.push_back(clip.id);
    }
  }
  // A single clip needs no ordering, and while recordings are pending the session already counts
  // as unfinished, so the ordering is looked at only when both are settled.
  if (modelClips.size() >= 2 && counts.pending == 0) {
    const auto& ordering = project.clipOrdering;
    // Compared as sets, so the sequence does not matter, only that the ordering covers exactly the
    // clips there are now. With clips A, B and C and a complete ordering of A and B the sets
    // differ, and pending becomes 1.
    const bool ordered = ordering && ordering->isComplete &&
                         std::unordered_set<Uuid>(ordering->orderedIDs.begin(), ordering->orderedIDs.end()) ==
                             std::unordered_set<Uuid>(modelClips.begin(), modelClips.end());
    if (!ordered) counts.pending = 1;
  }
  return counts;
}

// Prefers a frame from the first clip, else one from the first video recording, and gives none
// when there is no video. Whether the recording is usable affects only the mediaURL, never which
// recording is chosen.
std::optional<DezuzaLibraryEntry::ThumbnailSource> DezuzaLibraryScanner::thumbnailSource(
    const Project& project, const std::vector<DezuzaMoment>& moments, const std::set<Uuid>& unusable) {
  auto frameOf = [&](const SourceAsset& recording, double time) {
    DezuzaLibraryEntry::ThumbnailSource source{std::nullopt, time};
    if (!unusable.contains(recording.id)) source.mediaURL = recording.url;
    return source;
  };
  if (!moments.empty()) {
    const DezuzaMoment& first = moments.front();
    const auto recording = std::find_if(project.sourceAssets.begin(), project.sourceAssets.end(),
                                        [&](const SourceAsset& asset) { return asset.id == first.sourceAssetID; });
    if (recording != project.sourceAssets.end() && recording->kind == MediaFile::Kind::video) {
      // One second into the clip: a clip starting at 12.0 gives 13.0. If the first clip comes from
      // a recording that is not video, the later clips are not tried.
      return frameOf(*recording, first.candidate.start + 1.0);
    }
  }
  for (const auto& recording : project.sourceAssets) {
    if (recording.kind != MediaFile::Kind::video) continue;
    // A quarter of the way in, so 120 seconds give 30; a duration of 0 or less falls back to
    // second 1.
    return frameOf(recording, recording.duration > 0 ? recording.duration * 0.25 : 1.0);
  }
  return std::nullopt;
}

}  // namespace dedava::dezuza
