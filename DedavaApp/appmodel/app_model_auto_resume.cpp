// Resuming interrupted analysis shortly after a project is opened: when the
// launch settings ask for it, a main-thread job waits about 3 s (abandoned
// when the document is closed meanwhile), then resumes the phases that were
// interrupted and after them the audio selections still pending. Its lines
// go to the system log.
#include "appmodel/app_model.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "project/project_package.h"

#include <syslog.h>

#include <algorithm>
#include <mutex>

namespace dedava {

namespace {

// 30 waits of 100 ms make up the 3 s. Splitting the time lets autoResume look between waits
// whether the document is still open.
constexpr int settleWaits = 30;
constexpr auto settleWait = std::chrono::milliseconds(100);
constexpr std::string_view syntheticPrefixes[] = {"dedava-synth-", "dedava-bad-import-"};

// The map is ordered by phase, so the same counts give the same text. Two phases print as
// "{a:2,b:1}", and an empty map, which occurs when only audio selections are pending, prints as
// "{}".
std::string countsText(const std::map<SourceProcessingPhase, int>& counts) {
  std::string text;
  for (const auto& [phase, count] : counts) {
    text += (text.empty() ? "" : ",") + std::string(enumName(phase)) + ":" + formatInteger(count);
  }
  return "{" + text + "}";
}

}  // namespace

void AppModel::writeSystemLog(const std::string& line) {
  static std::once_flag opened;
  // openlog may keep the pointer it is given, so the identifier has to outlive the call, as a
  // string literal does.
  std::call_once(opened, [] { openlog("zareve-veduri", LOG_PID, LOG_USER); });
  // The line goes in as an argument, not as the format, so a percent sign in a project's text is
  // printed as it stands.
  syslog(LOG_NOTICE, "%s", line.c_str());
}

bool AppModel::isSyntheticQAProject(const Project& project) {
  // all_of is true for an empty range, so without this check a project with no recordings would
  // count as synthetic and never resume.
  if (project.sourceAssets.empty()) return false;
  // One recording without a listed prefix, in both its file name and its display name, is enough
  // to make the project an ordinary one.
  return std::all_of(project.sourceAssets.begin(), project.sourceAssets.end(), [](const SourceAsset& asset) {
    const std::string fileName = lastPathComponent(asset.url);
    return std::any_of(std::begin(syntheticPrefixes), std::end(syntheticPrefixes), [&](std::string_view prefix) {
      return fileName.starts_with(prefix) || asset.displayName.starts_with(prefix);
    });
  });
}

bool AppModel::isInvalidProjectPackageImport(const Project& project) {
  if (project.sourceAssets.empty()) return false;
  const std::string extension(DedavaProjectPackage::pathExtension);
  return std::all_of(project.sourceAssets.begin(), project.sourceAssets.end(), [&](const SourceAsset& asset) {
    // extension() returns its result with the leading dot, while pathExtension is joined to one
    // here; dropping the dot would make the first comparison fail.
    return asset.url.extension() == "." + extension || asset.displayName.ends_with("." + extension);
  });
}

// The statuses are worked out afresh on each call, so autoResume can ask again once resumed phases
// have changed them. A project that isn't open counts as 0.
int AppModel::pendingAudioSelectionCount(const Uuid& projectID) {
  const Project* project = findOpenProject(projectID);
  if (!project) return 0;
  const auto package = packageURL(projectID);
  int count = 0;
  for (const auto& asset : project->sourceAssets) {
    const auto status = sourceProcessingSnapshot(asset, package, projectID).status(SourceProcessingPhase::selectAudioSource);
    if (status == SourceProcessingPhaseStatus::pending) ++count;
  }
  return count;
}

// A returned value holds at least one interrupted phase or one pending selection; autoResume
// relies on this when it finds resumeCounts empty.
std::optional<AppModel::ResumableAnalysisWork> AppModel::resumableAnalysisWork(const Uuid& projectID) {
  const Project* project = findOpenProject(projectID);
  if (!project || isSyntheticQAProject(*project) || isInvalidProjectPackageImport(*project) ||
      !generatedWorkIsAuthorized(projectID)) {
    return std::nullopt;
  }
  ResumableAnalysisWork work;
  work.sourceCount = static_cast<int>(project->sourceAssets.size());
  for (const auto& asset : project->sourceAssets) {
    // A phase's first use starts its count at 0, so three recordings of which two stopped in the
    // same phase and one in none give a single entry of 2.
    if (asset.automaticResumePhase) ++work.resumeCounts[*asset.automaticResumePhase];
  }
  work.pendingAudioSelectionCount = pendingAudioSelectionCount(projectID);
  if (work.resumeCounts.empty() && work.pendingAudioSelectionCount == 0) return std::nullopt;
  return work;
}

void AppModel::scheduleAnalysisAutoResume(const Uuid& projectID) {
  if (!launchConfig_.autoResumeAnalysisOnOpen) {
    systemLog("Dedava: autoResume skipped (autoResumeAnalysisOnOpen off) project=" + projectID.text());
    return;
  }
  // Not awaited: the job holds the model weakly and ends with it.
  spawn(main_, autoResume(weak_from_this(), projectID));
}

// Both parameters are taken by value because the coroutine goes on after
// scheduleAnalysisAutoResume has returned; a reference to its projectID could dangle.
Task<void> AppModel::autoResume(std::weak_ptr<AppModel> weak, Uuid projectID) {
  // Main-thread work already waiting goes first.
  MainExecutor& main = co_await currentMainExecutor();
  co_await resumeOn(main);
  std::optional<ResumableAnalysisWork> work;
  if (auto model = weak.lock()) {
    if (model->analyzingProjectIDs.get().contains(projectID)) co_return;
    work = model->resumableAnalysisWork(projectID);
    if (!work) co_return;
    model->systemLog("Dedava: autoResume project=" + projectID.text() + " resumeCounts=" +
                     countsText(work->resumeCounts) + " pendingAudioSelection=" +
                     formatInteger(work->pendingAudioSelectionCount) + " sources=" + formatInteger(work->sourceCount));
  } else {
    co_return;
  }
  for (int wait = 0; wait < settleWaits; ++wait) {
    {
      // The strong reference lives in this inner block only, so it is released before the sleep
      // and the waiting job doesn't keep the model alive.
      auto model = weak.lock();
      if (!model) co_return;
      if (!model->documentsByProjectID.get().contains(projectID)) {
        model->systemLog("Dedava: autoResume abandoned project=" + projectID.text() +
                         " document detached before resume");
        co_return;
      }
    }
    co_await sleepFor(settleWait);  // a sleep cut short counts as done
  }
  // From here the strong reference is held across the awaits, so the model stays alive until the
  // resumed work ends.
  auto model = weak.lock();
  if (!model) co_return;
  // These counts date from before the wait. With no interrupted phase, pending selections were the
  // reason to go on, so they are started directly.
  if (work->resumeCounts.empty()) {
    co_await model->selectDefaultAudioSources(projectID);
    co_return;
  }
  const auto resumed = co_await model->resumeInterruptedAnalysis(projectID);
  // Pending selections are counted again because the resumed phases may have settled some or made
  // others due. If resuming reports no success, none are started.
  if (resumed && model->pendingAudioSelectionCount(projectID) > 0) co_await model->selectDefaultAudioSources(projectID);
}

}  // namespace dedava
