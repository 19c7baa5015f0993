/*
 * Holds a clip's word corrections in two groups, those matched to a transcript word and those that
 * are not, and changes them through one open word at a time. `seed` sorts the stored list into the
 * groups, `openChip` picks a word and fills the draft, and `apply`, `dropWord` and `resetWord`
 * work on that word. A publish hands over both groups merged, so an edit to one word carries the
 * others along. The constructor fills only the rows; corrections stay empty until `seed` or
 * `setRange` runs.
 */
#include "framing/dezuza_caption_word_editor_model.h"

#include "foundation/unicode_text.h"
#include "look/time_formatting.h"

#include <algorithm>
#include <set>

namespace dedava::dezuza {

// The rows are built from the member transcript_, because the parameter has been moved from by
// then. This relies on transcript_ being declared before rows_.
DezuzaCaptionWordEditorModel::DezuzaCaptionWordEditorModel(Transcript transcript, double rangeStart, double rangeEnd,
                                                           bool burnsCaptions, Publish publish)
    : transcript_(std::move(transcript)),
      rangeStart_(rangeStart),
      rangeEnd_(rangeEnd),
      burnsCaptions_(burnsCaptions),
      publish_(std::move(publish)),
      rows_(rows(transcript_, rangeStart, rangeEnd)) {}

std::vector<DezuzaCaptionWordEditorModel::SegmentRow> DezuzaCaptionWordEditorModel::rows(const Transcript& transcript,
                                                                                         double rangeStart,
                                                                                         double rangeEnd) {
  std::vector<SegmentRow> result;
  for (const DezuzaCaptionEditor::ClipWords& words : DezuzaCaptionEditor::clipWords(transcript, rangeStart, rangeEnd)) {
    // `words.segment` is a position in segments(), not a segment id. The row holds its own copy of
    // the segment.
    result.push_back({transcript.segments()[words.segment], words.wordIndices});
  }
  return result;
}

const TranscriptSegment* DezuzaCaptionWordEditorModel::segmentOf(std::int64_t segmentID) const {
  for (const TranscriptSegment& segment : transcript_.segments()) {
    if (segment.id == segmentID) return &segment;
  }
  return nullptr;
}

void DezuzaCaptionWordEditorModel::seed(const std::vector<DezuzaCaptionWordEdit>& stored) {
  std::map<WordKey, DezuzaCaptionWordEdit> edits;
  std::vector<DezuzaCaptionWordEdit> unmatched;
  for (const DezuzaCaptionWordEdit& edit : stored) {
    const TranscriptSegment* segment = segmentOf(edit.segmentID);
    // An unknown segment, or one without words, counts as zero words, so the range test below
    // rejects the edit before the segment is dereferenced.
    const std::size_t count = segment && segment->words ? segment->words->size() : 0;
    if (edit.wordIndex < 0 || static_cast<std::size_t>(edit.wordIndex) >= count) {
      unmatched.push_back(edit);
    } else if (unicode_text::canonicallyEquivalent((*segment->words)[static_cast<std::size_t>(edit.wordIndex)].text,
                                                   edit.originalText)) {
      // Canonical equivalence lets é as one code point match e plus a combining accent. When two
      // stored edits match the same word, the earlier one is replaced and does not move to the
      // unmatched list.
      edits.insert_or_assign(WordKey{edit.segmentID, edit.wordIndex}, edit);
    } else {
      unmatched.push_back(edit);
    }
  }
  // Assigned only after the loop, so `stored` stays intact while it is read, even if it refers to
  // this model's own unmatched().
  edits_ = std::move(edits);
  unmatched_ = std::move(unmatched);
}

void DezuzaCaptionWordEditorModel::setRange(double rangeStart, double rangeEnd,
                                            const std::vector<DezuzaCaptionWordEdit>& stored) {
  rangeStart_ = rangeStart;
  rangeEnd_ = rangeEnd;
  rows_ = rows(transcript_, rangeStart, rangeEnd);
  // Corrections outside the new trim stay in edits_, since `seed` checks them against the
  // transcript and not the range; `footerCount` reports them separately.
  seed(stored);
}

DezuzaCaptionWordEditorModel::Chip DezuzaCaptionWordEditorModel::chip(const SegmentRow& row,
                                                                      std::size_t wordIndex) const {
  Chip chip;
  chip.key = {row.segment.id, static_cast<std::int64_t>(wordIndex)};
  chip.original =
      row.segment.words && wordIndex < row.segment.words->size() ? (*row.segment.words)[wordIndex].text : std::string();
  chip.text = chip.original;
  chip.tooltip = "Edit this caption word";
  auto edit = edits_.find(chip.key);
  if (edit == edits_.end()) return chip;
  chip.tooltip = "Review this caption edit";
  if (edit->second.isDrop()) {
    // A dropped word still shows its original text; the look and the accessibility value carry the
    // difference.
    chip.look = Chip::Look::dropped;
    chip.accessibilityValue = "Dropped";
  } else {
    chip.look = Chip::Look::replaced;
    chip.text = edit->second.replacement;
    chip.accessibilityValue = "Changed from \u201C" + chip.original + "\u201D";
  }
  return chip;
}

void DezuzaCaptionWordEditorModel::openChip(const SegmentRow& row, std::size_t wordIndex) {
  const Chip shown = chip(row, wordIndex);
  // Starting a dropped word from its original text would make an untouched `apply` erase the drop,
  // because a draft equal to the original removes the correction.
  draftText_ = shown.look == Chip::Look::dropped ? std::string() : shown.text;
  activeChip_ = shown.key;
  activeOriginal_ = shown.original;
}

std::string DezuzaCaptionWordEditorModel::activeOriginal() const { return activeChip_ ? activeOriginal_ : ""; }

std::optional<std::string> DezuzaCaptionWordEditorModel::refusal() const {
  return DezuzaCaptionWordEdit::refusal(draftText_, burnsCaptions_);
}

bool DezuzaCaptionWordEditorModel::activeIsDropped() const {
  if (!activeChip_) return false;
  auto edit = edits_.find(*activeChip_);
  return edit != edits_.end() && edit->second.isDrop();
}

bool DezuzaCaptionWordEditorModel::activeHasEdit() const { return activeChip_ && edits_.contains(*activeChip_); }

void DezuzaCaptionWordEditorModel::apply() {
  if (!activeChip_ || refusal()) return;
  const WordKey key = *activeChip_;
  const std::string trimmed(unicode_text::trimmedWhitespace(draftText_));
  // The draft is compared with the transcript's word, not with the previous correction: if "teh"
  // was corrected to "the", typing "teh" again erases the entry.
  if (unicode_text::canonicallyEquivalent(trimmed, activeOriginal_)) {
    edits_.erase(key);
  } else {
    // The original text is stored with the correction so that a later `seed` can tell whether the
    // transcript still has the same word there.
    edits_.insert_or_assign(key, DezuzaCaptionWordEdit{key.segmentID, key.wordIndex, activeOriginal_, trimmed});
  }
  // The word is closed before publishing, so a callback that calls back into the model finds none
  // open.
  activeChip_.reset();
  publishEdits();
}

// Goes through `apply`, so the empty draft is subject to the same refusal check. With no word
// open, the draft is still cleared but nothing is published.
void DezuzaCaptionWordEditorModel::dropWord() {
  draftText_.clear();
  apply();
}

void DezuzaCaptionWordEditorModel::resetWord() {
  if (!activeChip_) return;
  edits_.erase(*activeChip_);
  activeChip_.reset();
  publishEdits();
}

void DezuzaCaptionWordEditorModel::discardUnmatched() {
  unmatched_.clear();
  publishEdits();
}

void DezuzaCaptionWordEditorModel::resetAll() {
  edits_.clear();
  unmatched_.clear();
  publishEdits();
}

std::vector<DezuzaCaptionWordEdit> DezuzaCaptionWordEditorModel::publishedList() const {
  std::vector<DezuzaCaptionWordEdit> list;
  for (const auto& [key, edit] : edits_) list.push_back(edit);
  list.insert(list.end(), unmatched_.begin(), unmatched_.end());
  // A matched and an unmatched correction can share a key. The stable sort then keeps the matched
  // one first, and unmatched ones in their stored order.
  std::stable_sort(list.begin(), list.end(), [](const DezuzaCaptionWordEdit& a, const DezuzaCaptionWordEdit& b) {
    return std::pair(a.segmentID, a.wordIndex) < std::pair(b.segmentID, b.wordIndex);
  });
  return list;
}

void DezuzaCaptionWordEditorModel::publishEdits() {
  // Calling an empty std::function throws, so a model without a callback skips publishing.
  if (publish_) publish_(publishedList());
}

std::string DezuzaCaptionWordEditorModel::helpText() const {
  return burnsCaptions_ ? "Click a word to correct or drop it. Spoken timing is unchanged; both the captions on the "
                          "video and the .srt use these edits."
                        : "Click a word to correct or drop it. Spoken timing is unchanged; the .srt uses these edits.";
}

std::string DezuzaCaptionWordEditorModel::unmatchedWarning(std::size_t count) {
  return std::to_string(count) + " saved caption correction" +
         (count == 1 ? " no longer matches" : "s no longer match") + " this transcript. Review before exporting.";
}

std::string DezuzaCaptionWordEditorModel::unmatchedLine(const DezuzaCaptionWordEdit& edit) {
  if (edit.isDrop()) return "Remove \u201C" + edit.originalText + "\u201D";
  return "\u201C" + edit.originalText + "\u201D \u2192 \u201C" + edit.replacement + "\u201D";
}

std::string DezuzaCaptionWordEditorModel::footerCount() const {
  // A key two rows list (two segments with one id) is one word.
  std::set<WordKey> listed;
  for (const SegmentRow& row : rows_) {
    for (std::size_t index : row.wordIndices) listed.insert(WordKey{row.segment.id, static_cast<std::int64_t>(index)});
  }
  const auto shown = static_cast<std::size_t>(
      std::count_if(listed.begin(), listed.end(), [this](const WordKey& key) { return edits_.contains(key); }));
  std::string text = std::to_string(shown) + " word" + (shown == 1 ? "" : "s") + " edited";
  if (!unmatched_.empty()) text += " \u00B7 " + std::to_string(unmatched_.size()) + " unmatched";
  // `shown` counts distinct keys found in edits_, so the subtraction cannot wrap. With 5 matched
  // corrections, 3 of them in the rows, the text reads "3 words edited" and "2 outside the trim".
  if (edits_.size() > shown) text += " \u00B7 " + std::to_string(edits_.size() - shown) + " outside the trim";
  return text;
}

std::string DezuzaCaptionWordEditorModel::wordSpanLabel(const SegmentRow& row) {
  const auto& words = row.segment.words;
  // Indices ascend, so checking the last one covers the first. Without usable words the label
  // falls back to the whole segment's times.
  if (words && !row.wordIndices.empty() && row.wordIndices.back() < words->size()) {
    return TimeFormatting::range((*words)[row.wordIndices.front()].start, (*words)[row.wordIndices.back()].end);
  }
  return TimeFormatting::range(row.segment.start, row.segment.end);
}

}  // namespace dedava::dezuza
