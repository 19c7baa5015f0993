// Recording ingest: a drop of files and folders becomes recordings of an open
// project. Placeholders appear at once; the files are inspected in parallel
// in the background and committed strictly in drop order, each after its
// storage preparation and duplicate checks. What was set aside or skipped
// becomes importNotice problems.
#include "appmodel/app_model.h"

#include "foundation/core_log.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "project/processing_timeline.h"
#include "project/source_access.h"
#include "project/source_asset_batch_merger.h"
#include "runtime/system_conditions.h"

#include <algorithm>
#include <deque>
#include <unicode/unistr.h>

namespace dedava {

namespace {

namespace fs = std::filesystem;
using Resolution = AppModel::DuplicateImportResolution;

// Inspection results as the workers deliver them, read by the import on the
// main thread. Every member is touched on the main thread only.
struct InspectionResults {
  // The offset is the file's position in the import's list, which lets results that arrive out of
  // order be committed in drop order. An empty recording means the inspection failed or was
  // cancelled.
  struct Result {
    std::size_t offset = 0;
    std::optional<SourceAsset> recording;
  };
  struct Next {
    InspectionResults& results;
    // Results that are already queued are taken without suspending.
    bool await_ready() const noexcept { return !results.ready.empty(); }
    // There is room for one waiting coroutine only, so a single consumer may await at a time.
    void await_suspend(std::coroutine_handle<> awaiting) { results.waiting = awaiting; }
    Result await_resume() {
      // The queue cannot be empty here: either await_ready saw an entry, or push added one before
      // it posted the resumption.
      Result result = std::move(results.ready.front());
      results.ready.pop_front();
      return result;
    }
  };

  explicit InspectionResults(MainExecutor& mainExecutor) : main(mainExecutor) {}
  void push(Result result) {
    ready.push_back(std::move(result));
    // Clearing the handle as it is taken stops a second push from resuming the same suspension
    // again. If two results arrive before the import runs, the first posts the resumption and the
    // second only queues; the import then finds the second ready at its next await. Posting also
    // keeps the import from running inside the worker's push.
    if (auto awaiting = std::exchange(waiting, {})) main.post([awaiting] { awaiting.resume(); });
  }
  Next next() { return Next{*this}; }

  MainExecutor& main;
  std::deque<Result> ready;
  std::coroutine_handle<> waiting;
};

// Everything one worker needs, held by value, so the background work does not reach into the
// import's own state.
struct InspectionRequest {
  fs::path url;
  std::optional<SpannedRecording::ChapterSet> chapters;
  std::optional<fs::path> packageURL;
  Uuid placeholderID;
  TimePoint importedAt;
  std::size_t offset = 0;
};

SourceAsset inspectTimed(const InspectionRequest& request, const AppModel::InspectRecording& inspect,
                         const TaskContext& context) {
  return ProcessingTimeline::recording(
      context, request.packageURL, "import.inspect", request.placeholderID, [&](const TaskContext& inner) {
        if (request.chapters) {
          // The chapters are prepared before the joined recording is inspected. A standard
          // exception here is logged and the inspection still goes ahead.
          try {
            SpannedRecording::prepare(*request.chapters);
          } catch (const std::exception& error) {
            CoreLog::error("Import: couldn't record the chapters of " + lastPathComponent(request.url) + ": " +
                           error.what());
          }
        }
        return inspect(request.url, inner);
      });
}

// One file's inspection, off the main thread; its result (none when it was
// cancelled or failed) goes to `results`.
Task<void> inspectionWorker(std::shared_ptr<InspectionResults> results, Executor& background,
                            AppModel::InspectRecording inspect, InspectionRequest request) {
  // Starts out empty, so a path that leaves the try block early still delivers a result with the
  // right offset.
  InspectionResults::Result result{request.offset, std::nullopt};
  try {
    auto work = [request, inspect](const TaskContext& context) { return inspectTimed(request, inspect, context); };
    SourceAsset inspected = co_await runInBackground(background, std::move(work));
    // The recording takes over its placeholder's identity and import time. Commit and
    // restoreUncommitted find the row by this ID, so a fresh one would leave the placeholder
    // unmatched.
    inspected.id = request.placeholderID;
    inspected.importedAt = request.importedAt;
    result.recording = std::move(inspected);
  } catch (...) {
  }
  // Pushed after failure too: the import counts outstanding workers and would wait forever for one
  // that stayed silent.
  results->push(std::move(result));
}

std::optional<std::vector<std::uint8_t>> bookmarkBytes(const fs::path& url) {
  auto data = SourceBookmark::make(url);
  // A recording without a bookmark is still committed, with that field left empty.
  if (!data) return std::nullopt;
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

}  // namespace

namespace {

// The working state of one import; lives in the import's frame.
class ImportRun {
 public:
  ImportRun(AppModel& model, Uuid projectID, std::optional<fs::path> packageURL, TaskContext context)
      : model_(model), projectID_(projectID), packageURL_(std::move(packageURL)), context_(std::move(context)) {}

