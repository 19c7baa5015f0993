// The caption word editor of one clip: the words inside the clip's trim as
// chips grouped by transcript segment, a popover per chip that replaces or
// drops the word, the stored corrections that no longer match the transcript
// listed for review, and a footer that counts the corrections. Timing never
// changes; only the text the captions show.
//
// The editor stores nothing itself: it reads the clip's whole list of
// corrections when seeded and hands every change back whole through
// `publish`; the host saves it and seeds the editor again with what it
// stored. The widgets in qt/ show this state and forward clicks and typing.
#pragma once

#include "rendering/caption_word_edit.h"
#include "transcript/transcript.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaCaptionWordEditorModel {
 public:
  struct WordKey {
    std::int64_t segmentID = 0;
    std::int64_t wordIndex = 0;
    auto operator<=>(const WordKey&) const = default;
  };

  // One transcript segment's words inside the trim (ascending indices).
  struct SegmentRow {
    TranscriptSegment segment;
    std::vector<std::size_t> wordIndices;
  };

  struct Chip {
    enum class Look { plain, replaced, dropped };
    WordKey key;
    std::string original;
    std::string text;  // what the chip shows
    Look look = Look::plain;
    std::string accessibilityValue;  // "Dropped", "Changed from “…”", or empty
    std::string tooltip;
  };

  using Publish = std::function<void(const std::vector<DezuzaCaptionWordEdit>&)>;

  DezuzaCaptionWordEditorModel(Transcript transcript, double rangeStart, double rangeEnd, bool burnsCaptions,
                               Publish publish);

  // The words of the trim, in transcript order, as the caption editor rule offers them.
  static std::vector<SegmentRow> rows(const Transcript& transcript, double rangeStart, double rangeEnd);
  const std::vector<SegmentRow>& rows() const { return rows_; }

  // Rebuilds the corrections from the stored list: one per word whose text
  // still reads as stored (the later wins), every other one unmatched, in
  // order. A segment id that occurs twice counts its first segment only.
  void seed(const std::vector<DezuzaCaptionWordEdit>& stored);
  // A new trim reseeds from `stored`; the popover and its draft are kept.
  void setRange(double rangeStart, double rangeEnd, const std::vector<DezuzaCaptionWordEdit>& stored);

  Chip chip(const SegmentRow& row, std::size_t wordIndex) const;

  // The popover: clicking a chip opens it on that word with the shown text
  // (empty for a dropped word); closing it keeps the draft.
  void openChip(const SegmentRow& row, std::size_t wordIndex);
  void closePopover() { activeChip_.reset(); }
  const std::optional<WordKey>& activeChip() const { return activeChip_; }
  const std::string& draftText() const { return draftText_; }
  void setDraftText(std::string text) { draftText_ = std::move(text); }
  // The open word's transcript text ("" when none is open).
  std::string activeOriginal() const;
  // Why the draft cannot be applied, or none.
  std::optional<std::string> refusal() const;
  // The clip's export began or stopped burning its captions: the help and
  // the refusals read for the new state.
  void setBurnsCaptions(bool burnsCaptions) { burnsCaptions_ = burnsCaptions; }
  bool burnsCaptions() const { return burnsCaptions_; }
  bool activeIsDropped() const;
  bool activeHasEdit() const;

  // Return or Apply: nothing while refused; else the trimmed draft replaces
  // the word (empty drops it, the original text typed back removes the
  // correction), the popover closes and the list is published.
  void apply();
  void dropWord();
  void resetWord();
  void discardUnmatched();
  void resetAll();

  // Every correction: matched ones and then unmatched ones, stably sorted by
  // segment id and word index.
  std::vector<DezuzaCaptionWordEdit> publishedList() const;

  std::string helpText() const;
  const std::vector<DezuzaCaptionWordEdit>& unmatched() const { return unmatched_; }
  // "1 saved caption correction no longer matches this transcript. Review before exporting."
  static std::string unmatchedWarning(std::size_t count);
  // "Remove “word”" or "“word” → “replacement”".
  static std::string unmatchedLine(const DezuzaCaptionWordEdit& edit);
  bool showsFooter() const { return !edits_.empty() || !unmatched_.empty(); }
  // "1 word edited · 2 unmatched · 3 outside the trim".
  std::string footerCount() const;
  static std::string wordSpanLabel(const SegmentRow& row);

  static constexpr const char* noWordsText = "No caption words fall inside the trimmed range.";

 private:
  const TranscriptSegment* segmentOf(std::int64_t segmentID) const;
  void publishEdits();

  Transcript transcript_;
  double rangeStart_ = 0;
  double rangeEnd_ = 0;
  bool burnsCaptions_ = false;
  Publish publish_;
  std::vector<SegmentRow> rows_;
  std::map<WordKey, DezuzaCaptionWordEdit> edits_;
  std::vector<DezuzaCaptionWordEdit> unmatched_;
  std::optional<WordKey> activeChip_;
  std::string activeOriginal_;
  std::string draftText_;
};

}  // namespace dedava::dezuza
