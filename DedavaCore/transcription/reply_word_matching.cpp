// Laying the helper's timed words onto its reply text: the words must be the
// text's words in order; each word takes the punctuation that belongs to it,
// and pieces the text writes as one word are joined.
#include "transcription/nemotron_speech_server.h"

#include "foundation/unicode_text.h"
#include "transcript/transcript.h"
#include "transcription/speech_reply_text.h"

#include <algorithm>

namespace dedava {

namespace {

using namespace speech_reply_text;

struct MatchedWord {
  std::u32string text;
  double start = 0;
  double end = 0;
};

bool isSpacedAlphanumeric(char32_t scalar) { return unicode_text::isAlphanumeric(scalar) && !TranscriptWord::isUnspacedScript(scalar); }

// What lies between the cursor and the next occurrence of a word.
struct Skipped {
  bool gap = false;
  std::u32string leading;   // opening marks: they go to the word
  std::u32string trailing;  // everything else: it goes to the word before
};

// The position of `word` in `text` from `cursor`, collecting what is skipped;
// none when a letter or number would be skipped or the word does not occur.
std::optional<std::size_t> find(const std::u32string& text, std::size_t cursor, const std::u32string& word,
                                Skipped& skipped) {
  for (std::size_t position = cursor; position + word.size() <= text.size(); ++position) {
    if (text.compare(position, word.size(), word) == 0) return position;
    const char32_t scalar = text[position];
    if (isWhitespace(scalar)) {
      skipped.gap = true;
    } else if (isLexical(scalar)) {
      return std::nullopt;
    } else if (isOpening(scalar) || !skipped.leading.empty()) {
      skipped.leading.push_back(scalar);
    } else {
      skipped.trailing.push_back(scalar);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<NemotronReading::Word>> NemotronSpeechServer::wordsMatching(
    std::string_view text, const std::vector<NemotronReading::Word>& words) {
  const std::u32string spoken = scalars(replacingTags(text));
  std::size_t cursor = 0;
  std::vector<MatchedWord> matched;
  for (const auto& word : words) {
    const std::u32string piece = scalars(word.text);
    if (piece.empty()) return std::nullopt;
    Skipped skipped;
    const auto position = find(spoken, cursor, piece, skipped);
    if (!position) return std::nullopt;
    cursor = *position + piece.size();

    if (!matched.empty() && !skipped.gap && isSpacedAlphanumeric(matched.back().text.back()) &&
        isSpacedAlphanumeric(piece.front())) {
      matched.back().text += skipped.trailing + skipped.leading + piece;
      matched.back().end = std::max(matched.back().end, word.end);
    } else if (!matched.empty()) {
      matched.back().text += skipped.trailing;
      matched.push_back({skipped.leading + piece, word.start, word.end});
    } else {
      matched.push_back({skipped.trailing + skipped.leading + piece, word.start, word.end});
    }
  }

  std::u32string tail;
  for (std::size_t position = cursor; position < spoken.size(); ++position) {
    const char32_t scalar = spoken[position];
    if (isWhitespace(scalar)) continue;
    if (isLexical(scalar)) return std::nullopt;
    tail.push_back(scalar);
  }
  if (!matched.empty()) matched.back().text += tail;

  std::vector<NemotronReading::Word> result;
  result.reserve(matched.size());
  for (const auto& word : matched) result.push_back({utf8(word.text), word.start, word.end});
  return result;
}

}  // namespace dedava