  ~ImportRun() {
    // Runs on each way out, including an exception, so the progress display does not outlive the
    // import. The flag keeps a run that never showed progress from erasing an entry that belongs
    // to another import of the same project.
    if (showsProgress_) model_.projectImportProgress.modify([&](auto& map) { map.erase(projectID_); });
  }

  // Looks the project up afresh each time and gives null when it is not open. The list can change
  // while the import is suspended, so don't hold the pointer across a co_await.
  const Project* project() const {
    for (const auto& project : model_.projects.get()) {
      if (project.id == projectID_) return &project;
    }
    return nullptr;
  }
  std::optional<Project> current() const {
    const Project* found = project();
    return found ? std::optional<Project>(*found) : std::nullopt;
  }

  // Steps after expansion and planning; none when the project is not open.
  Task<std::optional<Project>> run(const SpannedRecording::Plan& plan) {
    urls_ = plan.urls;
    // Keyed by the joined location, which is how startWorker recognises that a listed file stands
    // for several chapters.
    for (const auto& set : plan.sets) chapterSets_.insert_or_assign(set.joinedURL, set);
    if (urls_.empty()) co_return current();
    // This snapshot must be taken before the placeholders go in. Later steps use it to tell
    // recordings the project already had from those of this import, and to put replaced rows back.
    if (const Project* found = project()) existing_ = found->sourceAssets;
    for (const auto& asset : existing_) existingURLs_.insert(asset.url);
    // The check also covers the call that follows: startProgress reads the first file, so the list
    // must not be empty past this point.
    if (!co_await setAsideImportedLocations() || urls_.empty()) {
      model_.reportDuplicatesSkipped(skipped_, projectID_);
      co_return current();
    }
    startProgress();
    if (!insertPlaceholders()) co_return std::nullopt;
    co_await resumeOn(model_.mainExecutor());  // the window shows the placeholders first
    const bool open = co_await inspectAndCommit();
    if (!open) co_return std::nullopt;
    // Reached after a full import as well as one cut short; when every placeholder was committed
    // it changes nothing.
    restoreUncommitted();
    // Recordings collapsed while committing join the files skipped earlier, so the user gets one
    // duplicate notice for the whole import.
    for (const auto& duplicate : collapsed_) skipped_.push_back(duplicate.notice());
    model_.reportDuplicatesSkipped(skipped_, projectID_);
    co_return current();
  }

 private:
  bool stopped() const { return context_.stopToken.stop_requested(); }

  Task<Resolution> resolveBatchDuplicates(std::vector<std::string> names) {
    // The question is put at most once per import. If the user chose to replace files found at
    // their old location, a content duplicate met later during commit is replaced without asking
    // again.
    if (resolution_) co_return *resolution_;
    // Without a resolver the existing entries win, so nothing is replaced unasked.
    Resolution answer = Resolution::keepExisting;
    if (model_.duplicateImportResolver) answer = co_await model_.duplicateImportResolver(names);
    if (answer == Resolution::keepExisting) {
      std::string joined;
      for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
      CoreLog::info("Import: keeping existing entries for already-imported source(s): " + joined);
    }
    resolution_ = answer;
    co_return answer;
  }

