// The edit session of one clip: its current edit, loaded from the session's
// clip edit store, and every change the user makes to it. A change that
// alters the edit raises the revision by one, is saved at once and, with a
// window undo manager attached, becomes one named undo step; a drag is one
// step however many values it saved on the way. The session also says
// whether the clip may be exported now, and hands export only an edit that
// is on disk.
//
// Changes, undo and redo act only while the edit is loaded (`ready`); in any
// other state they do nothing. Trim values are applied as given: callers keep
// them at least 0.1 s apart and inside the recording, and a trim without
// length that still arrives is refused by the store, which shows as a failed
// save. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/lifetime.h"
#include "foundation/uuid.h"
#include "ordering/moment_edit.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaUndoManager;

// A failed load or save of a clip edit; its description is its message.
class DezuzaMomentEditFailure : public std::runtime_error {
 public:
  explicit DezuzaMomentEditFailure(const std::string& message) : std::runtime_error(message) {}
  // A missing session folder reads "This session's folder was moved or
  // deleted outside Zareve Veduri. Put it back and choose Retry Save, or
  // click Back to Library."; any other error keeps its description.
  static DezuzaMomentEditFailure from(const std::exception& error);
  std::string message() const { return what(); }
  bool operator==(const DezuzaMomentEditFailure& other) const { return message() == other.message(); }
};

class DezuzaMomentEditor {
 public:
  // The trim edge a drag moves and an undo step restores.
  enum class TrimBoundary { inPoint, outPoint, both };

  // loading: from creation and while load() runs.
  // ready: the edit is loaded; changes apply.
  // failed: the store could not be read; nothing applies until load() again.
  // savedTrimUnplayable: the saved edit's trim has no length; the edit stays
  //   the default one until useOriginalCut().
  struct LoadState {
    enum class Kind { loading, ready, failed, savedTrimUnplayable };
    Kind kind = Kind::loading;
    std::optional<DezuzaMomentEditFailure> failure;  // failed
    std::optional<DezuzaMomentEdit> savedEdit;       // savedTrimUnplayable

    static LoadState loading() { return {}; }
    static LoadState ready() { return {Kind::ready, std::nullopt, std::nullopt}; }
    static LoadState failedWith(DezuzaMomentEditFailure failure) { return {Kind::failed, std::move(failure), {}}; }
    static LoadState savedTrimUnplayableWith(DezuzaMomentEdit saved) {
      return {Kind::savedTrimUnplayable, std::nullopt, std::move(saved)};
    }
    bool operator==(const LoadState&) const = default;
  };

  // durable: the latest save attempt of the current edit succeeded (or none
  //   was needed since loading).
  // saveFailed: it failed; the change stays in memory, unsaved.
  struct Durability {
    enum class Kind { durable, saveFailed };
    Kind kind = Kind::durable;
    std::optional<DezuzaMomentEditFailure> failure;  // saveFailed

    static Durability durable() { return {}; }
    static Durability saveFailedWith(DezuzaMomentEditFailure failure) { return {Kind::saveFailed, std::move(failure)}; }
    bool operator==(const Durability&) const = default;
  };

  // `defaultEdit`: the clip's edit without user changes (its proposed bounds,
  // the default export settings). `containerURL`: the session folder, the
  // one that holds the session package. Does not load.
  DezuzaMomentEditor(Uuid momentID, DezuzaMomentEdit defaultEdit, std::filesystem::path containerURL);
  // Takes the session's steps off its undo manager.
  ~DezuzaMomentEditor();
  DezuzaMomentEditor(const DezuzaMomentEditor&) = delete;
  DezuzaMomentEditor& operator=(const DezuzaMomentEditor&) = delete;

  const Uuid& momentID() const { return momentID_; }

  // Observed state: the window reads and observes it; only the session's own
  // operations write it. An equal value notifies nobody.
  Observable<DezuzaMomentEdit> edit;
  Observable<std::uint64_t> revision{0};
  Observable<LoadState> loadState;
  Observable<Durability> durability;
  // The clip has an edit of its own: a saved one was loaded, or a change
  // was made in this session.
  Observable<bool> hasStoredDraft{false};

  // Held weakly: a closed window's manager ends the session's steps. Callers
  // set it again before every user change.
  void setUndoManager(std::weak_ptr<DezuzaUndoManager> undoManager) { undoManager_ = std::move(undoManager); }
  std::shared_ptr<DezuzaUndoManager> undoManager() const { return undoManager_.lock(); }

