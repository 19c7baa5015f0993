// Tracked exports, the session's export history and the timeline export of
// the open session.
#include "session/model.h"

#include "library/dezuza_export_ledger.h"
#include "rendering/export_result.h"
#include "timelineexport/timeline_export.h"

#include <algorithm>
#include <mutex>

namespace dedava::dezuza {

namespace fs = std::filesystem;

namespace {

// Runs one export and then removes its entry from exportTasks. The model is held weakly, so a
// running export doesn't keep it alive; when it has gone there is no entry left to remove. A
// failure is kept in failure and rethrown at the end, because the entry must go whether the
// operation succeeded or threw.
Task<void> trackedExport(std::weak_ptr<DezuzaModel> weak, Uuid id, std::optional<DezuzaKeepAwake> keepAwake,
                         std::function<Task<void>()> operation) {
  std::exception_ptr failure;
  {
    // Scoped to this block, so the hold is released before the entry is erased and before a
    // failure is rethrown.
    DezuzaKeepAwake::Hold awake;
    if (keepAwake) awake = DezuzaKeepAwake::Hold(*keepAwake, std::string(DezuzaModel::exportKeepAwakeReason));
    try {
      co_await operation();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (const auto model = weak.lock(); model && model->exportTasks.get().contains(id)) {
    model->exportTasks.modify([&](auto& tasks) { tasks.erase(id); });
  }
  if (failure) std::rethrow_exception(failure);
}

// Brings a path to one spelling so that two can be compared as text: "/lib/x/../y/" becomes
// "/lib/y/" and then, without its trailing separator, "/lib/y". The root keeps its separator.
// Symbolic links aren't resolved.
fs::path standardized(const fs::path& path) {
  fs::path normal = fs::absolute(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The open session as a timeline export reads it. The export runs on the
// background executor; every call hops to the main executor and waits there,
// and finds nothing once the model has gone.
class TimelineSessionBridge : public TimelineExportSession {
 public:
  TimelineSessionBridge(std::weak_ptr<DezuzaModel> model, MainExecutor& main) : model_(std::move(model)), main_(main) {}

  // A model that has gone counts as leaving, so the export sees a reason to stop.
  bool isLeavingSession() const override {
    return onMain<bool>(true, [](DezuzaModel& model) { return model.isLeavingSession.get(); });
  }
  // Copies the flow's values on the main executor, so the export thread reads a snapshot while the
  // live flow goes on changing.
  std::optional<DezuzaFlowSnapshot> flow() const override {
    return onMain<std::optional<DezuzaFlowSnapshot>>(std::nullopt, [](DezuzaModel& model) {
      const auto current = model.flow.get();
      if (!current) return std::optional<DezuzaFlowSnapshot>();
      return std::optional(
          DezuzaFlowSnapshot{current->moments.get(), current->packageURL.get(), current->generatedWorkIsAuthorized});
    });
  }
  // Returns a copy, because the model's pointer may only be relied on inside the hop.
  std::optional<Project> currentProject() const override {
    return onMain<std::optional<Project>>(std::nullopt, [](DezuzaModel& model) {
      const Project* project = model.currentProject();
      return project ? std::optional(*project) : std::nullopt;
    });
  }
  bool savePendingEditsIfNeeded() override {
    return onMain<bool>(false, [](DezuzaModel& model) { return model.savePendingEditsIfNeeded(); });
  }
  std::optional<std::string> activeEditorExportBlockedReason() const override {
    return onMain<std::optional<std::string>>(std::nullopt, [](DezuzaModel& model) {
      const auto editor = model.activeMomentEditor.get();
      return editor ? editor->exportBlockedReason() : std::nullopt;
    });
  }
  // Only the loader is fetched on the main executor; the loading itself runs on the calling thread
  // and so doesn't hold up the main one. Without a loader the result is an empty map.
  std::map<Uuid, DezuzaMomentEdit> loadMomentEdits(const fs::path& sessionFolder) override {
    auto load =
        onMain<DezuzaModel::Neighbours>({}, [](DezuzaModel& model) { return model.neighbours(); }).loadMomentEdits;
    return load ? load(sessionFolder) : std::map<Uuid, DezuzaMomentEdit>{};
  }
  // The bool is a dummy: onMain keeps its result in an optional, which can't hold void. With no
  // open flow the edits are dropped.
  void setPresentationEdits(std::map<Uuid, DezuzaMomentEdit> edits) override {
    onMain<bool>(false, [&](DezuzaModel& model) {
      if (const auto current = model.flow.get()) current->presentationEdits.set(std::move(edits));
      return true;
    });
  }
  std::optional<fs::path> exportDestinationOverride() const override {
    return onMain<std::optional<fs::path>>(
        std::nullopt, [](DezuzaModel& model) { return model.configuration().exportDestinationOverride; });
  }
  // The export thread waits here until the chooser has returned. No folder comes back when the
  // model has gone, no chooser is set or the chooser gives none.
  std::optional<fs::path> chooseExportFolder(const std::string& prompt, const std::string& message) override {
    return onMain<std::optional<fs::path>>(std::nullopt, [&](DezuzaModel& model) -> std::optional<fs::path> {
      if (!model.chooseExportFolder) return std::nullopt;
      return model.chooseExportFolder(prompt, message);
    });
  }
  // Hands out a token even when the model has gone; its entry then has no keep-awake and
  // endKeepAwake has nothing to end. Tokens count up from 1, as the counter is raised before use.
  KeepAwakeToken beginKeepAwake(const std::string& reason) override {
    Held held = onMain<Held>({}, [&](DezuzaModel& model) {
      const DezuzaKeepAwake keepAwake = model.configuration().keepAwake;
      return Held{keepAwake.begin(reason), keepAwake};
    });
    std::lock_guard lock(mutex_);
    held_[++nextToken_] = std::move(held);
    return nextToken_;
  }
  // The entry is taken out under the lock and ended after the lock is released, so the mutex isn't
  // held during the outside call. An unknown token, or one already ended, is ignored.
  void endKeepAwake(KeepAwakeToken token) noexcept override {
    Held ending;
    {
      std::lock_guard lock(mutex_);
      const auto found = held_.find(token);
      if (found == held_.end()) return;
      ending = std::move(found->second);
      held_.erase(found);
    }
    if (ending.second) ending.second->end(std::move(ending.first));
  }
  // Records through the model while the same package is still open, so that the session's own
  // history shows the export too. Otherwise the record goes straight to the ledger in the
  // package's parent folder.
  void recordInLedger(const DezuzaExportRecord& record, const DezuzaFlowSnapshot& snapshot) override {
    if (!snapshot.packageURL) return;
    std::exception_ptr failure;
    const bool noted = onMain<bool>(false, [&](DezuzaModel& model) {
      const auto current = model.flow.get();
      if (!current || current->packageURL.get() != snapshot.packageURL) return false;
      try {
        model.recordInLedger(record, *current);
      } catch (...) {
        failure = std::current_exception();
      }
      return true;
    });
    // Must come before the fallback below: a failed write through the model is reported, not tried
    // a second time.
    if (failure) std::rethrow_exception(failure);
    if (noted) return;
    // The session was left meanwhile: the history is still written.
    const fs::path container = snapshot.packageURL->parent_path();
    try {
      DezuzaExportLedger::append(record, container);
    } catch (const std::exception& error) {
      // The error carries the record and its container, which is what retryExportRecording needs
      // to write it again.
      throw DezuzaExportLedgerRecordError(record, container, error.what());
    }
  }
  void reveal(const std::vector<fs::path>& files, const std::optional<std::string>& missingMessage) override {
    onMain<bool>(false, [&](DezuzaModel& model) {
      if (model.neighbours().revealFiles) model.neighbours().revealFiles(files, missingMessage);
      return true;
    });
  }

 private:
  // A keep-awake activity begun for the export, with the keep-awake that ends it.
  using Held = std::pair<DezuzaKeepAwake::Token, std::optional<DezuzaKeepAwake>>;

  // Runs body on the main executor and brings its result or exception back to the calling thread.
  // The lambda may capture these locals by reference only because the call waits. When T is itself
  // an optional, an empty answer from body still counts as a result and differs from absent, which
  // is used when the model has gone. The model is locked only inside the hop, so this strong
  // reference is also released there.
  template <typename T, typename Body>
  T onMain(T absent, Body body) const {
    std::optional<T> result;
    std::exception_ptr failure;
    main_.runOnMainThread(
        [&] {
          const auto model = model_.lock();
          if (!model) return;
          try {
            result.emplace(body(*model));
          } catch (...) {
            failure = std::current_exception();
          }
        },
        true);
    if (failure) std::rethrow_exception(failure);
    return result ? std::move(*result) : std::move(absent);
  }
  std::weak_ptr<DezuzaModel> model_;
  MainExecutor& main_;
  // Guards nextToken_ and held_.
  std::mutex mutex_;
  KeepAwakeToken nextToken_ = 0;
  std::map<KeepAwakeToken, Held> held_;
};

}  // namespace

Job<void> DezuzaModel::beginTrackedExport(bool keepingAwake, TrackedExportKind kind,
                                          std::function<Task<void>()> operation) {
  const Uuid id = Uuid::random();
  std::optional<DezuzaKeepAwake> keepAwake;
  if (keepingAwake) keepAwake = configuration_.keepAwake;
  // The task starts after this returns, so its entry is always in place first.
  Job<void> task =
      spawn(mainExecutor(), trackedExport(weak_from_this(), id, std::move(keepAwake), std::move(operation)));
  // The job is stored with its kind, which runningExportsArePreviews reads; trackedExport erases
  // the entry under the same id.
  exportTasks.modify([&](auto& tasks) { tasks[id] = TrackedExport{task, kind}; });
  return task;
}

// The empty check is needed because all_of is true for an empty range. One preview beside one
// export of another kind gives false.
bool DezuzaModel::runningExportsArePreviews() const {
  const auto& tasks = exportTasks.get();
  return !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const auto& entry) {
    return entry.second.kind == TrackedExportKind::preview;
  });
}

// Writes the ledger first and updates the flow's history only once that has succeeded, so the
// history doesn't show a record that failed to be written.
void DezuzaModel::recordInLedger(const DezuzaExportRecord& record, DezuzaFlow& runFlow) {
  const auto& packageURL = runFlow.packageURL.get();
  if (!packageURL) return;
  const fs::path container = packageURL->parent_path();
  try {
    DezuzaExportLedger::append(record, container);
  } catch (const std::exception& error) {
    throw DezuzaExportLedgerRecordError(record, container, error.what());
  }
  noteRecorded(record, runFlow);
}

// Skips a record whose id is already held, so noting the same export twice leaves one entry.
void DezuzaModel::noteRecorded(const DezuzaExportRecord& record, DezuzaFlow& runFlow) {
  const auto& records = runFlow.exportRecords.get();
  if (std::any_of(records.begin(), records.end(), [&](const auto& held) { return held.id == record.id; })) return;
  runFlow.exportRecords.modify([&](auto& held) { held.push_back(record); });
}

// Writes a record again after a failed attempt, but only if the open session's container is the
// one the failure names; both paths are standardized, so "/lib" and "/lib/" match. If the append
// throws again, nothing is noted.
void DezuzaModel::retryExportRecording(const DezuzaExportLedgerRecordError& failure) {
  const auto current = flow.get();
  const bool belongs = !isLeavingSession.get() && current && current->packageURL.get() &&
                       standardized(current->packageURL.get()->parent_path()) == standardized(failure.containerURL());
  if (!belongs) throw DezuzaExportError(DezuzaExportError::Kind::flowNotReady);
  DezuzaExportLedger::append(failure.record(), failure.containerURL());
  if (const auto now = flow.get()) noteRecorded(failure.record(), *now);
}

Task<DezuzaTimelineExportResult> DezuzaModel::exportTimeline(std::optional<fs::path> destination) {
  // Shared, because the background work must keep the bridge alive, and the bridge can't be copied
  // or moved as it owns a mutex.
  auto bridge = std::make_shared<TimelineSessionBridge>(weak_from_this(), mainExecutor());
  Executor& background = appModel_->backgroundExecutor();
  // Nothing of the model is touched after this point: it may be gone.
  auto work = [bridge, destination](const TaskContext& context) {
    return ::dedava::exportTimeline(*bridge, destination, context);
  };
  co_return co_await runInBackground(background, std::move(work));
}

}  // namespace dedava::dezuza