  // Files already in the project at their location: skipped unless the
  // answer is to replace them. False when nothing is left to import.
  Task<bool> setAsideImportedLocations() {
    std::vector<std::string> names;
    for (const auto& url : urls_) {
      if (existingURLs_.count(url) > 0) names.push_back(lastPathComponent(url));
    }
    if (names.empty()) co_return true;
    // With replace, the list stays whole and the new placeholders take the place of the old rows.
    if (co_await resolveBatchDuplicates(names) == Resolution::replace) co_return true;
    for (const auto& name : names) skipped_.push_back(name + " (already imported)");
    std::erase_if(urls_, [&](const fs::path& url) { return existingURLs_.count(url) > 0; });
    co_return !urls_.empty();
  }

  void startProgress() {
    showsProgress_ = true;
    AppModel::ProjectImportProgress progress{static_cast<std::int64_t>(urls_.size()), 0, lastPathComponent(urls_[0])};
    model_.projectImportProgress.modify([&](auto& map) { map.insert_or_assign(projectID_, progress); });
  }
  void updateProgress(const std::function<void(AppModel::ProjectImportProgress&)>& change) {
    model_.projectImportProgress.modify([&](auto& map) {
      // Does nothing when the project has no progress entry.
      if (auto found = map.find(projectID_); found != map.end()) change(found->second);
    });
  }

  bool insertPlaceholders() {
    const TimePoint now = model_.mainExecutor().wallNow();
    for (const auto& url : urls_) {
      SourceAsset placeholder;
      placeholder.id = Uuid::random();
      placeholder.url = url;
      // A provisional value: the kind is not known until the file has been inspected.
      placeholder.kind = MediaFile::Kind::video;
      placeholder.displayName = lastPathComponent(url);
      placeholder.importedAt = now;
      placeholder.analysisState = SourceAsset::AnalysisState::imported;
      // Filled in the same order as the file list, because startWorker uses one index for both.
      placeholders_.push_back(placeholder);
      placeholderIDs_.insert(placeholder.id);
    }
    return model_.mutateProject(projectID_, [&](Project& project) {
      SourceAssetBatchMerger merger(project.sourceAssets);
      merger.mergeAll(placeholders_);
      project.sourceAssets = merger.assets();
      project.refreshSourceSummary();
      // Has to come after the merged rows are stored, since it finds the replaced rows by their
      // absence from the project.
      rememberReplacedRows(project);
      return true;
    });
  }
  // Rows a placeholder took the place of (an import chosen to replace them),
  // to be put back when that placeholder is never committed.
  void rememberReplacedRows(const Project& project) {
    std::set<Uuid> kept;
    for (const auto& asset : project.sourceAssets) kept.insert(asset.id);
    for (const auto& placeholder : placeholders_) {
      for (const auto& asset : existing_) {
        // For example, row A and placeholder P share a location. If A is gone after the merge, A
        // is saved under P's ID; if A is still there, nothing needs restoring.
        if (asset.url == placeholder.url && kept.count(asset.id) == 0) replaced_.emplace(placeholder.id, asset);
      }
    }
  }

  void startWorker(std::size_t index, const std::shared_ptr<InspectionResults>& results) {
    // The index doubles as the result's offset, which ties the inspection back to its place in the
    // drop.
    InspectionRequest request{urls_[index], std::nullopt, packageURL_, placeholders_[index].id,
                              placeholders_[index].importedAt, index};
    if (auto set = chapterSets_.find(urls_[index]); set != chapterSets_.end()) request.chapters = set->second;
    workers_.push_back(spawn(model_.mainExecutor(),
                             inspectionWorker(results, model_.backgroundExecutor(), model_.inspectRecording,
                                              std::move(request)),
                             context_));
    // Goes up once per worker and down once per result received; the loop in inspectAndCommit ends
    // when it reaches zero.
    ++outstanding_;
  }
  void cancelWorkers() {
    for (auto& worker : workers_) worker.cancel();
  }

