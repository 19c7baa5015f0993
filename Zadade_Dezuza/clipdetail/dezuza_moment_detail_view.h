// The clip view's state and behaviour, without widgets: the screen on which
// the user works on one clip of the open session. The window makes one for
// the recording of the selected clip and hands it every later clip of that
// recording (show()); a clip of another recording gets a fresh view.
//
// It keeps only presentation state, each concern in a model of its own with
// its own observable (dezuza_detail_concerns.h): the trim mirror, the
// transport, the player surface and its framing, and the export sheets with
// the edit store's status. The view keeps what it loads (the clip, its
// recording and editor, and the delivered transcript, each observed too) and
// the glue between the concerns, so a widget redraws only for the concerns it
// shows. Every change of the clip goes through the clip's editor, which the
// view's load task makes (or takes over from the session when its last save
// failed) and hands to the session model. Its tasks (the editor load keyed by
// the clip, the delivered transcript keyed by the recording's audio choice,
// the presence check keyed by the recording's file) restart when their key
// changes and are cancelled with the view. Its change handlers run when a
// value they follow changes, never on the first value. Main thread only.
//
// Its definitions are kept by concern, in dezuza_moment_detail_*.cpp:
// view (life cycle, observation, derived values), loading (the editor,
// transcript and presence tasks), and the glue of the transport (playing,
// seeking, editor keys, Play All), the trim (timeline drags, typed bounds,
// precise timing), the picture (its overlay and the live framing) and the
// export (the header, the export entry points and the edit store's status).
#pragma once

#include "appmodel/observable.h"
#include "async/job.h"
#include "async/lifetime.h"
#include "async/task.h"
#include "clipdetail/dezuza_detail_concerns.h"
#include "clipdetail/dezuza_detail_media.h"
#include "clipdetail/dezuza_edit_store_status.h"
#include "clipdetail/dezuza_editor_column_allocation.h"
#include "clipdetail/dezuza_moment_editor_session.h"
#include "clipdetail/dezuza_transport_state.h"
#include "clipeditor/dezuza_moment_editor.h"
#include "clipeditor/dezuza_moment_inspector_trim_model.h"
#include "clipeditor/dezuza_trim_timeline_model.h"
#include "exportscreens/dezuza_export_preview_cache.h"
#include "framing/dezuza_live_framing.h"
#include "runtime/settings_store.h"
#include "session/model.h"
#include "shell/dezuza_editor_command_bus.h"
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaFramingControls;
class DezuzaLiveCaptions;
class DezuzaLiveShotAnalysis;
class DezuzaPreviewController;
class DezuzaPreviewMediaStore;
class DezuzaReframeAnalysisCache;
class DezuzaUndoManager;

class DezuzaMomentDetailView : public std::enable_shared_from_this<DezuzaMomentDetailView> {
 public:
  // The settings the view and the children it builds keep.
  static constexpr std::string_view framingViewKey = "dezuza.detail.framingView";
  static constexpr std::string_view playAllKey = DezuzaDetailTransport::playAllKey;
  static constexpr std::string_view playerHeightKey = DezuzaDetailSurface::playerHeightKey;
  static constexpr std::string_view fullRecordingKey = "dezuza.timeline.fullRecording";
  static constexpr std::string_view inspectorSectionKey = "dezuza.inspector.section";
  static constexpr std::string_view missingTranscriptLine = "Dezuza: no delivered transcript for ";
  // How often the recording's presence is checked while it is shown.
  static constexpr std::chrono::seconds presenceCheckInterval{2};

