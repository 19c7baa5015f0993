/*
 * Loads a transcript's lines in the background and holds what the pane shows of them: search
 * matches, the selected piece, the playing line, speaker edits and the scroll target. appear
 * starts the load, finishLoading stores the result, and onSentencesReady then applies a query or
 * reveal that came in while the lines were missing. Inputs come through setInputs and setPlayback,
 * and actions go back out through the callbacks in the inputs. Changes to what is shown advance
 * the revision, while scrolling goes separately to the scroller. Tasks that outlive a wait must
 * check their stop token before they touch a member, as the state may be gone by then.
 */
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include "async/task.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "transcript/missed_speech_audit.h"
#include "transcriptpane/transcript_search_query.h"

#include <algorithm>

namespace dedava::dezuza {

// What the background part of loading hands back.
struct DezuzaTranscriptPaneState::Loaded {
  std::vector<TranscriptLine> sentences;
  // Stays empty when the transcript has no coverage or no detected speech.
  std::vector<TranscriptCoverageRange> missedSpeech;
};

DezuzaTranscriptPaneState::DezuzaTranscriptPaneState(std::optional<Transcript> transcript, Inputs inputs,
                                                     MainExecutor& ui, Executor& background, LineMaker makeLines)
    : transcript_(std::move(transcript)),
      inputs_(std::move(inputs)),
      ui_(ui),
      background_(background),
      makeLines_(makeLines ? std::move(makeLines) : LineMaker([](const std::shared_ptr<const Transcript>& lines) {
        return DezuzaTranscriptAnchor::sentences(lines);
      })) {}

DezuzaTranscriptPaneState::~DezuzaTranscriptPaneState() {
  // Every task checks this token after each wait before it touches the state.
  lifetime_.request_stop();
}

// Called once the fields are updated, so a reader who reacts to the new revision finds the
// finished state.
void DezuzaTranscriptPaneState::changed() { revision.set(revision.get() + 1); }

// ---- inputs and lifecycle ------------------------------------------------------

std::optional<Uuid> DezuzaTranscriptPaneState::openClipId(const Inputs& inputs) {
  // The first selected mark counts as the open clip; with none selected there is no open clip,
  // which setInputs also treats as a value to compare.
  for (const auto& mark : inputs.regionMarks) {
    if (mark.isSelected) return mark.id;
  }
  return std::nullopt;
}

void DezuzaTranscriptPaneState::setInputs(Inputs inputs) {
  // Both comparisons need the old inputs, so they must come before the move below.
  const bool revealChanged = inputs.reveal != inputs_.reveal;
  const bool openClipChanged = openClipId(inputs) != openClipId(inputs_);
  inputs_ = std::move(inputs);
  if (openClipChanged) selectedLine_.reset();
  // A reveal that arrives before the lines are ready is not lost: it stays in inputs_, and
  // onSentencesReady scrolls to it. Passing an equal reveal again causes no second scroll.
  if (revealChanged && inputs_.reveal && sentencesReady_) {
    if (auto line = DezuzaTranscriptAnchor::sentenceIndex(inputs_.reveal->time, sentences_)) requestScroll(*line);
  }
  playbackMaybeMoved();
  changed();
}

// The short path for position updates: only the two playback values change, and a repeat of the
// same values leaves the revision alone.
void DezuzaTranscriptPaneState::setPlayback(double position, bool isPlaying) {
  if (position == inputs_.position && isPlaying == inputs_.isPlaying) return;
  inputs_.position = position;
  inputs_.isPlaying = isPlaying;
  playbackMaybeMoved();
  changed();
}

void DezuzaTranscriptPaneState::appear() {
  // A failed load also sets sentencesReady_, so both must be cleared here, or the next check would
  // return and the load would never be tried again.
  if (loadFailure_) {
    loadFailure_.reset();
    sentencesReady_ = false;
    changed();
  }
  if (sentencesReady_ || (loading_.isValid() && !loading_.isDone())) return;
  // Without a transcript there is nothing to load: the pane is ready at once with empty lists, and
  // emptyMessage gives the text for a missing transcript.
  if (!transcript_) {
    sentencesReady_ = true;
    onSentencesReady();
    changed();
    return;
  }
  // The background work gets a copy of its own.
  TaskContext context;
  context.stopToken = lifetime_.get_token();
  loading_ = spawn(ui_, load(std::make_shared<const Transcript>(*transcript_)), std::move(context));
}

void DezuzaTranscriptPaneState::disappear() {
  // The cancelled load runs out on its own and drops its result; the next
  // appearance starts a new one at once.
  loading_.cancel();
  // Dropping the handle lets the check in appear pass even while the cancelled load is still
  // running.
  loading_ = {};
}

Task<void> DezuzaTranscriptPaneState::load(std::shared_ptr<const Transcript> transcript) {
  // Taken before the long wait and kept in the coroutine, so that it can still be read when the
  // state itself is gone.
  const std::stop_token stop = (co_await currentContext()).stopToken;
  // Captures the shared transcript and a copy of the line maker, not this, because the work may
  // still be running after the state is destroyed.
  auto work = [transcript, makeLines = makeLines_](const TaskContext&) {
    Loaded loaded;
    loaded.sentences = makeLines(transcript);
    const auto& coverage = transcript->coverage();
    if (coverage && coverage->detectedSpeech) {
      const auto& detected = *coverage->detectedSpeech;
      loaded.missedSpeech = MissedSpeechAudit::compare(detected.ranges, transcript->segments(),
                                                       std::min(coverage->sourceDuration, detected.audioDuration))
                                .missedSpeechRanges;
    }
    return loaded;
  };
  std::optional<Loaded> loaded;
  try {
    loaded = co_await runInBackground(background_, std::move(work));
  } catch (const std::exception& error) {
    // Must come before the members are written: an error that arrives after a stop is dropped like
    // a late result.
    if (stop.stop_requested()) co_return;
    CoreLog::error(std::string("Transcript pane: the lines could not be made: ") + error.what());
    // The spinner ends with the error's text in place of the list.
    std::string text = std::string(linesFailedText) + ": " + error.what();
    // Keeps the two sentences apart without doubling the full stop: "disk full" and "disk full."
    // both end as "disk full." before the advice is added.
    if (!text.ends_with('.')) text.push_back('.');
    loadFailure_ = text + " Open the clip again to try again.";
    // Ready here means that loading has ended, not that there are lines; emptyMessage therefore
    // looks at the failure first.
    sentencesReady_ = true;
    changed();
    co_return;
  }
  // A pane that went away (or was destroyed) meanwhile takes nothing.
  if (stop.stop_requested()) co_return;
  finishLoading(std::move(*loaded));
}

void DezuzaTranscriptPaneState::finishLoading(Loaded loaded) {
  sentences_ = std::move(loaded.sentences);
  // Static so that the reference below can bind to it without a copy and stays valid after the
  // expression.
  static const std::vector<TranscriptUnreadRange> noRefusals;
  const auto& coverage = transcript_->coverage();
  const auto& refusals = coverage && coverage->unreadRanges ? *coverage->unreadRanges : noRefusals;
  // The rows are built before onSentencesReady runs, because that sends a scroll command at once.
  displayRows_ = DezuzaTranscriptDisplayRow::rows(sentences_, refusals, loaded.missedSpeech);
  sentencesReady_ = true;
  onSentencesReady();
  changed();
}

void DezuzaTranscriptPaneState::onSentencesReady() {
  // A query set during loading was matched against an empty list, so the matching is done again
  // here.
  matchIndices_ = DezuzaTranscriptAnchor::matches(sentences_, query_);
  matchCursor_ = 0;
  std::optional<int> line;
  // The first scroll goes to the first match, else to the reveal time, else to the start of the
  // clip; when no line is found for that time, nothing scrolls.
  if (!matchIndices_.empty()) {
    line = matchIndices_.front();
  } else {
    const double time = inputs_.reveal ? inputs_.reveal->time : inputs_.inclusion.start;
    line = DezuzaTranscriptAnchor::sentenceIndex(time, sentences_);
  }
  if (line) requestScroll(*line);
  playbackMaybeMoved();
}

// ---- content -------------------------------------------------------------------

std::optional<std::string> DezuzaTranscriptPaneState::emptyMessage() const {
  if (loadFailure_) return loadFailure_;
  // Tests the rows, not the lines: a transcript without lines can still have evidence rows to
  // show. While loading there is no message either.
  if (!sentencesReady_ || !displayRows_.empty()) return std::nullopt;
  return std::string(transcript_ ? noSpeechText : noTranscriptText);
}

const DezuzaTranscriptDerivedMaps& DezuzaTranscriptPaneState::maps() {
  // The cache tells line lists apart by their length alone. Here sentences_ is set only by
  // finishLoading, and appear starts no load once lines are ready; code that swapped in another
  // list of equal length would get the old maps.
  return mapsCache_.maps(sentences_, inputs_.regionMarks, inputs_.inclusion, inputs_.speakerNames);
}

std::optional<int> DezuzaTranscriptPaneState::findPlayheadLine() const {
  const double position = inputs_.position;
  const auto line = std::find_if(sentences_.begin(), sentences_.end(), [position](const TranscriptLine& candidate) {
    return candidate.start <= position && position < candidate.end;
  });
  if (line == sentences_.end()) return std::nullopt;
  return static_cast<int>(line - sentences_.begin());
}

std::string DezuzaTranscriptPaneState::openClipName() const {
  for (const auto& mark : inputs_.regionMarks) {
    if (mark.isSelected) return "#" + formatInteger(mark.rank);
  }
  return "Clip";
}

std::vector<DezuzaTranscriptListEntry> DezuzaTranscriptPaneState::listEntries() {
  return DezuzaTranscriptListEntry::entries(displayRows_, inputs_.inclusion, maps(), inputs_.speakerNames);
}

DezuzaTranscriptRowDecoration DezuzaTranscriptPaneState::decoration(const DezuzaTranscriptRowPart& piece) const {
  const int line = piece.sentence.index;
  DezuzaTranscriptRowDecoration marks;
  if (playheadSentenceIndex() == line) marks.playhead = inputs_.position;
  marks.isPlaying = inputs_.isPlaying;
  // The matches are in line order.
  if (std::binary_search(matchIndices_.begin(), matchIndices_.end(), line)) marks.matchQuery = query_;
  marks.isCurrentMatch = currentMatch() == line;
  // Only the clicked piece of a split line shows as selected.
  marks.isSelected = selectedLine_ && selectedLine_->index == line && piece.sentence.start < selectedLine_->end &&
                     selectedLine_->start < piece.sentence.end;
  return marks;
}

// ---- search --------------------------------------------------------------------

void DezuzaTranscriptPaneState::setQuery(std::string query) {
  if (query == query_) return;
  query_ = std::move(query);
  selectedLine_.reset();
  matchIndices_ = DezuzaTranscriptAnchor::matches(sentences_, query_);
  matchCursor_ = 0;
  if (!matchIndices_.empty()) requestScroll(matchIndices_.front());
  // Emptying the query during playback brings the playing line back.
  follow(playheadSentenceIndex());
  changed();
}

// A query that trims to nothing is no search, so following the playback goes on.
bool DezuzaTranscriptPaneState::isSearchActive() const { return !TranscriptSearchQuery::trimmed(query_).empty(); }

std::optional<int> DezuzaTranscriptPaneState::currentMatch() const {
  // Covers the empty list too, where the cursor is 0.
  if (matchCursor_ >= matchIndices_.size()) return std::nullopt;
  return matchIndices_[matchCursor_];
}

std::string DezuzaTranscriptPaneState::matchCounterText() const {
  if (matchIndices_.empty()) return std::string(noMatchesText);
  return formatInteger(static_cast<std::int64_t>(matchCursor_) + 1) + " of " +
         formatInteger(static_cast<std::int64_t>(matchIndices_.size()));
}

void DezuzaTranscriptPaneState::step(int delta) {
  const auto count = static_cast<std::int64_t>(matchIndices_.size());
  // Also keeps the remainder below from dividing by zero.
  if (count == 0) return;
  // Wraps at both ends. With 5 matches, a step of -1 from cursor 0 gives (-1 % 5 + 5) % 5 = 4, and
  // +1 from 4 gives 0. The signed type matters, as an unsigned cursor would not go below zero.
  matchCursor_ = static_cast<std::size_t>(((static_cast<std::int64_t>(matchCursor_) + delta) % count + count) % count);
  requestScroll(matchIndices_[matchCursor_]);
  changed();
}

// ---- selection and the two actions ----------------------------------------------

void DezuzaTranscriptPaneState::selectPart(const DezuzaTranscriptRowPart& part) {
  const TranscriptLine& piece = part.sentence;
  if (piece.words.empty()) {
    selectedLine_ = piece;
  } else {
    // Narrows the selection to the span from the first word's start to the last word's end, which
    // the trim actions then anchor to; a piece without words is kept as it is.
    selectedLine_ = piece.slice(piece.words.front().start, piece.words.back().end, 0, piece.words.size());
  }
  changed();
  seek(piece.start);
}

std::optional<std::string> DezuzaTranscriptPaneState::refusal() const {
  if (!selectedLine_) return std::nullopt;
  return selectedLine_->cutAnchorRefusal(inputs_.anchoring.sourceDuration);
}

bool DezuzaTranscriptPaneState::actionsDisabled() const {
  // Needs a selected line, no reason against anchoring to it, and permission to edit.
  return !selectedLine_ || refusal().has_value() || !inputs_.anchoring.canEdit;
}

std::string DezuzaTranscriptPaneState::startHelpText() const { return refusal().value_or(std::string(startHelp)); }
std::string DezuzaTranscriptPaneState::endHelpText() const { return refusal().value_or(std::string(endHelp)); }

std::optional<std::string> DezuzaTranscriptPaneState::selectionText() const {
  if (!selectedLine_) return std::nullopt;
  return DezuzaTranscriptRowTexts::timeColumn(selectedLine_->start) + " \u00B7 " + selectedLine_->text;
}

std::optional<std::string> DezuzaTranscriptPaneState::selectionHelpText() const {
  if (!selectedLine_) return std::nullopt;
  return "Selected line: " + selectedLine_->text;
}

std::optional<std::string> DezuzaTranscriptPaneState::selectionAccessibleLabel() const {
  if (!selectedLine_) return std::nullopt;
  return "Selected at " + DezuzaTranscriptRowTexts::timeColumn(selectedLine_->start) + ": " + selectedLine_->text;
}

// Keeps the clip's current end and moves its start to the selection; when no range results,
// neither trim nor playback position changes.
void DezuzaTranscriptPaneState::startClipHere() {
  if (!selectedLine_) return;
  const auto range =
      DezuzaTranscriptAnchor::anchoredIn(*selectedLine_, inputs_.inclusion.end, inputs_.anchoring.sourceDuration);
  if (range) setTrimAndCue(*range, range->start);
}

// Keeps the current start. A new range of 10–30 cues at 28, while 10–11 cues at 10, since 9 would
// lie before the clip.
void DezuzaTranscriptPaneState::endClipHere() {
  if (!selectedLine_) return;
  const auto range =
      DezuzaTranscriptAnchor::anchoredOut(*selectedLine_, inputs_.inclusion.start, inputs_.anchoring.sourceDuration);
  // Cue two seconds before the new end, never before the new start.
  if (range) setTrimAndCue(*range, std::max(range->end - endCueLeadSeconds, range->start));
}

void DezuzaTranscriptPaneState::setTrimAndCue(const DezuzaTranscriptAnchor::Range& range, double cue) {
  // The trim goes first, so the seek is sent when the caller already has the range the cue belongs
  // to.
  if (inputs_.anchoring.setTrim) inputs_.anchoring.setTrim(range.start, range.end);
  seek(cue);
}

// ---- speakers ------------------------------------------------------------------

std::optional<DezuzaTranscriptPaneState::SpeakerMenu> DezuzaTranscriptPaneState::speakerMenu(
    const std::string& speakerId) const {
  if (!inputs_.speakerEditing) return std::nullopt;
  const auto& voices = inputs_.speakerEditing->voices;
  const auto voice = std::find_if(voices.begin(), voices.end(), [&](const auto& v) { return v.id == speakerId; });
  if (voice == voices.end()) return std::nullopt;
  SpeakerMenu menu;
  menu.voice = *voice;
  menu.renameTitle = "Rename " + voice->name + "\u2026";
  menu.mergeTitle = "Merge " + voice->name + " Into";
  menu.mergeTargets = DezuzaTranscriptPaneModel::mergeTargets(voice->name, voices);
  // Only a merged voice gets this title; for others it stays unset.
  if (voice->isMerged) menu.separateTitle = "Separate This Voice from " + voice->name;
  return menu;
}

void DezuzaTranscriptPaneState::beginRename(const DezuzaTranscriptSpeakerEditing::Voice& voice) {
  renameText_ = voice.name;
  // Holds a copy of the voice, so the rename keeps its identifier even if new inputs replace the
  // voice list meanwhile.
  renaming_ = voice;
  changed();
}

void DezuzaTranscriptPaneState::mergeVoice(const std::string& speakerId, const std::string& intoSpeakerId) {
  if (inputs_.speakerEditing && inputs_.speakerEditing->merge) inputs_.speakerEditing->merge(speakerId, intoSpeakerId);
}

void DezuzaTranscriptPaneState::separateVoice(const std::string& speakerId) {
  if (inputs_.speakerEditing && inputs_.speakerEditing->separate) inputs_.speakerEditing->separate(speakerId);
}

void DezuzaTranscriptPaneState::setRenameText(std::string text) {
  if (text == renameText_) return;
  renameText_ = std::move(text);
  changed();
}

std::string DezuzaTranscriptPaneState::renameTitle() const {
  return "Rename " + (renaming_ ? renaming_->name : std::string("Speaker"));
}

void DezuzaTranscriptPaneState::confirmRename() {
  // The name goes as typed: the caller's action decides what to do with it.
  if (renaming_ && inputs_.speakerEditing && inputs_.speakerEditing->rename) {
    inputs_.speakerEditing->rename(renaming_->id, renameText_);
  }
  // Runs after the callback, which still needs the identifier in renaming_, and ends the renaming
  // even when no callback is set.
  cancelRename();
}

void DezuzaTranscriptPaneState::cancelRename() {
  if (!renaming_) return;
  renaming_.reset();
  changed();
}

// ---- the list and its scrolling --------------------------------------------------

void DezuzaTranscriptPaneState::listAppeared() { settle(); }

void DezuzaTranscriptPaneState::viewportResized(int width, int height) {
  // The handle test lets the first call through even if its size equals the initial value of
  // viewportSize_.
  if (std::pair(width, height) == viewportSize_ && resizeWait_.isValid()) return;
  viewportSize_ = {width, height};
  resizeWait_.cancel();
  TaskContext context;
  context.stopToken = lifetime_.get_token();
  resizeWait_ = spawn(ui_, settleAfterResize(), std::move(context));
}

Task<void> DezuzaTranscriptPaneState::settleAfterResize() {
  const std::stop_token stop = (co_await currentContext()).stopToken;
  // A further resize cancels this wait; only the last size settles. The
  // wait may have run out just before the state went: its resumption then
  // still comes, and finds the stop.
  const bool waited = co_await sleepFor(resizeWait);
  // The stop is tested before settle, which reads members.
  if (waited && !stop.stop_requested()) settle();
}

void DezuzaTranscriptPaneState::activateRegion(const DezuzaTranscriptRegionMark& mark) {
  if (mark.isSelected) {
    seek(mark.start);
  } else if (inputs_.onOpenRegion) {
    inputs_.onOpenRegion(mark.id);
  }
}

void DezuzaTranscriptPaneState::seek(double time) {
  // Leaves inputs_.position alone; a new position shows only once it comes back through the
  // inputs.
  if (inputs_.seek) inputs_.seek(time);
}

void DezuzaTranscriptPaneState::requestScroll(int lineIndex) {
  // The generation rises even when the same line is asked for again, so the repeats of the earlier
  // request end and only the new ones go on.
  scrollTarget_ = ScrollRequest{lineIndex, scrollTarget_ ? scrollTarget_->generation + 1 : 1};
  settle();
}

// Scrolls at once and then starts the repeats. The target is kept afterwards, so a list that
// appears later or changes size is sent back to it.
void DezuzaTranscriptPaneState::settle() {
  if (!scrollTarget_) return;
  scroll(scrollTarget_->index, false);
  TaskContext context;
  context.stopToken = lifetime_.get_token();
  spawn(ui_, settleRepeats(*scrollTarget_), std::move(context));
}

// Takes the request by value: the copy keeps the old generation to compare with after each wait,
// when scrollTarget_ may already hold a newer one.
Task<void> DezuzaTranscriptPaneState::settleRepeats(ScrollRequest request) {
  const std::stop_token stop = (co_await currentContext()).stopToken;
  for (int repeat = 0; repeat < settleRepeatCount; ++repeat) {
    co_await sleepFor(settleInterval);
    if (stop.stop_requested()) co_return;
    // A newer request took over: its own repeats carry on.
    if (!scrollTarget_ || scrollTarget_->generation != request.generation) co_return;
    scroll(request.index, false);
  }
}

void DezuzaTranscriptPaneState::playbackMaybeMoved() {
  const std::optional<int> line = findPlayheadLine();
  // Position updates within one line send no scroll. Starting playback on the same line does pass,
  // so the list comes to the playing line even if that line has not changed.
  if (line == playheadLine_ && inputs_.isPlaying == followedIsPlaying_) return;
  playheadLine_ = line;
  followedIsPlaying_ = inputs_.isPlaying;
  follow(line);
}

void DezuzaTranscriptPaneState::follow(std::optional<int> line) {
  // While a search is active the list stays where the search put it.
  if (!inputs_.isPlaying || isSearchActive() || !line) return;
  scroll(*line, true);
}

void DezuzaTranscriptPaneState::scroll(int lineIndex, bool isAnimated) {
  // Without a scroller the command is dropped; a requested target can be sent again by settle, but
  // a follow command is not kept.
  if (scroller_) scroller_(ScrollCommand{lineIndex, isAnimated});
}

}  // namespace dedava::dezuza
