/*
 * Checks word corrections against a transcript, lists the words a clip offers for correction and
 * builds the corrected word lists. Whether a correction still applies is decided in one place,
 * isCurrent, which filtering, stale reporting and applying share. Corrections name a segment by
 * its id, while clip words name it by its position, so the two are converted before they are
 * compared. The transcript itself is never changed; edited words are copies.
 */
#include "rendering/caption_word_edit.h"

#include <set>

#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "rendering/export_support.h"
#include "transcript/clip_text.h"

namespace dedava {
namespace {

// Serves both to recognise a replacement that drops its word and to leave blank words out of the
// offer.
bool isBlank(std::string_view text) { return unicode_text::trimmedWhitespace(text).empty(); }

// The first segment with the id: the one an edit names.
const TranscriptSegment* segmentWithID(const Transcript& transcript, std::int64_t id) {
  for (const TranscriptSegment& segment : transcript.segments()) {
    if (segment.id == id) return &segment;
  }
  return nullptr;
}

// The segment must exist and have words, the index must lie inside them, and the text must still
// match. Canonical equivalence lets a precomposed "é" match "e" with a combining accent, but a
// change of case makes the edit stale.
bool isCurrent(const DezuzaCaptionWordEdit& edit, const Transcript& transcript) {
  const TranscriptSegment* segment = segmentWithID(transcript, edit.segmentID);
  if (segment == nullptr || !segment->words) return false;
  if (edit.wordIndex < 0 || static_cast<std::size_t>(edit.wordIndex) >= segment->words->size()) return false;
  return unicode_text::canonicallyEquivalent((*segment->words)[static_cast<std::size_t>(edit.wordIndex)].text,
                                             edit.originalText);
}

}  // namespace

bool DezuzaCaptionWordEdit::isDrop() const { return isBlank(replacement); }

std::optional<std::string> DezuzaCaptionWordEdit::refusal(std::string_view replacement, bool burnsCaptions) {
  const std::string_view trimmed = unicode_text::trimmedWhitespace(replacement);
  // Blank text passes because it means dropping the word. The burnsCaptions flag has no part in
  // the decision; it only selects the message.
  if (trimmed.empty() || DezuzaExportSupport::burnsAsCaptionWord(trimmed)) return std::nullopt;
  if (burnsCaptions)
    return "Burned captions leave out punctuation on its own. Type a word or symbol, or drop the word.";
  return "A correction can't be punctuation alone: if captions are burned in later, the video would leave it out "
         "while the .srt kept it. Type a word or symbol, or drop the word.";
}

Json DezuzaCaptionWordEdit::toJson() const {
  return JsonObjectWriter()
      .set("segmentID", segmentID)
      .set("wordIndex", wordIndex)
      .set("originalText", originalText)
      .set("replacement", replacement)
      .take();
}

// Nothing is compared with a transcript here: a negative index, for instance, is read as it stands
// and later fails isCurrent.
DezuzaCaptionWordEdit DezuzaCaptionWordEdit::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  DezuzaCaptionWordEdit edit;
  edit.segmentID = reader.required<std::int64_t>("segmentID");
  edit.wordIndex = reader.required<std::int64_t>("wordIndex");
  edit.originalText = reader.required<std::string>("originalText");
  edit.replacement = reader.required<std::string>("replacement");
  return edit;
}

std::vector<DezuzaCaptionEditor::ClipWords> DezuzaCaptionEditor::clipWords(const Transcript& transcript, double start,
                                                                           double end) {
  std::vector<ClipWords> result;
  for (const DezuzaClipText::Piece& piece : DezuzaClipText::speech(transcript, start, end)) {
    // A piece with its own word list is taken as it is, and skipped when that list is empty.
    // Without one, the words come from the whole segment.
    if (piece.words) {
      if (!piece.words->empty()) result.push_back({piece.segment, *piece.words});
      continue;
    }
    const TranscriptSegment& segment = transcript.segments()[piece.segment];
    std::vector<std::size_t> indices;
    if (segment.words) {
      for (std::size_t index = 0; index < segment.words->size(); ++index) {
        // Indices keep their place in the full word list, as edits refer to it: "a", " ", "b"
        // gives 0 and 2.
        if (!isBlank((*segment.words)[index].text)) indices.push_back(index);
      }
    }
    if (!indices.empty()) result.push_back({piece.segment, std::move(indices)});
  }
  return result;
}

std::vector<DezuzaCaptionWordEdit> DezuzaCaptionEditor::editsInClip(const std::vector<DezuzaCaptionWordEdit>& edits,
                                                                    const Transcript& transcript, double start,
                                                                    double end) {
  if (edits.empty()) return {};
  std::set<std::pair<std::int64_t, std::int64_t>> offered;
  for (const ClipWords& words : clipWords(transcript, start, end)) {
    // Turns the position into the id, so that the pairs can be matched with the edits.
    const std::int64_t id = transcript.segments()[words.segment].id;
    for (std::size_t index : words.wordIndices) offered.insert({id, static_cast<std::int64_t>(index)});
  }
  std::vector<DezuzaCaptionWordEdit> result;
  for (const DezuzaCaptionWordEdit& edit : edits) {
    // Being offered is not enough: the word at that index may since have changed its text.
    if (offered.contains({edit.segmentID, edit.wordIndex}) && isCurrent(edit, transcript)) result.push_back(edit);
  }
  return result;
}

std::vector<DezuzaCaptionWordEdit> DezuzaCaptionEditor::staleEdits(const std::vector<DezuzaCaptionWordEdit>& edits,
                                                                   const Transcript& transcript) {
  std::vector<DezuzaCaptionWordEdit> stale;
  for (const DezuzaCaptionWordEdit& edit : edits) {
    // Looks at the whole transcript, not at a clip. An edit is thus either applied by editedWords
    // or reported here.
    if (!isCurrent(edit, transcript)) stale.push_back(edit);
  }
  return stale;
}

std::map<std::int64_t, DezuzaCaptionEditor::EditedWords> DezuzaCaptionEditor::editedWords(
    const std::vector<DezuzaCaptionWordEdit>& edits, const Transcript& transcript) {
  std::map<std::int64_t, EditedWords> edited;
  for (const DezuzaCaptionWordEdit& edit : edits) {
    if (!isCurrent(edit, transcript)) continue;
    const TranscriptSegment& segment = *segmentWithID(transcript, edit.segmentID);
    auto [entry, isNew] = edited.try_emplace(edit.segmentID);
    // Copies the segment's words on its first current edit only; copying again would undo the
    // edits already applied.
    if (isNew) entry->second.assign(segment.words->begin(), segment.words->end());
    std::optional<TranscriptWord>& word = entry->second[static_cast<std::size_t>(edit.wordIndex)];
    // A dropped word leaves an empty slot, so later indices do not shift. For "teh", "cat" with
    // "the" for index 0 and a blank for index 1, the list is "the", none.
    if (edit.isDrop()) {
      word.reset();
    } else {
      // Starts from the transcript's word, not from the slot, which an earlier edit may have
      // emptied. All fields but the text carry over.
      TranscriptWord replaced = (*segment.words)[static_cast<std::size_t>(edit.wordIndex)];
      replaced.text = std::string(unicode_text::trimmedWhitespace(edit.replacement));
      word = std::move(replaced);
    }
  }
  return edited;
}

}  // namespace dedava