  struct Inputs {
    std::shared_ptr<DezuzaModel> model;
    std::shared_ptr<DezuzaFlow> flow;
    DezuzaMoment moment;
    // The detail pane's player (shared with the window) and the session's
    // preview copies; both outlive the view.
    DezuzaPreviewController* preview = nullptr;
    DezuzaPreviewMediaStore* previewMedia = nullptr;
    // Selects another clip in the clip list.
    std::function<void(const Uuid&)> selectMoment;
    // The window's undo manager, held weakly by the editor.
    std::weak_ptr<DezuzaUndoManager> undoManager;
    // Where the player height is kept; none: it is kept only in memory.
    SettingsStore* settings = nullptr;
    // The menus' editor commands; none: the application's one bus.
    DezuzaEditorCommandBus* commandBus = nullptr;
    // The session's picture analyses; none: the view keeps its own.
    std::shared_ptr<DezuzaReframeAnalysisCache> reframeAnalyses;
  };

  // The recording's delivered transcript: loading, or done (none when there
  // is no record or it could not be loaded).
  struct TranscriptLoad {
    bool isDone = false;
    std::shared_ptr<const Transcript> transcript;
    static TranscriptLoad loading() { return {}; }
    static TranscriptLoad done(std::shared_ptr<const Transcript> transcript) { return {true, std::move(transcript)}; }
    bool operator==(const TranscriptLoad& other) const;
  };

  // The transcript task's key: the recording and its production-audio choice.
  struct TranscriptKey {
    Uuid sourceID;
    std::optional<SourceAsset::AutomaticAudioSelectionState> state;
    std::optional<Uuid> recorderID;
    std::optional<double> offset;
    std::optional<double> driftRate;
    bool operator==(const TranscriptKey&) const = default;
  };

  // One frozen edit for the export sheet or the export preview sheet.
  using ExportConfirmation = DezuzaDetailExport::Confirmation;

  // Makes the view and runs its appearance: the sheet flag is cleared and
  // the tasks start.
  static std::shared_ptr<DezuzaMomentDetailView> make(Inputs inputs);
  // Runs the disappearance if it has not run.
  ~DezuzaMomentDetailView();
  DezuzaMomentDetailView(const DezuzaMomentDetailView&) = delete;
  DezuzaMomentDetailView& operator=(const DezuzaMomentDetailView&) = delete;

  // Another clip of the same recording, or the same clip with changed fields.
  void show(const DezuzaMoment& moment);
  // The view leaves the screen: the sheet flag is cleared, the editor let go
  // of the window, the export preview dropped and the player stopped.
  void disappear();
  // The program quits: the export preview is dropped.
  void applicationWillTerminate();

  // The concerns. Each tells its observers after a change; the view's own
  // observers (first of all) restart the live framing's tasks whose inputs
  // changed.
  DezuzaDetailTrim& trim() const { return *trim_; }
  DezuzaDetailTransport& transport() const { return *transport_; }
  DezuzaDetailSurface& surface() const { return *surface_; }
  DezuzaDetailExport& exports() const { return *exports_; }
  // What the view loaded: the clip, its recording and session (the clip list,
  // the recordings' states, the player's error), and its editor.
  DezuzaDetailConcern& loaded() const { return *loaded_; }
  // The delivered transcript and where it is revealed.
  DezuzaDetailConcern& transcript() const { return *transcript_; }
  // Called when the editor's revision changes (an edit), and when the load
  // task removes or attaches an editor; not for the value at appearance.
  std::function<void()> onEditorRevisionChanged;

  // Inputs.
  DezuzaModel& model() const { return *inputs_.model; }
  const std::shared_ptr<DezuzaModel>& sharedModel() const { return inputs_.model; }
  const std::shared_ptr<DezuzaFlow>& flow() const { return inputs_.flow; }
  const DezuzaMoment& moment() const { return inputs_.moment; }
  DezuzaPreviewController& preview() const { return *inputs_.preview; }
  DezuzaPreviewMediaStore& previewMedia() const { return *inputs_.previewMedia; }
  const std::function<void(const Uuid&)>& selectMoment() const { return inputs_.selectMoment; }