  // False when the project closed meanwhile.
  Task<bool> inspectAndCommit() {
    auto results = std::make_shared<InspectionResults>(model_.mainExecutor());
    // Without a core count 1 is assumed, which inspectionWidth raises to 4 if there are that many
    // files.
    const std::size_t cores = model_.activeCoreCount ? model_.activeCoreCount() : 1;
    const std::size_t width = AppModel::inspectionWidth(cores, urls_.size());
    for (; nextIndex_ < width && !stopped(); ++nextIndex_) startWorker(nextIndex_, results);
    // Holds finished inspections until their turn. If file 1 finishes before file 0, it waits
    // here; when file 0 arrives both are committed in order and published_ becomes 2.
    std::map<std::size_t, SourceAsset> completedByOffset;
    while (outstanding_ > 0) {
      auto next = results->next();
      InspectionResults::Result result = co_await next;
      --outstanding_;
      // One failed inspection or a cancellation ends the import. Recordings already committed
      // stay; those still waiting for an earlier file are not committed, and restoreUncommitted
      // deals with their placeholders.
      if (!result.recording || stopped()) break;
      completedByOffset.insert_or_assign(result.offset, std::move(*result.recording));
      // Each result starts one more file, which keeps the number in flight steady. Doing so before
      // the commit lets inspection continue while the commit waits for a comparison or an answer.
      if (nextIndex_ < urls_.size() && !stopped()) startWorker(nextIndex_++, results);
      for (auto ready = completedByOffset.find(published_); ready != completedByOffset.end();
           ready = completedByOffset.find(published_)) {
        SourceAsset recording = std::move(ready->second);
        completedByOffset.erase(ready);
        if (!co_await commit(std::move(recording))) {
          cancelWorkers();
          co_return false;
        }
        // Advances only after a successful commit, so the loop condition then looks for the next
        // file in drop order.
        ++published_;
        updateProgress([&](auto& progress) { progress.completed = static_cast<std::int64_t>(published_); });
      }
    }
    // After an early break some workers may still be running, and their results are no longer
    // wanted.
    cancelWorkers();
    co_return project() != nullptr;
  }

  Task<bool> commit(SourceAsset recording) {
    if (!project()) co_return false;
    updateProgress([&](auto& progress) { progress.currentFileName = recording.displayName; });
    recording.referenceBookmark = ProcessingTimeline::recording(
        context_, packageURL_, "import.prepare-storage", recording.id,
        [&](const TaskContext&) { return bookmarkBytes(recording.url); });
    std::set<Uuid> otherBytes;
    bool drop = false;
    // Without a content hash there is nothing to match on, so the recording is merged with no
    // duplicate check.
    if (recording.contentHash) {
      otherBytes = co_await AppModel::rowsHoldingOtherBytes(model_.backgroundExecutor(), recording.url,
                                                            sameHashRows(recording));
      // A file whose own location was already in the project is exempt: it is still in the list
      // only because the answer was to replace it.
      if (duplicatesEarlierRecording(recording, otherBytes) && existingURLs_.count(recording.url) == 0) {
        std::vector<std::string> names{recording.displayName};
        const Resolution answer = co_await resolveBatchDuplicates(std::move(names));
        if (answer == Resolution::keepExisting) {
          CoreLog::info("Import: skipped " + recording.displayName + " \u2014 same content already imported");
          skipped_.push_back(recording.displayName + " (same content already imported)");
          // The row is not removed here but in applyCommit, inside the same project change that
          // updates the summary.
          drop = true;
        }
      }
    }
    // A dropped recording counts as settled too, so restoreUncommitted leaves it alone.
    committed_.insert(recording.id);
    const bool open = model_.mutateProject(projectID_, [&](Project& project) {
      applyCommit(project, recording, drop, otherBytes);
      return true;
    });
    co_return open;
  }

  // Rows of the project before the import and now, of other files, with the
  // recording's quick content hash.
  std::vector<SourceAsset> sameHashRows(const SourceAsset& recording) const {
    std::vector<SourceAsset> rows;
    auto consider = [&](const SourceAsset& row) {
      // Expects a recording with a hash, which commit has checked; two missing hashes would
      // otherwise compare equal. The recording's own placeholder and rows at the same location are
      // left out.
      if (row.id != recording.id && row.url != recording.url && row.contentHash == recording.contentHash) {
        rows.push_back(row);
      }
    };
    // The snapshot is searched as well as the open project because a row replaced by this import
    // may survive only there. A row found in both is listed twice.
    for (const auto& row : existing_) consider(row);
    if (const Project* found = project()) {
      for (const auto& row : found->sourceAssets) consider(row);
    }
    return rows;
  }
  bool duplicatesEarlierRecording(const SourceAsset& recording, const std::set<Uuid>& otherBytes) const {
    // Looks only at rows from before the import; a match between two files of the same drop is
    // handled in applyCommit. An equal hash counts only if the byte comparison did not rule the
    // row out.
    return std::any_of(existing_.begin(), existing_.end(), [&](const SourceAsset& row) {
      return row.contentHash == recording.contentHash && otherBytes.count(row.id) == 0;
    });
  }

