// The main window's content as state: what the window shows for the session
// model (the library, the drop zone or an open session; the overlays and the
// leave confirmation), its title and subtitle, the toolbar of an open session
// with the timeline export, the sidebar and detail pane of the selected clip,
// the reactions that keep the selection valid, and the two focused values the
// menu commands read. It keeps the window's own interface state and writes
// nothing to disk. Main thread only; widgets draw it and forward input to it.
#pragma once

#include "appmodel/observable.h"
#include "async/lifetime.h"
#include "async/task.h"
#include "mainwindow/dezuza_moment_list.h"
#include "session/model.h"
#include "timelineexport/export_record.h"
#include "timelineexport/timeline_export_result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dedava::dezuza {

class DezuzaRootViewModel {
 public:
  using Destination = DezuzaModel::NavigationDestination;

  // What the window needs of the session model's parts that are built
  // elsewhere, passed in by whoever builds the window. Each is neutral when
  // empty (the action does nothing, the question answers no).
  struct Seams {
    // Asks to go somewhere: leaves at once, parks the request behind an open
    // sheet, or sets pendingNavigation for the leave confirmation.
    std::function<void(const Destination&)> requestNavigation;
    // Leaves for the destination the user confirmed.
    std::function<void(const Destination&)> navigate;
    // A navigation waits for the user's answer and no sheet is up.
    std::function<bool()> leaveDialogShown;
    // Why Export All Clips… can't run now; none when it can.
    std::function<std::optional<std::string>()> exportAllBlockedReason;
    // Starts `work` as a tracked export of kind export without keeping the
    // computer awake; the session model holds the task.
    std::function<void(std::function<Task<void>()> work)> beginTrackedExport;
    // The session's timeline export, asking the user for the folder.
    std::function<Task<DezuzaTimelineExportResult>()> exportTimeline;
    // Clip removal with undo: whether the clip may be removed, and removing it
    // (with the selection when the action runs; the window's undo manager is
    // the builder's).
    std::function<bool(const Uuid&)> canRemoveMoment;
    std::function<void(const Uuid& momentID, std::optional<Uuid> selected)> removeMoment;
    // The library: rescan, whether it holds sessions, open one.
    std::function<void()> refreshLibrary;
    std::function<bool()> libraryHasEntries;
    std::function<void(const std::filesystem::path& packageURL, const std::string& name)> openLibrarySession;
    // The failure banner's Retry / Repair.
    std::function<void()> retry;
  };

  // The one player of the detail pane, reused across clips and sessions.
  struct Preview {
    std::function<void()> raiseIntent;
    std::function<void()> stopPlayback;
    std::function<void()> clearItem;
  };

  // What the window shows below the banner.
  enum class Content { libraryLoading, dropZone, library, session };
  // What lies over everything; leaving wins over locating.
  enum class Overlay { none, leaving, locating };

  struct TimelineExportAlert {
    enum class Kind { exported, failed };
    Kind kind = Kind::failed;
    std::optional<DezuzaTimelineExportResult> result;  // exported
    std::string message;                               // failed
    std::string title() const;
    std::string text() const;
  };

  enum class ToolbarAction { backToLibrary, openRecording, exportTimeline, exportAll, details, inspectorToggle };
  struct ToolbarItem {
    ToolbarAction action;
    std::string title;
    std::string symbol;
    std::string identifier;
    bool enabled = true;
    std::string help;
    bool operator==(const ToolbarItem&) const = default;
  };

  struct LeaveInputs {
    bool running = false;
    bool previews = false;
    std::int64_t exports = 0;
    bool toLibrary = false;
  };
  struct LeaveConfirmation {
    std::string title;
    std::string message;
    std::string confirmTitle;  // "Save and Return to Library" / "Save and Open Recording"
  };

  // What the detail column shows.
  struct DetailPane {
    enum class Kind { clip, waiting, message };
    Kind kind = Kind::message;
    std::optional<DezuzaMoment> moment;  // clip
    std::string symbol;                  // message: "exclamationmark.triangle", "film" or "sparkles"
    std::string text;                    // message
  };

  DezuzaRootViewModel(std::shared_ptr<DezuzaModel> model, Seams seams, Preview preview = {});
  ~DezuzaRootViewModel();
  DezuzaRootViewModel(const DezuzaRootViewModel&) = delete;
  DezuzaRootViewModel& operator=(const DezuzaRootViewModel&) = delete;

  DezuzaModel& model() const { return *model_; }
  // Called after anything the window shows may have changed.
  std::function<void()> onChange;

  // Window state.
  Content content() const;
  Overlay overlay() const;
  bool contentDisabled() const { return model_->isLeavingSession.get(); }
  int minimumWidth() const;
  static constexpr int minimumHeight = 740;
  std::string windowTitle() const;
  std::string windowSubtitle() const;  // "Beta" with no session
  static std::string windowTitle(const DezuzaFlow* flow, const std::optional<std::string>& projectName);
  static std::string windowSubtitle(const DezuzaFlow& flow);

