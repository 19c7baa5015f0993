// Locating moved recordings: the user points at folders or files, a search on
// the background executor finds the session's unavailable recordings there by
// name and proves them by fingerprint, length and digest, and what it found is
// relinked, its preview prepared at the new place and the session saved. The
// summary says what was found, refused and is still missing.
#include "session/model.h"

#include "look/time_formatting.h"
#include "project/source_access.h"

#include <algorithm>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// Returned by locateRecordings when the project isn't found, the model has gone or another flow is
// open.
constexpr std::string_view sessionClosedText = "This session is no longer open.";
constexpr std::string_view stoppedText = "Locate was stopped. No recording was changed.";
// Used only when saving failed and the flow holds no failure with a message of its own.
constexpr std::string_view unsavedText = "The recordings were found, but the session couldn't be saved.";

// Supplies inspectedDuration as the way to measure a file, which gives locate the signature of
// LocateSearch.
RecordingRelink::Outcome searchWithMediaDurations(const std::vector<RecordingRelink::Wanted>& wanted,
                                                  const std::vector<fs::path>& in, std::int64_t fileLimit,
                                                  const RecordingRelink::VerifyingReport& verifying,
                                                  const std::stop_token& stop) {
  return RecordingRelink::locate(wanted, in, fileLimit, RecordingRelink::inspectedDuration, verifying, stop);
}

void sortByDisplayName(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& first, const std::string& second) {
    return RecordingRelink::displayNameOrder(first, second) < 0;
  });
}

// "A", "A and B", "A, B and C".
std::string joinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the last name gets " and ", so a single name stands alone and an empty list gives an
    // empty text.
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

// Relinks one found recording, drops its status and, when its old place had
// a preview, prepares the preview at the new place.
void applyFound(DezuzaModel& model, const Uuid& id, const fs::path& url, DezuzaFlow& runFlow) {
  // Read before the relink, since afterwards the asset has its new place and the old preview could
  // no longer be looked up.
  const auto old = model.sessionAsset(id, runFlow);
  std::optional<std::vector<std::uint8_t>> bookmark;
  // The bookmark is optional: if none can be made, the recording is still relinked by its path.
  if (const auto made = SourceBookmark::make(url)) bookmark = std::vector<std::uint8_t>(made->begin(), made->end());
  model.relink(id, url, bookmark, runFlow);
  auto statuses = runFlow.recordingStatuses.get();
  statuses.erase(id);
  runFlow.recordingStatuses.set(std::move(statuses));
  const auto& neighbours = model.neighbours();
  if (!old || !neighbours.previewState || !neighbours.preparePreview) return;
  if (!neighbours.previewState(old->url.lexically_normal())) return;
  if (const auto relinked = model.sessionAsset(id, runFlow)) neighbours.preparePreview(*relinked);
}

// Retry is offered only for a failed flow, and not where found recordings wouldn't help: when
// there was nothing to import or the session's folder has gone.
bool offersRetryAfterLocate(const DezuzaFlow& runFlow) {
  const auto& failure = runFlow.failure.get();
  return runFlow.phase() == DezuzaFlow::Phase::failed && failure &&
         failure->stage != DezuzaFailure::Stage::nothingToImport && failure->stage != DezuzaFailure::Stage::sessionGone;
}

// Runs a locate and publishes its text. The strong reference ends with the inner block, so the
// model can go while the search runs. A flow changed before the start ends it at once, and a
// cancelled run leaves locateSummary as it was.
Task<void> locateAndSummarize(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> runFlow,
                              std::vector<fs::path> urls) {
  const TaskContext& context = co_await currentContext();
  Task<std::string> run;
  {
    const auto model = weak.lock();
    if (!model || model->flow.get() != runFlow) co_return;
    run = model->locateRecordings(std::move(urls), runFlow);
  }
  std::string text = co_await std::move(run);
  if (context.isCancelled()) co_return;
  if (const auto model = weak.lock()) model->locateSummary.set(std::move(text));
}

}  // namespace

// The recordings with a status entry are the ones to look for; applyFound drops the entry once one
// is found. With the session's folder gone there are none, as a relink couldn't be saved.
std::set<Uuid> DezuzaModel::locatableRecordingIDs() const {
  const std::shared_ptr<DezuzaFlow>& runFlow = flow.get();
  if (!runFlow || packageFolderWent(*runFlow)) return {};
  std::set<Uuid> ids;
  for (const auto& [id, status] : runFlow->recordingStatuses.get()) ids.insert(id);
  return ids;
}

// A set locateProgress means a search is running, so a second one can't start beside it.
bool DezuzaModel::canLocateRecordings() const {
  return !isLeavingSession.get() && !locateProgress.get() && !locatableRecordingIDs().empty();
}