  void applyCommit(Project& project, const SourceAsset& recording, bool drop, const std::set<Uuid>& otherBytes) {
    auto& rows = project.sourceAssets;
    const auto sameRecordingOfThisImport = [&](const SourceAsset& row) {
      // Both rows must come from this import and sit at different locations, with equal hashes and
      // no byte difference found.
      return placeholderIDs_.count(row.id) > 0 && row.id != recording.id && row.url != recording.url &&
             recording.contentHash && row.contentHash == recording.contentHash && otherBytes.count(row.id) == 0;
    };
    const auto earlier = std::find_if(rows.begin(), rows.end(), sameRecordingOfThisImport);
    if (drop) {
      std::erase_if(rows, [&](const SourceAsset& row) { return row.id == recording.id; });
    } else if (earlier != rows.end()) {
      // The earlier file wins. If c.mp4 and d.mp4 are new and identical, c.mp4 is committed first;
      // d.mp4 then loses its placeholder and the pair is noted for the duplicate notice.
      collapsed_.push_back({earlier->displayName, recording.displayName});
      std::erase_if(rows, [&](const SourceAsset& row) { return row.id == recording.id; });
    } else {
      SourceAssetBatchMerger merger(rows);
      // The IDs in otherBytes go along so the merger knows which rows merely share the quick hash.
      merger.merge(recording, otherBytes);
      const auto& collapsed = merger.collapsedDuplicates();
      collapsed_.insert(collapsed_.end(), collapsed.begin(), collapsed.end());
      rows = merger.assets();
    }
    // All three outcomes change the rows, so the summary is refreshed after each.
    project.refreshSourceSummary();
  }

  // An import that ended early leaves no placeholder behind: a row it took
  // the place of comes back, any other placeholder goes.
  void restoreUncommitted() {
    std::set<Uuid> left;
    for (const auto& id : placeholderIDs_) {
      if (committed_.count(id) == 0) left.insert(id);
    }
    if (left.empty()) return;
    model_.mutateProject(projectID_, [&](Project& project) {
      std::vector<SourceAsset> rows;
      for (auto& row : project.sourceAssets) {
        // Rows that are not leftover placeholders keep their place and order. A leftover that
        // replaced row A becomes A again at the same position; one that replaced nothing is left
        // out.
        if (left.count(row.id) == 0) {
          rows.push_back(std::move(row));
        } else if (auto original = replaced_.find(row.id); original != replaced_.end()) {
          rows.push_back(original->second);
        }
      }
      project.sourceAssets = std::move(rows);
      project.refreshSourceSummary();
      return true;
    });
  }