  // The leave confirmation.
  bool leaveDialogShown() const;
  LeaveInputs leaveInputs() const;
  static LeaveConfirmation leaveConfirmation(const LeaveInputs& inputs);
  void confirmLeave();  // the primary button
  void keepWorking();   // "Keep Working" or any other dismissal

  // The overlays' texts.
  static constexpr std::string_view leavingTitle = "Stopping and saving this recording…";
  static constexpr std::string_view leavingNote = "Your progress will stay in the Library.";
  std::string locatingTitle() const;
  static constexpr std::string_view locatingNote = "Every byte is compared, so a large recording takes a while.";
  void stopLocating();

  // Selection.
  const std::optional<Uuid>& selection() const { return selection_; }
  // Sets the selection on the user's behalf: refused (false) when the
  // pending clip edit still can't be saved, never for the clip under edit.
  bool setGuardedSelection(const std::optional<Uuid>& momentID);
  // Before another session: saves the pending edit (false: nothing changes),
  // then clears the window's per-session state and stops the player.
  bool resetDestinationsForNewFlow();
  bool sidebarVisible() const { return sidebarVisible_; }
  void setSidebarVisible(bool visible);

  // The idle content's actions.
  void startSession(std::vector<std::filesystem::path> urls);
  void openLibrarySession(const std::filesystem::path& packageURL, const std::string& name);
  // Recordings dropped anywhere on the window: without a session they start
  // one (as the idle content's choice does); over an open session they are
  // opened as recordings from outside are (the session is left first, asking
  // when work would be lost).
  void dropRecordings(std::vector<std::filesystem::path> urls);
  // The idle content was shown, or the application became active while it is.
  void idleShown();

  // Toolbar: no items without a session.
  std::vector<ToolbarItem> toolbarItems() const;
  void trigger(ToolbarAction action);
  bool detailsShown() const { return detailsShown_; }
  void setDetailsShown(bool shown);
  bool isExportingTimeline() const { return isExportingTimeline_; }
  const std::optional<TimelineExportAlert>& timelineExportAlert() const { return timelineExportAlert_; }
  const std::optional<DezuzaExportLedgerRecordError>& timelineLedgerFailure() const { return timelineLedgerFailure_; }
  // The timeline export: every outcome ends in the state above.
  Task<void> runTimelineExport();
  void dismissTimelineExportAlert();
  void retryTimelineExport();
  void dismissLedgerFailure();
  // The clip's remove action; none for no clip, while leaving, or when the
  // model does not let the clip go. The checks are made now.
  std::function<void()> removeAction(const std::optional<Uuid>& momentID) const;
  // The clip list's actions over the session model: its strips' Retry and
  // Re-read, and Locate while the session's recordings can be located. They
  // hold the model weakly; the remove provider and reveal are the list's host's.
  DezuzaMomentList::Actions momentListActions() const;

  // Sidebar and detail pane of the open session.
  bool showsProgressStripInSidebar() const;
  bool clipListEnabled() const { return !model_->hasUnsavedEdits(); }
  DetailPane detailPane() const;
  std::string sidebarPhrase() const;
  static std::string emptyWorkspaceMessage(const DezuzaFlow& flow, const std::string& sidebarPhrase);
  static constexpr std::string_view sidebarShownPhrase = "the sidebar";
  static constexpr std::string_view sidebarHiddenPhrase = "the sidebar (View › Show Sidebar)";
  void retry();

  // The model alerts: "Couldn't open the recording", "Couldn't leave this
  // recording" and the summary of a locate run ("Locate Recordings").
  void dismissOpenRefusal() { model_->openRefusal.set(std::nullopt); }
  void dismissNavigationError() { model_->navigationError.set(std::nullopt); }
  void dismissLocateSummary() { model_->locateSummary.set(std::nullopt); }

  // Focused values for the menu commands, with their change signals.
  // editorReadinessChanged: the active clip editor became ready or stopped
  // being so (the session model does not tell); works the values out again.
  Observable<bool> editorAvailable{false};
  void editorReadinessChanged() { changed(); }
  Observable<bool> removeClipAvailable{false};
  std::function<void()> removeClipAction() const { return removeAction(selection_); }

 private:
  void observeModel();
  void observeFlow();
  void flowIdentityChanged();
  void finishedChanged();
  void momentsChanged();
  void requestedSelectionChanged();
  void changed();
  bool finished() const;
  bool finishedWithoutClips() const;

  std::shared_ptr<DezuzaModel> model_;
  Seams seams_;
  Preview preview_;
  std::optional<Uuid> selection_;
  bool isExportingTimeline_ = false;
  std::optional<TimelineExportAlert> timelineExportAlert_;
  std::optional<DezuzaExportLedgerRecordError> timelineLedgerFailure_;
  bool detailsShown_ = false;
  bool sidebarVisible_ = true;
  std::shared_ptr<DezuzaFlow> shownFlow_;
  bool shownFinished_ = false;
  bool shownFinishedWithoutClips_ = false;
  std::vector<Uuid> shownMomentIDs_;
  std::vector<ObservationToken> modelTokens_;
  std::vector<ObservationToken> flowTokens_;
  Lifetime lifetime_;  // the timeline export shows its outcome only while the view-model lives
};

}  // namespace dedava::dezuza
