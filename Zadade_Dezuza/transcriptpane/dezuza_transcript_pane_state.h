// The state behind the transcript pane of one recording: its inputs from the
// clip detail view (plain values and callbacks), the lines and rows it loads
// off the UI thread, the search with its match cursor, the selected line with
// the two actions that start or end the clip there, the speaker menu and the
// rename dialog, and the scrolling: requests with generations, each settled
// again at 80, 160 and 240 ms, one settle 150 ms after the last resize of the
// list, and following the playing line. Times are on the UI executor's clock.
//
// Lifecycle: loading (sentencesReady false) → ready, or failed (ready with
// no lines and the error's text). A load starts when the pane appears and is
// cancelled when it disappears; a cancelled load leaves the pane loading until
// it appears again, a failed one is tried again when it appears again. Another clip of the same
// recording changes only the inputs (and clears the selection); another
// recording gets a new state. UI thread only; destroying the state stops
// every task it started.
#pragma once

#include "appmodel/observable.h"
#include "async/executor.h"
#include "async/job.h"
#include "transcriptpane/dezuza_transcript_pane_model.h"
#include "transcriptpane/dezuza_transcript_rows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava::dezuza {

// A request to bring a time into view; a higher generation asks again.
struct DezuzaTranscriptReveal {
  double time = 0;
  std::int64_t generation = 0;
  bool operator==(const DezuzaTranscriptReveal&) const = default;
};

class DezuzaTranscriptPaneState {
 public:
  // What the selection actions need of the clip editor.
  struct Anchoring {
    double sourceDuration = 0;                              // the recording's length
    std::function<void(double start, double end)> setTrim;  // one undoable trim change
    bool canEdit = false;                                   // the clip editor is ready
  };

  struct Inputs {
    SpeakerNames speakerNames;
    std::optional<DezuzaTranscriptSpeakerEditing> speakerEditing;  // none: speakers can't be edited
    DezuzaTranscriptInclusion inclusion;                           // the open clip's live trim
    Anchoring anchoring;
    double position = 0;  // the player's position
    bool isPlaying = false;
    std::function<void(double time)> seek;  // cues the player
    std::optional<DezuzaTranscriptReveal> reveal;
    std::vector<DezuzaTranscriptRegionMark> regionMarks;  // the open clip marked isSelected
    std::function<void(const Uuid& clipId)> onOpenRegion;
  };

  struct ScrollRequest {
    int index = 0;  // a line index
    std::int64_t generation = 0;
    bool operator==(const ScrollRequest&) const = default;
  };

  // What the list is asked to do: centre the entry of a line.
  struct ScrollCommand {
    int lineIndex = 0;
    bool isAnimated = false;  // following the playhead eases in and out over 0.2 s
    bool operator==(const ScrollCommand&) const = default;
  };

  // The speaker menu of one line.
  struct SpeakerMenu {
    DezuzaTranscriptSpeakerEditing::Voice voice;
    std::string renameTitle;  // "Rename Ana…"
    std::string mergeTitle;   // "Merge Ana Into"; offered only with targets
    std::vector<DezuzaTranscriptSpeakerEditing::Voice> mergeTargets;
    std::optional<std::string> separateTitle;  // "Separate This Voice from Ana", merged voices only
  };

  static constexpr std::chrono::milliseconds settleInterval{80};
  static constexpr int settleRepeatCount = 3;
  static constexpr std::chrono::milliseconds resizeWait{150};
  static constexpr double endCueLeadSeconds = 2.0;

  // The pane's texts.
  static constexpr std::string_view noTranscriptText = "No transcript for this recording.";
  static constexpr std::string_view noSpeechText = "No speech was found in this recording.";
  static constexpr std::string_view noMatchesText = "No matches";
  static constexpr std::string_view selectionHint = "Click a line, then set it as the start or end";
  static constexpr std::string_view selectionHintHelp =
      "Click a line to cue the preview, then choose whether your clip starts or ends there. Highlighted words are in "
      "your clip.";
  static constexpr std::string_view startHelp = "Make the selected line the beginning of your clip.";
  static constexpr std::string_view endHelp = "End your clip after the selected line's last word.";
  static constexpr std::string_view renameMessage =
      "Every line of this voice takes the name. Saved readings go out of date until you re-read.";

  // Makes the lines of a transcript, off the UI thread; may throw.
  using LineMaker = std::function<std::vector<TranscriptLine>(const std::shared_ptr<const Transcript>&)>;
  // The start of the text shown in place of the list when the lines could not be made.
  static constexpr std::string_view linesFailedText = "The transcript couldn't be shown";

  // `transcript` is absent when the recording has none. Loading runs its
  // work on `background` and everything else on `ui`. Without a line maker
  // the lines are the transcript's sentences.
  DezuzaTranscriptPaneState(std::optional<Transcript> transcript, Inputs inputs, MainExecutor& ui, Executor& background,
                            LineMaker makeLines = {});
  ~DezuzaTranscriptPaneState();
  DezuzaTranscriptPaneState(const DezuzaTranscriptPaneState&) = delete;
  DezuzaTranscriptPaneState& operator=(const DezuzaTranscriptPaneState&) = delete;

  // Raised after every change the pane shows.
  Observable<std::uint64_t> revision{0};

  // The list's scroller; commands made while none is set are dropped.
  void setScroller(std::function<void(const ScrollCommand&)> scroller) { scroller_ = std::move(scroller); }

  // ---- inputs and lifecycle --------------------------------------------------
  const Inputs& inputs() const { return inputs_; }
  const std::optional<Transcript>& transcript() const { return transcript_; }
  void setInputs(Inputs inputs);
  // The player's position and state alone (ten times a second while playing).
  void setPlayback(double position, bool isPlaying);
  // The pane is shown: loads the lines unless they are loaded or loading.
  void appear();
  // The pane went away: a running load is cancelled and its result dropped.
  void disappear();