  // Derived values.
  const Project* project() const;
  const SourceAsset* sourceAsset() const;
  DezuzaDetailMedia media() const;
  TranscriptKey transcriptKey() const;
  bool editorIsReady() const;
  std::optional<std::filesystem::path> sourcePlaybackURL() const { return media().sourcePlaybackURL(); }
  bool canPlay() const;
  bool compactAudioPreview() const;
  std::optional<std::string> audioChoiceIdentity() const { return media().audioChoiceIdentity(); }
  // The production audio for the player; throws ProductionAudioSourceError.
  std::optional<ProductionAudioSource> productionAudio() const { return media().productionAudio(); }
  // The same as a result, putting a failure's text into the transport feedback.
  struct ProductionAudioResult {
    std::optional<ProductionAudioSource> source;  // none: the recording's own sound
    std::optional<std::string> failure;
    bool succeeded() const { return !failure; }
  };
  ProductionAudioResult resolveProductionAudio();

  // What the player box lays over the picture.
  struct PlayerStatus {
    enum class Kind { none, preparing, unavailable };
    Kind kind = Kind::none;
    std::string message;             // preparing: the first line; unavailable: the reason
    bool showsProgress = false;      // preparing: a bar (with fraction) or a spinner
    std::optional<double> fraction;  // the bar's fraction; none: a spinner
    bool showsTrimHint = false;      // "You can trim this clip with the transcript in the meantime."
    bool offersTryAgain = false;
    std::optional<std::string> locateHelp;  // "Locate…" is offered, with this help text
    bool operator==(const PlayerStatus&) const = default;
  };
  static constexpr std::string_view checkingText = "Checking whether this recording can play…";
  static constexpr std::string_view trimMeanwhileText = "You can trim this clip with the transcript in the meantime.";
  static constexpr std::string_view playerHelpText = "Click to play/pause (Space works too).";
  // A player error first, then the preview state of the subject.
  PlayerStatus playerStatus() const;
  // No error and no preview state, or one that plays.
  bool previewOverlayIsClear() const;
  // The play glyph: playable, paused, not the audio card, nothing over the picture.
  bool showsPlayGlyph() const;
  // "Try Again": prepares the subject again after checking it is in place.
  void retryPreview();
  // "Locate…": the session's missing recordings.
  void locateMissingRecordings();

  // The transport. What the main button does and the clock, from the
  // player's state and the trim.
  DezuzaTransport::Clip transportClip() const;
  DezuzaTransport::Playhead transportPlayhead() const;
  DezuzaTransportState transportState() const;
  std::string clipClock() const;
  // The lines under the trim card: the last transport refusal, and whether
  // the clip is too short (or outside the recording) to export.
  struct TransportNotes {
    std::optional<std::string> feedback;
    bool exportBlocked = false;
    bool shown() const { return feedback || exportBlocked; }
  };
  TransportNotes transportNotes() const;
  // The player holds the clip's own file and has no error, so its playhead
  // can set a boundary.
  bool playheadIsLive() const;
  // The main button, a click on the player and Space: pause, or play on from
  // the playhead (inside the clip, or on in the recording), or play the clip.
  void toggleClipPlayback();
  // "From Start": plays the clip from its start, taking over what plays.
  void restartClipFromIn();
  // The header: "1:05 long · 1:00–2:05", with the recording's name when the
  // session has more than one recording.
  std::string headerSubtitle() const;
  // Why the clip cannot be exported now (too short, no package, edits not
  // loaded or not saved), first reason first; none: it can.
  std::optional<std::string> exportDisabledReason() const;
  // The line or failure box about the clip's edits, and its button:
  // "Retry" loads again, "Use Original Cut" puts the clip's bounds back,
  // both then take the loaded trim over; "Retry Save" saves again.
  DezuzaEditStoreStatus editStoreStatus() const;
  void runEditStoreAction();
  // "Preview Export" and "Export Clip…": freeze the saved edit and open the
  // sheet for it (nothing without an editor or a saved edit).
  void previewExport();
  void exportClip();
  // A speed from the menu; a refusal becomes the transport feedback.
  void choosePlaybackRate(double rate);
  // Plays a range of a file after resolving the production audio; a failure
  // or a refused speed becomes the transport feedback.
  Task<void> playPreviewRange(std::filesystem::path url, double start, double end);
  // Cues the player at a time: the scope follows whether it lies in the clip.
  Task<void> seekPreview(double seconds);