  // After an undo or redo that restored a trim, with the step's edge and the
  // restored edit.
  std::function<void(TrimBoundary, const DezuzaMomentEdit&)> onTrimRestored;
  // After every successful save, with the saved edit.
  std::function<void(const DezuzaMomentEdit&)> onPersisted;

  // Reads the clip's saved edit from the store.
  void load();

  // Named changes, each one undo step when it alters the edit.
  void setTrimStart(double seconds);                                   // "Set Start"
  void setTrimEnd(double seconds);                                     // "Set End"
  void setTrim(double startSeconds, double endSeconds);                // "Set Clip Range"
  void resetTrim(double startSeconds, double endSeconds);              // "Reset Trim"
  void setFraming(std::vector<ReframeOverride> framing);               // "Change Framing"
  void setCaptionWordEdits(std::vector<DezuzaCaptionWordEdit> edits);  // "Edit Caption Word"
  // Also turns caption burning on for a preset that burns captions by
  // default and off for any other, in the same step. The preset already
  // chosen leaves the edit as it is.
  void selectExportPreset(ExportPreset::ID preset);     // "Change Export Preset"
  void setFrameChoice(DezuzaMomentFrameChoice choice);  // "Change Frame"
  void setCaptionBurnEnabled(bool burnCaptions);        // "Toggle Captions"
  void setCaptionStyleID(CaptionStyle::ID style);       // "Change Style"

  // A drag of one trim edge (inPoint or outPoint): every update that changes
  // the edge is saved; the end registers one step back to the edit from
  // before the drag. A second begin keeps the first drag; an update or end
  // of the other edge does nothing.
  void beginTrimDrag(TrimBoundary boundary);
  void updateTrimDrag(TrimBoundary boundary, double seconds);
  void endTrimDrag(TrimBoundary boundary);

  // The same for the framing box: one "Change Framing" step per drag.
  void beginFramingDrag();
  void updateFramingDrag(std::vector<ReframeOverride> framing);
  void endFramingDrag();

  // Only while the saved trim has no length: the saved edit with the clip's
  // own bounds, saved, without an undo step.
  void useOriginalCut();

  // Saves the current edit; sets `durability` and, on success, calls
  // `onPersisted`. Does not look at the load state (callers do).
  void persistCurrentRevision();
  // Saves again while the edit is loaded; otherwise nothing.
  void retrySave();

  // Why the clip can't be exported now, or none.
  std::optional<std::string> exportBlockedReason() const;
  // The saved edit at this revision, only while loaded and durable.
  std::optional<DezuzaMomentEditSnapshot> exportSnapshot() const;

  // Takes the session's steps off its undo manager and forgets the manager,
  // both callbacks and any drag under way. The edit and its state stay.
  void detachFromWindow();

 private:
  struct TrimDrag {
    TrimBoundary boundary;
    DezuzaMomentEdit initialEdit;
  };
  using Change = std::function<void(DezuzaMomentEdit&)>;

  bool isReady() const { return loadState.get().kind == LoadState::Kind::ready; }
  // The one path of every change: applies it while ready and when it alters
  // the edit, raises the revision and saves.
  void applyDraftChange(const Change& change);
  void mutate(std::string_view actionName, std::optional<TrimBoundary> boundary, const Change& change);
  // Sets the edit to `next` as a new revision of the clip's own, and saves.
  void adoptRevision(DezuzaMomentEdit next);
  void registerUndo(DezuzaMomentEdit restoring, std::string actionName, std::optional<TrimBoundary> boundary,
                    DezuzaUndoManager& manager);
  void registerUndoIfAttached(DezuzaMomentEdit restoring, std::string actionName, std::optional<TrimBoundary> boundary);
  void restore(const DezuzaMomentEdit& restored, const std::string& actionName, std::optional<TrimBoundary> boundary,
               DezuzaUndoManager& manager);

  const Uuid momentID_;
  const std::filesystem::path containerURL_;
  std::weak_ptr<DezuzaUndoManager> undoManager_;
  std::optional<TrimDrag> trimDrag_;
  std::optional<DezuzaMomentEdit> framingDragStart_;
  // Steps are guarded by it, so a step that outlives the session does nothing.
  Lifetime lifetime_;
};

std::string_view toString(DezuzaMomentEditor::LoadState::Kind kind);
std::string_view toString(DezuzaMomentEditor::Durability::Kind kind);

}  // namespace dedava::dezuza