void DezuzaModel::locateMissingRecordings() {
  const std::shared_ptr<DezuzaFlow> runFlow = flow.get();
  if (!runFlow || !canLocateRecordings() || !neighbours_.chooseLocatePlaces) return;
  std::vector<std::string> names;
  for (const auto& [id, status] : runFlow->recordingStatuses.get()) names.push_back(status.name);
  std::vector<fs::path> urls = neighbours_.chooseLocatePlaces(std::string(locatePrompt), locatePanelMessage(names));
  // An empty choice starts nothing and leaves the last summary standing.
  if (urls.empty()) return;
  locateTask = spawn(mainExecutor(), locateAndSummarize(weak_from_this(), runFlow, std::move(urls)));
}

// Only asks for the stop. The search sees it through its stop token, and locateRecordings then
// clears the progress.
void DezuzaModel::cancelLocate() {
  if (locateTask) locateTask->cancel();
}

// Collects what is missing, searches in the background, then relinks, saves and describes the
// result. After each wait the model is locked again and the open flow compared, because the
// session may have been left meanwhile. The outcome is returned as text for the user, including
// when the run stopped early.
Task<std::string> DezuzaModel::locateRecordings(std::vector<fs::path> urls, std::shared_ptr<DezuzaFlow> runFlow) {
  const TaskContext& context = co_await currentContext();
  const std::set<Uuid> locatable = locatableRecordingIDs();
  std::vector<SourceAsset> targets;
  // Tells a project that isn't open from an open one with no matching recordings, which would
  // leave targets empty too.
  bool projectIsOpen = false;
  if (const auto& projectID = runFlow->projectID.get()) {
    for (const Project& project : appModel_->projects.get()) {
      if (project.id != *projectID) continue;
      projectIsOpen = true;
      for (const SourceAsset& recording : project.sourceAssets) {
        if (locatable.contains(recording.id)) targets.push_back(recording);
      }
      break;
    }
  }
  if (!projectIsOpen) co_return std::string(sessionClosedText);
  // Copies of what identifies each recording, so the search thread needs nothing from the model.
  std::vector<RecordingRelink::Wanted> wanted;
  for (const SourceAsset& recording : targets) {
    wanted.push_back(
        {recording.id, recording.displayName, recording.contentHash, recording.contentDigest, recording.duration});
  }

  // Marks the run as under way. Each return below that still has a model clears it again;
  // otherwise canLocateRecordings would stay false.
  locateProgress.set(DezuzaLocateProgress{});
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  MainExecutor* main = &mainExecutor();
  // Called from the search, so the report is posted to the main executor, without waiting for it
  // to be shown.
  RecordingRelink::VerifyingReport verifying = [main, weak](const RecordingRelink::Verifying& report) {
    main->post([weak, report] {
      const auto model = weak.lock();
      if (!model || !model->locateProgress.get()) return;  // the run has ended: a late report shows nothing
      model->locateProgress.set(DezuzaLocateProgress{report.fileName, report.fraction});
    });
  };
  // A search function set on the model replaces the standard one. Everything the work needs is
  // moved or copied in, as it outlasts this step on another thread.
  auto work = [search = locateSearch ? locateSearch : LocateSearch(searchWithMediaDurations),
               wanted = std::move(wanted), urls = std::move(urls),
               verifying = std::move(verifying)](const TaskContext& searchContext) {
    return search(wanted, urls, locateFileLimit, verifying, searchContext.stopToken);
  };
  const RecordingRelink::Outcome outcome = co_await runInBackground(appModel_->backgroundExecutor(), std::move(work));

  // From here on the locked pointer is used in place of this, since the model may have been
  // destroyed during the search.
  std::shared_ptr<DezuzaModel> model = weak.lock();
  if (!model) co_return std::string(sessionClosedText);
  // Checked before anything is applied, which is what makes the text's promise that no recording
  // was changed true. Finds made before the stop are dropped.
  if (outcome.cancelled || context.isCancelled()) {
    model->locateProgress.set(std::nullopt);
    co_return std::string(stoppedText);
  }
  if (model->flow.get() != runFlow) {
    model->locateProgress.set(std::nullopt);
    co_return std::string(sessionClosedText);
  }
  // All finds are relinked first and then saved once; with no finds there is nothing to save.
  for (const auto& [id, url] : outcome.found) applyFound(*model, id, url, *runFlow);
  if (!outcome.found.empty()) {
    model->refreshSourceReports(*runFlow);
    // The saving task is created while the model is held, then the strong reference is dropped
    // before the wait.
    Task<bool> saving = model->persistManifestCheckpoint(runFlow);
    model.reset();  // held weakly while the package is written
    const bool saved = co_await std::move(saving);
    model = weak.lock();
    if (!model) co_return std::string(sessionClosedText);
    // Left while the finds were saved: they belong to a session no longer open.
    if (model->flow.get() != runFlow) {
      model->locateProgress.set(std::nullopt);
      co_return std::string(sessionClosedText);
    }
    if (!saved) {
      model->locateProgress.set(std::nullopt);
      // Saving may have put a more exact failure on the flow, so its message is preferred.
      const auto& failure = runFlow->failure.get();
      co_return failure ? failure->message : std::string(unsavedText);
    }
  }
  // Asked after the save, so the offer to retry reflects the flow's present phase and failure.
  std::string text = locateSummaryText(outcome, targets, offersRetryAfterLocate(*runFlow));
  model->locateProgress.set(std::nullopt);
  co_return text;
}

