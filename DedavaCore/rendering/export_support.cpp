/*
 * Turns a transcript and a range in recording seconds into the text and words of one clip.
 * clipSegments is the shared step: it takes the pieces DezuzaClipText finds in the range, applies
 * the caption corrections and moves the times so that the clip starts at 0. srtData passes its
 * result to the SRT writer, while captionWords flattens it into one sorted word list. Both
 * therefore show the same corrected wording. Nothing is stored between calls, and the transcript
 * is only read.
 */
#include "rendering/export_support.h"

#include <algorithm>
#include <cmath>

#include "foundation/unicode_text.h"
#include "transcript/clip_text.h"
#include "transcript/transcript_exporter.h"

namespace dedava {
namespace {

using EditedWords = DezuzaCaptionEditor::EditedWords;

std::string trimmed(std::string_view text) { return std::string(unicode_text::trimmedWhitespace(text)); }

std::string spokenTextOf(const std::vector<TranscriptWord>& words) {
  std::vector<std::string> texts;
  for (const TranscriptWord& word : words) texts.push_back(trimmed(word.text));
  return TranscriptWord::spokenText(texts);
}

// A dropped word's time goes to the last kept word with extent, when nothing
// after that word already reaches as far and the gap is a page-break pause
// at most.
void absorbDroppedWord(std::vector<TranscriptWord>& kept, const TranscriptWord& dropped) {
  // Searching from the back skips words whose start equals their end, since they have no stretch
  // of time to lengthen.
  auto absorber = std::find_if(kept.rbegin(), kept.rend(), [](const TranscriptWord& w) { return w.start < w.end; });
  if (absorber == kept.rend()) return;
  double reach = absorber->end;
  // base() points just past the absorber, so this covers the words without extent that follow it.
  // One of them may lie later than the absorber's end, and the gap is then measured from there.
  for (auto later = absorber.base(); later != kept.end(); ++later) reach = std::max(reach, later->end);
  // With a kept word ending at 2.0 and a dropped one from 2.1 to 2.5, the gap is 0.1; if the pause
  // allows that, the kept word now ends at 2.5. A second dropped word is measured from 2.5, so a
  // run of them can be absorbed one by one.
  if (reach < dropped.end && dropped.start - reach <= CaptionPhraseGrouper::pageBreakPause) {
    absorber->end = dropped.end;
  }
}

// The piece's words, edits applied (the transcript's own words without edits).
std::vector<TranscriptWord> pieceWords(const TranscriptSegment& segment, const std::vector<std::size_t>& indices,
                                       const EditedWords* edited) {
  std::vector<TranscriptWord> words;
  for (std::size_t index : indices) {
    if (edited == nullptr) {
      // The indices count within the whole segment, so segment.words must be present, and an
      // edited list needs an entry for every word, dropped ones included.
      words.push_back((*segment.words)[index]);
    } else if ((*edited)[index]) {
      words.push_back(*(*edited)[index]);
    } else {
      // Only words already kept can take the time. A word dropped at the head of the piece finds
      // none, and its time stays without a caption.
      absorbDroppedWord(words, (*segment.words)[index]);
    }
  }
  return words;
}

// Without word times a segment can't be cut, so the edits of the whole segment are joined, leaving
// out the empty entries.
std::string untimedText(const TranscriptSegment& segment, const EditedWords* edited) {
  if (edited == nullptr) return trimmed(segment.text);
  std::vector<std::string> texts;
  for (const auto& word : *edited) {
    if (word) texts.push_back(trimmed(word->text));
  }
  return trimmed(TranscriptWord::spokenText(texts));
}

// Into clip time: clamped into [start, end], then shifted by -start.
TranscriptSegment inClipTime(TranscriptSegment segment, double start, double end) {
  // For a clip from 10 to 20, a segment from 8 to 12 becomes 0 to 2. One wholly outside collapses
  // to zero length at the nearer edge.
  const double segmentStart = std::min(std::max(start, segment.start), end);
  const double segmentEnd = std::max(segmentStart, std::min(segment.end, end));
  segment.start = segmentStart - start;
  segment.end = segmentEnd - start;
  if (segment.words) {
    for (TranscriptWord& word : *segment.words) {
      const double wordStart = std::min(std::max(word.start, start), end);
      // The lower bound is the clamped start, so a word whose end precedes its start gets zero
      // length, not a negative one.
      const double wordEnd = std::min(std::max(word.end, wordStart), end);
      word.start = wordStart - start;
      word.end = wordEnd - start;
    }
  }
  return segment;
}

}  // namespace

std::optional<DezuzaExportSupport::Range> DezuzaExportSupport::trimmedRange(double start, double end,
                                                                            double sourceDuration) {
  // Written as a negated comparison so that a NaN duration is refused too.
  if (!std::isfinite(start) || !std::isfinite(end) || !(sourceDuration > 0)) return std::nullopt;
  const double clampedStart = std::min(std::max(start, 0.0), sourceDuration);
  const double clampedEnd = std::min(std::max(end, 0.0), sourceDuration);
  // In a 60-second recording, 58.5 to 70 becomes 58.5 to 60 and passes; 59.5 to 70 leaves half a
  // second and gives nothing. Reversed bounds give a negative length and fail here as well.
  if (!(clampedEnd - clampedStart >= 1)) return std::nullopt;
  return Range{clampedStart, clampedEnd};
}

std::optional<DezuzaExportSupport::Range> DezuzaExportSupport::exportRange(double candidateStart, double candidateEnd,
                                                                           const std::optional<SavedTrim>& savedEdit,
                                                                           double sourceDuration) {
  // A saved trim that turns out unusable gives no range; it does not fall back to the candidate's
  // bounds.
  if (savedEdit) return trimmedRange(savedEdit->trimStart, savedEdit->trimEnd, sourceDuration);
  return trimmedRange(candidateStart, candidateEnd, sourceDuration);
}

bool DezuzaExportSupport::userTrimmed(double exportedStart, double exportedEnd, double originalStart,
                                      double originalEnd) {
  return std::max(std::abs(exportedStart - originalStart), std::abs(exportedEnd - originalEnd)) > 0.001;
}

std::vector<TranscriptSegment> DezuzaExportSupport::clipSegments(
    const Transcript& transcript, double start, double end, const std::vector<DezuzaCaptionWordEdit>& captionEdits) {
  const std::map<std::int64_t, EditedWords> edited = DezuzaCaptionEditor::editedWords(captionEdits, transcript);
  std::vector<TranscriptSegment> segments;
  for (const DezuzaClipText::Piece& piece : DezuzaClipText::speech(transcript, start, end)) {
    const TranscriptSegment& source = transcript.segments()[piece.segment];
    const auto entry = edited.find(source.id);
    // Null means the segment has no entry among the edits, and the helpers then use the
    // transcript's own words.
    const EditedWords* edits = entry == edited.end() ? nullptr : &entry->second;
    TranscriptSegment segment = source;
    if (piece.words) {
      std::vector<TranscriptWord> words = pieceWords(source, *piece.words, edits);
      const std::string ownText = trimmed(source.text);
      // The segment's own text covers all its words, so it only fits an uncut, unedited piece.
      // Otherwise the text is rebuilt from the remaining words, or it would show speech from
      // outside the clip or undo a correction.
      const bool wholeAndUnedited = edits == nullptr && !piece.cutAtHead && !piece.cutAtTail;
      segment.text = wholeAndUnedited && !ownText.empty() ? ownText : spokenTextOf(words);
      segment.words = std::move(words);
    } else {
      segment.text = untimedText(source, edits);
      // Without words the segment still reaches the SRT file, but captionWords skips it.
      segment.words = std::nullopt;
    }
    // A segment whose words were all dropped ends here, which is how srtData can find the list
    // empty.
    if (segment.text.empty()) continue;
    segments.push_back(inClipTime(std::move(segment), start, end));
  }
  return segments;
}

std::string DezuzaExportSupport::srtData(const Transcript& transcript, double start, double end,
                                         const std::map<std::string, std::string>& speakerNames,
                                         const std::vector<DezuzaCaptionWordEdit>& captionEdits) {
  std::vector<TranscriptSegment> segments = clipSegments(transcript, start, end, captionEdits);
  if (segments.empty()) throw TranscriptExporter::ExportError::empty();
  for (TranscriptSegment& segment : segments) {
    if (segment.speakerId && !speakerNames.contains(*segment.speakerId)) segment.speakerId.reset();
  }
  TranscriptExporter::Asset asset;
  asset.duration = std::max(end - start, 0.0);
  asset.segments = std::move(segments);
  asset.speakerNames = speakerNames;
  return TranscriptExporter::srt(asset);
}

std::vector<CaptionPhrase::Word> DezuzaExportSupport::captionWords(
    const Transcript& transcript, double start, double end, const std::vector<DezuzaCaptionWordEdit>& captionEdits) {
  std::vector<CaptionPhrase::Word> all;
  for (const TranscriptSegment& segment : clipSegments(transcript, start, end, captionEdits)) {
    if (!segment.words) continue;
    // Collected per segment, so a fragment that opens a segment stands alone and is not glued to
    // the previous segment's last word.
    std::vector<CaptionPhrase::Word> words;
    for (const TranscriptWord& word : *segment.words) {
      // Clamping has already put start and end in order, so what this still catches is a NaN time.
      if (!(word.start <= word.end)) continue;
      std::string text = trimmed(word.text);
      // "- Yes" becomes "Yes", while "-ish" has no space after its dash and keeps it for the
      // joining below.
      if (text.starts_with("- ")) text = trimmed(std::string_view(text).substr(2));
      if (!burnsAsCaptionWord(text)) continue;
      if (TranscriptWord::continuesPreviousWord(text) && !words.empty()) {
        words.back().text += text;
        // "seven" from 3.0 to 3.4 and "-ish" from 3.4 to 3.6 become "seven-ish" from 3.0 to 3.6.
        // The maximum keeps a fragment that ends earlier from shortening the word.
        words.back().end = std::max(words.back().end, word.end);
      } else {
        words.push_back({word.start, word.end, std::move(text), segment.speakerId});
      }
    }
    all.insert(all.end(), words.begin(), words.end());
  }
  // Overlapping segments interleave by start; the stable sort keeps words with equal starts in
  // transcript order.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return all;
}

}  // namespace dedava