  // What the view loaded.
  const std::shared_ptr<DezuzaMomentEditor>& editor() const { return editor_; }
  const TranscriptLoad& transcriptLoad() const { return transcriptLoad_; }
  const std::optional<DezuzaTranscriptReveal>& transcriptReveal() const { return transcriptReveal_; }

  // Operations other parts of the screen use.
  // Takes the editor's trim over when it is loaded (after a status action).
  void applyLoadedEditorTrim(const std::shared_ptr<DezuzaMomentEditor>& editor);
  // The trim timeline's drag of a boundary: its start, each step (the trim
  // mirror follows the saved edit) and its end.
  void beginTimelineTrim(DezuzaMomentEditor::TrimBoundary boundary);
  void updateTimelineTrim(DezuzaMomentEditor::TrimBoundary boundary, double seconds);
  void endTrim(DezuzaMomentEditor::TrimBoundary boundary);
  // A typed start or end (and nudges, the I and O keys), clamped into the
  // recording and at least 0.1 s from the other bound; the player is paused,
  // the scope returns to the clip and the playhead is kept inside it.
  void setTrimStart(double seconds);
  void setTrimEnd(double seconds);
  // A whole range (from the transcript, or the clip's original cut when
  // reset), used as given; the editor registers its one undo step.
  void setTrim(double startSeconds, double endSeconds, bool reset);
  // "Restore original": the clip's own range, a re-centred timeline and the
  // player at its start.
  void restoreOriginalTrim();
  // "Precise Timing…": pauses the player and opens or closes the popover;
  // what the popover shows.
  void togglePreciseTiming();
  DezuzaMomentInspectorTrimModel::Inputs preciseTimingInputs() const;
  // Why the clip's edges cannot be moved now (no edit store, edits loading,
  // unreadable or unusable, another clip's edits unsaved); none while the
  // editor is ready. The transport and seeking do not depend on it.
  std::optional<std::string> trimDisabledReason() const;
  // The other clips of the recording, as the timeline marks them.
  std::vector<DezuzaTimelineClipMark> timelineClipMarks() const;
  // Brings the time into the transcript's view and cues the player there.
  void revealAndSeek(double seconds);
  // Stores a new reveal at the time, one generation above the last, and
  // tells the transcript's observers.
  void reveal(double seconds);
  // Cues the player at a time for a file, resolving the production audio
  // first; a failure clears the player and becomes its last error.
  Task<void> cuePlayer(std::filesystem::path url, double seconds);

  // Play All. At a forward stop of the player in the clip scope (with Play
  // All on, the edits saved and no export sheet or Export All open), asks
  // for the next clip of the list and selects it.
  void playNextClipIfPlayingAll();
  // Takes a pending hand-over for this clip: the file to play the clip's
  // range from, once it can play and its edit is loaded; none otherwise.
  std::optional<std::filesystem::path> playAllStartURL();
  // Carries out an editor key action, from a key or a menu command: none
  // while leaving the session or with an export sheet open; each clears the
  // transport feedback and a pending Play All hand-over first.
  void handleEditorKeyAction(const DezuzaEditorKeyAction& action);

  // Makes the clip's recording, and its paired recorder, playable.
  void preparePreviewMedia();
  // The presence check of the shown recording: every presenceCheckInterval
  // until cancelled; a cancel during the wait still lets one last check run.
  // Checks until cancelled, and once more after; never once the store has gone.
  static Task<void> presenceLoop(Lifetime::Watch store, std::function<Task<void>()> check);

  // The running tasks, for tests.
  const std::optional<Job<void>>& loadTask() const { return loadTask_; }
  const std::optional<Job<void>>& transcriptTask() const { return transcriptTask_; }
  const std::optional<Job<void>>& presenceTask() const { return presenceTask_; }