// Taken by value because the names are sorted here. "B" and "A" are listed as "A, B", while a
// single name gets its own wording.
std::string DezuzaModel::locatePanelMessage(std::vector<std::string> names) {
  if (names.size() == 1) return "Choose " + names.front() + ", or a folder it was copied into.";
  sortByDisplayName(names);
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
  return "Choose a folder these recordings were copied into, or the files themselves: " + listed + ".";
}

// Builds one line per fact: finds, what is missing, refused files, unread folders, an incomplete
// search and the retry hint. With targets A, B and C and only A found, it starts "Found A." and "B
// and C are still missing."
std::string DezuzaModel::locateSummaryText(const RecordingRelink::Outcome& outcome,
                                           const std::vector<SourceAsset>& targets, bool retryAfter) {
  std::map<Uuid, std::string> namesByID;
  for (const SourceAsset& target : targets) namesByID.emplace(target.id, target.displayName);
  // Turns ids into sorted display names; an id that isn't among the targets is left out.
  auto namesOf = [&](const auto& ids) {
    std::vector<std::string> names;
    for (const Uuid& id : ids) {
      if (const auto found = namesByID.find(id); found != namesByID.end()) names.push_back(found->second);
    }
    sortByDisplayName(names);
    return names;
  };
  std::vector<Uuid> foundIDs;
  for (const auto& [id, url] : outcome.found) foundIDs.push_back(id);
  const std::vector<std::string> found = namesOf(foundIDs);
  const std::vector<std::string> stillMissing = namesOf(outcome.stillMissing);

  std::vector<std::string> lines;
  if (!found.empty()) lines.push_back("Found " + joinedNames(found) + ".");
  if (!stillMissing.empty()) {
    lines.push_back(joinedNames(stillMissing) + (stillMissing.size() == 1 ? " is" : " are") + " still missing.");
  }
  using Kind = RecordingRelink::Reason::Kind;
  for (const RecordingRelink::Refusal& refusal : outcome.refused) {
    const std::string path = refusal.url.string();
    switch (refusal.reason.kind) {
      case Kind::differentDuration:
        lines.push_back("Not used: " + path + " runs " + TimeFormatting::length(refusal.reason.found) + ", but " +
                        refusal.recordingName.value_or("the recording") + " runs " +
                        TimeFormatting::length(refusal.reason.expected) + ", so it isn't the same recording.");
        break;
      case Kind::unreadable: lines.push_back("Not used: couldn't read " + path + "."); break;
      case Kind::differentContent:
        // With a recording name the file was refused despite matching that name. Without one the
        // text names the missing recording if exactly one is left, as in "isn't B", and otherwise
        // speaks of them in general.
        if (refusal.recordingName) {
          lines.push_back("Not used: " + path + " has the name of " + *refusal.recordingName +
                          " but isn't the recording this session analysed.");
        } else {
          lines.push_back("Not used: " + path + " isn't " +
                          (stillMissing.size() == 1 ? stillMissing.front()
                                                    : std::string("any of the recordings this session is missing")) +
                          ".");
        }
        break;
    }
  }
  for (const fs::path& folder : outcome.unreadFolders) {
    lines.push_back("Couldn't look inside " + folder.string() +
                    ", so a recording in it may have been missed. Check that the folder can be opened, then choose "
                    "it again.");
  }
  if (outcome.searchIncomplete) {
    lines.push_back("The folder holds too many files to search them all. Choose the folder the recordings are in.");
  }
  // Needs a find as well: without one, a retry would meet the same missing recordings.
  if (retryAfter && !found.empty()) lines.push_back("Click Retry to continue.");
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace dedava::dezuza