  // ---- content ---------------------------------------------------------------
  bool sentencesReady() const { return sentencesReady_; }
  const std::vector<TranscriptLine>& sentences() const { return sentences_; }
  const std::vector<DezuzaTranscriptDisplayRow>& displayRows() const { return displayRows_; }
  // The message in place of an empty list; none while loading or with rows.
  // A load that failed ends the loading with its error's text here; the
  // next appearance loads again.
  std::optional<std::string> emptyMessage() const;
  // The derived maps of the current lines and inputs, through the cache.
  const DezuzaTranscriptDerivedMaps& maps();
  const DezuzaTranscriptDerivedMapsCache& mapsCache() const { return mapsCache_; }
  // The line that holds the playhead (start ≤ position < end), if any.
  std::optional<int> playheadSentenceIndex() const { return playheadLine_; }
  // "#3", or "Clip" when no region is the open clip.
  std::string openClipName() const;
  // The list's entries for the current rows, clip range and maps.
  std::vector<DezuzaTranscriptListEntry> listEntries();
  // The playhead, search and selection marks of a line piece.
  DezuzaTranscriptRowDecoration decoration(const DezuzaTranscriptRowPart& piece) const;

  // ---- search ----------------------------------------------------------------
  const std::string& query() const { return query_; }
  void setQuery(std::string query);
  bool isSearchActive() const;  // the trimmed query is not empty
  const std::vector<int>& matchIndices() const { return matchIndices_; }
  std::size_t matchCursor() const { return matchCursor_; }
  std::optional<int> currentMatch() const;
  // "2 of 3" or "No matches".
  std::string matchCounterText() const;
  // Moves the cursor by ±1 with wrap-around and scrolls to the new match.
  void step(int delta);
  const std::optional<ScrollRequest>& scrollTarget() const { return scrollTarget_; }

  // ---- selection and the two actions ----------------------------------------
  const std::optional<TranscriptLine>& selectedLine() const { return selectedLine_; }
  // A click on a piece: selects it narrowed to its words, cues the piece's start.
  void selectPart(const DezuzaTranscriptRowPart& part);
  std::optional<std::string> refusal() const;
  bool actionsDisabled() const;
  std::string startHelpText() const;
  std::string endHelpText() const;
  // "0:12 · text", its help text and its spoken label; none without a selection.
  std::optional<std::string> selectionText() const;
  std::optional<std::string> selectionHelpText() const;
  std::optional<std::string> selectionAccessibleLabel() const;
  void startClipHere();
  void endClipHere();

  // ---- speakers --------------------------------------------------------------
  std::optional<SpeakerMenu> speakerMenu(const std::string& speakerId) const;
  void beginRename(const DezuzaTranscriptSpeakerEditing::Voice& voice);
  void mergeVoice(const std::string& speakerId, const std::string& intoSpeakerId);
  void separateVoice(const std::string& speakerId);
  const std::optional<DezuzaTranscriptSpeakerEditing::Voice>& renaming() const { return renaming_; }
  const std::string& renameText() const { return renameText_; }
  void setRenameText(std::string text);
  std::string renameTitle() const;
  void confirmRename();
  void cancelRename();

  // ---- the list ----------------------------------------------------------------
  // The list was first shown: settles the current request.
  void listAppeared();
  // The visible size of the list; the last of a run of changes settles 150 ms later.
  void viewportResized(int width, int height);
  // Region headers: the open clip's seeks to its start, another opens that clip.
  void activateRegion(const DezuzaTranscriptRegionMark& mark);
  // Evidence rows cue the recording at their start.
  void seek(double time);

 private:
  struct Loaded;
  Task<void> load(std::shared_ptr<const Transcript> transcript);
  Task<void> settleRepeats(ScrollRequest request);
  Task<void> settleAfterResize();
  void finishLoading(Loaded loaded);
  void onSentencesReady();
  void setTrimAndCue(const DezuzaTranscriptAnchor::Range& range, double cue);
  void requestScroll(int lineIndex);
  void settle();
  std::optional<int> findPlayheadLine() const;
  void playbackMaybeMoved();
  void follow(std::optional<int> line);
  void scroll(int lineIndex, bool isAnimated);
  void changed();
  static std::optional<Uuid> openClipId(const Inputs& inputs);

  std::optional<Transcript> transcript_;
  Inputs inputs_;
  MainExecutor& ui_;
  Executor& background_;
  LineMaker makeLines_;
  std::stop_source lifetime_;

  std::vector<TranscriptLine> sentences_;
  std::vector<DezuzaTranscriptDisplayRow> displayRows_;
  DezuzaTranscriptDerivedMapsCache mapsCache_;
  bool sentencesReady_ = false;
  std::optional<std::string> loadFailure_;  // the last load's error, shown in place of the list
  Job<void> loading_;

  std::optional<TranscriptLine> selectedLine_;
  std::string query_;
  std::vector<int> matchIndices_;
  std::size_t matchCursor_ = 0;
  std::optional<ScrollRequest> scrollTarget_;
  std::optional<DezuzaTranscriptSpeakerEditing::Voice> renaming_;
  std::string renameText_;

  std::function<void(const ScrollCommand&)> scroller_;
  std::pair<int, int> viewportSize_{0, 0};
  Job<void> resizeWait_;
  // Kept up to date with every change of position or lines.
  std::optional<int> playheadLine_;
  bool followedIsPlaying_ = false;
};

}  // namespace dedava::dezuza