 private:
  explicit DezuzaMomentDetailView(Inputs inputs);
  void appear();
  // Makes the live shot analysis, captions and framing controls and starts them.
  void startLiveFraming();
  void observe();
  // The view's own observers of the concerns: the live framing follows them.
  void observeConcerns();
  void observeEditor();
  // Tells onEditorRevisionChanged when the editor's revision, or none
  // without an editor, differs from the last one told.
  void editorRevisionChanged();
  // Compares the followed values with their last value and runs the handlers of those that changed.
  void followChanges();
  // Restarts the live framing's tasks whose inputs changed.
  void updateLiveFraming();
  void startLoadTask();
  void startTranscriptTask();
  void startPresenceTask();
  // Another clip, or a changed one: every concern redraws.
  void changedAll();
  std::array<DezuzaDetailConcern*, 6> concerns() const;
  void audioChoiceChanged();
  void playbackFileChanged(const std::optional<std::filesystem::path>& now);
  void adoptEditorCallbacks(const std::shared_ptr<DezuzaMomentEditor>& editor);
  void setTypedBound(DezuzaMomentEditor::TrimBoundary boundary, double seconds);
  void setBoundaryFromPlayhead(bool start);
  void stepFrame(int frames);
  void shuttle(bool forward);
  // Keeps the playhead inside the clip after a typed bound moved past it.
  void cueInsideAfterTypedBound();
  bool restorationApplies(const std::shared_ptr<DezuzaMomentEditor>& editor) const;
  void trimRestored(const std::weak_ptr<DezuzaMomentEditor>& weakEditor, DezuzaMomentEditor::TrimBoundary boundary,
                    const DezuzaMomentEdit& edit);
  // Starts work on the main executor that is not tied to the view's tasks;
  // the view is kept until the work ends.
  void detach(std::function<Task<void>(std::shared_ptr<DezuzaMomentDetailView>)> work);

  static Task<void> loadEditor(std::weak_ptr<DezuzaMomentDetailView> weak, DezuzaMoment moment);
  static Task<void> loadTranscript(std::weak_ptr<DezuzaMomentDetailView> weak, TranscriptKey key);

  Inputs inputs_;
  bool appeared_ = false;
  bool disappeared_ = false;

  std::unique_ptr<DezuzaDetailConcern> loaded_ = std::make_unique<DezuzaDetailConcern>();
  std::unique_ptr<DezuzaDetailConcern> transcript_ = std::make_unique<DezuzaDetailConcern>();
  std::unique_ptr<DezuzaDetailTrim> trim_ = std::make_unique<DezuzaDetailTrim>();
  std::unique_ptr<DezuzaDetailTransport> transport_;
  std::unique_ptr<DezuzaDetailExport> exports_;
  std::shared_ptr<DezuzaMomentEditor> editor_;
  TranscriptLoad transcriptLoad_;
  std::optional<DezuzaTranscriptReveal> transcriptReveal_;
  std::unique_ptr<DezuzaDetailSurface> surface_;

  // The last value of each followed value.
  struct Followed {
    std::optional<SourceAsset> sourceAsset;
    std::optional<std::string> audioChoiceIdentity;
    std::optional<std::filesystem::path> sourcePlaybackURL;
    TranscriptKey transcriptKey;
    std::optional<std::filesystem::path> recordingURL;
  };
  Followed followed_;

  std::optional<Job<void>> loadTask_;
  std::optional<Job<void>> transcriptTask_;
  std::optional<Job<void>> presenceTask_;
  std::vector<ObservationToken> tokens_;
  std::vector<ObservationToken> concernTokens_;
  std::vector<ObservationToken> editorTokens_;
  // The editor's revision as last told to onEditorRevisionChanged; none
  // without an editor.
  std::optional<std::uint64_t> followedRevision_;
};

}  // namespace dedava::dezuza