  AppModel& model_;
  Uuid projectID_;
  std::optional<fs::path> packageURL_;
  TaskContext context_;
  bool showsProgress_ = false;
  std::vector<fs::path> urls_;
  std::map<fs::path, SpannedRecording::ChapterSet> chapterSets_;
  std::vector<SourceAsset> existing_;
  std::set<fs::path> existingURLs_;
  // Empty until the duplicate question has been answered, then fixed for the rest of the import.
  std::optional<Resolution> resolution_;
  std::vector<std::string> skipped_;
  std::vector<SourceAssetBatchMerger::CollapsedDuplicate> collapsed_;
  std::vector<SourceAsset> placeholders_;
  std::set<Uuid> placeholderIDs_;
  // Original rows, keyed by the ID of the placeholder that took their place.
  std::map<Uuid, SourceAsset> replaced_;
  std::set<Uuid> committed_;
  std::vector<Job<void>> workers_;
  std::size_t nextIndex_ = 0;
  // Both the number of files committed so far and the offset of the next one to commit.
  std::size_t published_ = 0;
  std::size_t outstanding_ = 0;
};

}  // namespace

std::size_t AppModel::inspectionWidth(std::size_t activeCores, std::size_t files) {
  // At least 4 and at most 16 at once, but no more than there are files: 2 cores with 10 files
  // give 4, 24 cores with 40 files give 16, and 8 cores with 3 files give 3.
  return std::min({std::max<std::size_t>(activeCores, 4), files, std::size_t{16}});
}

std::size_t AppModel::activeProcessorCores() { return static_cast<std::size_t>(activeProcessorCount()); }

Project AppModel::makeMultiSourceProject(const std::optional<std::string>& name) const {
  std::string trimmed = name ? std::string(trimmedAsciiBlanks(*name)) : std::string{};
  // A name that is missing or only blanks is passed on as no name at all. The project starts
  // without recordings; addSources fills it.
  return Project::make(Uuid::random(), trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed), "/",
                       std::nullopt, MediaFile::Kind::video, 0, main_.wallNow(), std::vector<SourceAsset>{},
                       std::nullopt, {}, {}, generatedPackageProvenance_, std::nullopt);
}

Task<std::optional<Project>> AppModel::addSources(Uuid projectID, std::vector<std::filesystem::path> urls) {
  // Keeps the model alive while this coroutine is suspended.
  auto self = shared_from_this();
  // Stored records hold absolute paths: a relative one is resolved against
  // the current folder before anything is read or recorded.
  for (auto url = urls.begin(); url != urls.end();) {
    try {
      *url = absolutePath(*url);
      ++url;
    } catch (const std::invalid_argument& error) {
      reportProblem(ProjectProblem::Category::importNotice, error.what(), projectID);
      // erase returns the following element, so the iterator moves forward by itself here. A path
      // that cannot be resolved is reported and the rest of the drop goes on.
      url = urls.erase(url);
    }
  }
  const TaskContext& outer = co_await currentContext();
  const auto package = packageURL(projectID);
  // A copy, so the import's timing scope applies to the work below and leaves the caller's context
  // as it was.
  TaskContext context = outer;
  auto interval = ProcessingTimeline::begin(outer, package, "import");
  if (interval) context.timingScope = interval->scope();
  std::optional<Project> result;
  try {
    result = co_await importSources(projectID, std::move(urls), package, context);
  } catch (...) {
    if (interval) interval->end(ProcessingTimeline::Termination::threw);
    throw;
  }
  if (interval) {
    // A cancelled import can still return normally, so the caller's context is asked which ending
    // to record.
    interval->end(outer.isCancelled() ? ProcessingTimeline::Termination::cancelled
                                      : ProcessingTimeline::Termination::returned);
  }
  co_return result;
}

Task<std::optional<Project>> AppModel::importSources(Uuid projectID, std::vector<std::filesystem::path> urls,
                                                     std::optional<std::filesystem::path> packageURL,
                                                     TaskContext context) {
  ImportRun run(*this, projectID, std::move(packageURL), context);
  // Checked before the background work, so nothing is expanded or reported for a project that is
  // not open.
  if (!run.project()) co_return std::nullopt;
  auto expandAndPlan = [urls = std::move(urls), cache = mediaCache](const TaskContext&) {
    auto expansion = expandMedia(urls);
    // Chapters are planned from the expanded list, so dropped folders have already been resolved
    // to files.
    auto plan = SpannedRecording::plan(expansion.urls, cache);
    return std::make_pair(std::move(expansion), std::move(plan));
  };
  auto [expansion, plan] = co_await runInBackground(background_, std::move(expandAndPlan));
  // Reported before the run, so these notices reach the user even if the import then ends early.
  reportAudioSidecarsSkipped(expansion.audioSidecars, projectID);
  reportCardProxiesSkipped(expansion.cardProxies, projectID);
  reportChapters(plan, projectID);
  // run takes the plan by reference. Awaiting it here keeps the plan, which lives in this frame,
  // alive until the import is done.
  co_return co_await run.run(plan);
}

}  // namespace dedava
