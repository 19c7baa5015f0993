// The user's corrections of single caption words. A correction names one
// transcript word (segment identifier and word index) with the text it had
// when the correction was made; when the transcript later changes under it,
// the correction is stale and is reported, never applied to another word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "transcript/transcript.h"

namespace dedava {

struct DezuzaCaptionWordEdit {
  std::int64_t segmentID = 0;  // the segment's id, not its position
  std::int64_t wordIndex = 0;  // index in that segment's words
  std::string originalText;    // the word's text when the correction was made, untrimmed
  std::string replacement;     // blank drops the word

  // Whether the replacement is blank.
  bool isDrop() const;

  // Why a typed replacement cannot be accepted, or none: punctuation alone
  // would vanish from burned captions while the .srt kept it.
  static std::optional<std::string> refusal(std::string_view replacement, bool burnsCaptions);

  bool operator==(const DezuzaCaptionWordEdit&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(segmentID).add(wordIndex).add(originalText).add(replacement); }
  // Keys "segmentID", "wordIndex", "originalText", "replacement"; all required.
  Json toJson() const;
  static DezuzaCaptionWordEdit fromJson(const Json& json, const JsonPath& path);
};

struct DezuzaCaptionEditor {
  struct ClipWords {
    std::size_t segment = 0;  // position in the transcript's segment list
    std::vector<std::size_t> wordIndices;
    bool operator==(const ClipWords&) const = default;
  };
  // A segment's words with its current edits applied; none marks a dropped word.
  using EditedWords = std::vector<std::optional<TranscriptWord>>;

  // The words offered for correction, in segment order: a timed piece's
  // words, or every non-blank word of an untimed segment the clip takes whole.
  static std::vector<ClipWords> clipWords(const Transcript& transcript, double start, double end);
  // The current edits on words of the clip, in the given order.
  static std::vector<DezuzaCaptionWordEdit> editsInClip(const std::vector<DezuzaCaptionWordEdit>& edits,
                                                        const Transcript& transcript, double start, double end);
  // The edits whose word is gone or no longer reads as when they were made
  // (compared under canonical equivalence), in the given order.
  static std::vector<DezuzaCaptionWordEdit> staleEdits(const std::vector<DezuzaCaptionWordEdit>& edits,
                                                       const Transcript& transcript);
  // Segment id to that segment's edited words, for segments with at least one
  // current edit; a later edit of the same word wins.
  static std::map<std::int64_t, EditedWords> editedWords(const std::vector<DezuzaCaptionWordEdit>& edits,
                                                         const Transcript& transcript);
};

}  // namespace dedava
