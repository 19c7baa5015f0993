// The text side of reference naming: reference lines, comparable word tokens,
// placeholder lines that are not speech, the score of a segment against a
// line, and the candidate pairs found through an inverted token index.
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "speakers/speaker_transcript_aligner.h"

#include <algorithm>
#include <array>
#include <map>

#include <unicode/utf8.h>

namespace dedava {
namespace {

using Aligner = SpeakerTranscriptAligner;

std::string_view trimmed(std::string_view text) { return unicode_text::trimmedWhitespace(text); }

std::size_t characters(std::string_view text) { return unicode_text::characterCount(text); }

// The first scalar of a character: what decides whether it is a letter or a number.
char32_t firstScalar(std::string_view character) {
  // The character must not be empty, as U8_NEXT reads its first byte without a check.
  std::int32_t index = 0;
  UChar32 scalar = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), index, static_cast<std::int32_t>(character.size()),
          scalar);
  // U8_NEXT gives a negative value for malformed UTF-8; the replacement character stands in for
  // it.
  return scalar < 0 ? U'\uFFFD' : static_cast<char32_t>(scalar);
}

// The newline scalars that end a reference line: LF, VT, FF, CR, NEL, LS, PS.
// Returns the byte length of the newline starting at `at`, or 0; CRLF is one.
std::size_t newlineAt(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  const auto rest = text.substr(at);
  // Comparing bytes is enough: in valid UTF-8 a lead byte never occurs inside another character,
  // so the caller may step one byte at a time.
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

}  // namespace

Json Aligner::ReferenceLine::toJson() const {
  return JsonObjectWriter().set("speakerName", speakerName).set("text", text).take();
}

Aligner::ReferenceLine Aligner::ReferenceLine::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  ReferenceLine line;
  line.speakerName = reader.required<std::string>("speakerName");
  line.text = reader.required<std::string>("text");
  return line;
}

// Lines that start with '#', have no colon, or have nothing on either side of it are dropped
// without a report.
std::vector<Aligner::ReferenceLine> Aligner::parseColonDelimitedLines(std::string_view text) {
  std::vector<ReferenceLine> lines;
  auto take = [&lines](std::string_view raw) {
    const auto line = trimmed(raw);
    if (line.empty() || line.front() == '#') return;
    // Only the first colon separates, so "Host: at 10:30" gives the name "Host" and the text "at
    // 10:30".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto name = trimmed(line.substr(0, colon));
    const auto said = trimmed(line.substr(colon + 1));
    if (!name.empty() && !said.empty()) lines.push_back({std::string(name), std::string(said)});
  };
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = newlineAt(text, at)) {
      take(text.substr(start, at - start));
      at += length;
      start = at;
    } else {
      ++at;
    }
  }
  // The last line may have no newline after it. If the text does end in one, this piece is empty
  // and take drops it.
  take(text.substr(start));
  return lines;
}

// Entries must be lower-case, because tokens are lowercased before they are looked up here.
const std::set<std::string>& Aligner::stopWords() {
  static const std::set<std::string> words{"a",  "an", "and", "are", "do",  "does", "for", "he",
                                           "i",  "in", "is",  "it",  "of",  "on",   "or",  "she",
                                           "that", "the", "this", "to", "uh", "um", "we", "you"};
  return words;
}

// Keeps order and repeats. "We don't know the price" gives "don", "know", "price": the apostrophe
// splits "don't", the lone "t" is too short, and "we" and "the" are stop words.
std::vector<std::string> Aligner::normalizedTokens(std::string_view text) {
  // NFC makes composed and decomposed spellings of a word yield equal tokens.
  const icu::UnicodeString lowered = unicode_text::nfc(unicode_text::lowercased(text));
  std::vector<std::string> tokens;
  icu::UnicodeString piece;
  auto flush = [&] {
    if (piece.isEmpty()) return;
    std::string token = unicode_text::utf8(piece);
    piece.remove();
    if (characters(token) >= 2 && !stopWords().contains(token)) tokens.push_back(std::move(token));
  };
  for (std::int32_t index = 0; index < lowered.length();) {
    const UChar32 scalar = lowered.char32At(index);
    // Scalars outside the basic plane take two UTF-16 units, so the step depends on the scalar.
    index += U16_LENGTH(scalar);
    if (unicode_text::isAlphanumeric(static_cast<char32_t>(scalar))) {
      piece.append(scalar);
    } else {
      flush();
    }
  }
  flush();
  return tokens;
}

// The token list keeps repeats for the counts in textScore, the set answers membership, and the
// phrase serves the containment test.
Aligner::PreparedText Aligner::PreparedText::make(std::string_view text) {
  PreparedText prepared;
  prepared.source = std::string(text);
  prepared.tokens = normalizedTokens(text);
  prepared.tokenSet.insert(prepared.tokens.begin(), prepared.tokens.end());
  prepared.phrase = joined(prepared.tokens, " ");
  return prepared;
}

// Unlike normalizedTokens, this keeps stop words and single characters, so the "1" of "Speaker 1"
// survives. Each character is judged by its first scalar but appended whole, so combining marks
// stay with their letter.
std::vector<std::string> Aligner::placeholderWordList(std::string_view text) {
  const std::string lowered = unicode_text::utf8(unicode_text::nfc(unicode_text::lowercased(text)));
  const auto bounds = unicode_text::characterBoundaries(lowered);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const auto character = std::string_view(lowered).substr(bounds[i], bounds[i + 1] - bounds[i]);
    const char32_t scalar = firstScalar(character);
    if (unicode_text::isLetter(scalar) || unicode_text::isNumber(scalar)) {
      word += character;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// "Speaker 12:" and "spk 3" match; "speaker3" is a single word and does not, nor does "speaker
// two".
bool Aligner::isTemplateSpeakerID(std::string_view text) {
  if (text.ends_with(':')) text.remove_suffix(1);
  const auto words = placeholderWordList(text);
  if (words.size() != 2 || (words[0] != "speaker" && words[0] != "spk")) return false;
  const auto bounds = unicode_text::characterBoundaries(words[1]);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (!unicode_text::isNumber(firstScalar(std::string_view(words[1]).substr(bounds[i])))) return false;
  }
  return true;
}

std::optional<std::string> Aligner::delimitedPlaceholderBody(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> pairs{
      {{"[", "]"}, {"<", ">"}, {"{", "}"}, {"(", ")"}, {"__", "__"}}};
  for (const auto& [open, close] : pairs) {
    // The markers are ASCII, so their byte sizes equal their character counts. The length test
    // rejects an empty body such as "[]", and also "__", where one pair of underscores would serve
    // as both ends and the body's length would wrap below zero.
    if (text.starts_with(open) && text.ends_with(close) && characters(text) > open.size() + close.size()) {
      return std::string(text.substr(open.size(), text.size() - open.size() - close.size()));
    }
  }
  return std::nullopt;
}

// A bracketed line is left out only if its body has both words, in either order: "[Speaker
// roster]" is, "[music]" is not.
bool Aligner::isLeftOutOfMatching(std::string_view lineText) {
  const auto text = trimmed(lineText);
  if (isTemplateSpeakerID(text)) return true;
  const auto body = delimitedPlaceholderBody(text);
  if (!body) return false;
  const auto words = placeholderWordList(*body);
  auto has = [&words](std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  return has("speaker") && has("roster");
}

// Segment "budget meeting starts monday" against "budget meeting monday": precision 3/4, recall
// 3/3, harmonic mean 0.857. Three shared words of over four characters add 0.18, the phrase is
// interrupted and adds nothing, so the score is about 0.85.
double Aligner::textScore(const PreparedText& segment, const PreparedText& reference) {
  const auto a = static_cast<double>(segment.tokens.size());
  const auto b = static_cast<double>(reference.tokens.size());
  std::size_t sharedA = 0;
  std::size_t longShared = 0;
  for (const auto& token : segment.tokens) {
    if (!reference.tokenSet.contains(token)) continue;
    ++sharedA;
    if (characters(token) > 4) ++longShared;
  }
  // Past this point both texts have tokens and sharedB is at least 1, so none of the divisions
  // below is by zero.
  if (sharedA == 0) return 0;
  std::size_t sharedB = 0;
  for (const auto& token : reference.tokens) sharedB += segment.tokenSet.contains(token) ? 1 : 0;
  const double precision = static_cast<double>(sharedA) / a;
  const double recall = static_cast<double>(sharedB) / b;
  const double harmonic = 2 * precision * recall / (precision + recall);
  const double longWords = std::min(0.06 * static_cast<double>(longShared), 0.18);
  // Containment is tested on the joined text, so it may end inside a word: "red car park" is found
  // in "red car parking".
  const bool phraseInside = segment.phrase.find(reference.phrase) != std::string::npos ||
                            reference.phrase.find(segment.phrase) != std::string::npos;
  const double phrase = a >= 3 && b >= 3 && phraseInside ? 0.18 : 0;
  // A text of one or two tokens against one of five or more is marked down; two against four is
  // not.
  const double mismatch = std::min(a, b) <= 2 && std::max(a, b) >= 5 ? 0.18 : 0;
  return std::clamp(0.78 * harmonic + longWords + phrase - mismatch, 0.0, 1.0);
}

std::vector<Aligner::Candidate> Aligner::makeCandidates(const std::vector<std::string>& segmentTexts,
                                                        const std::vector<std::string>& referenceTexts) {
  std::vector<PreparedText> references;
  references.reserve(referenceTexts.size());
  std::map<std::string, std::vector<std::size_t>> index;
  for (std::size_t r = 0; r < referenceTexts.size(); ++r) {
    // Left-out lines are prepared too, so that positions in references stay equal to the line
    // numbers; they are only kept out of the index.
    references.push_back(PreparedText::make(referenceTexts[r]));
    if (isLeftOutOfMatching(referenceTexts[r])) continue;
    for (const auto& token : references.back().tokenSet) index[token].push_back(r);
  }
  std::vector<Candidate> candidates;
  std::vector<std::size_t> hits(references.size(), 0);
  std::vector<std::size_t> touched;
  for (std::size_t s = 0; s < segmentTexts.size(); ++s) {
    const auto segment = PreparedText::make(segmentTexts[s]);
    if (segment.tokens.empty()) continue;
    for (const auto& token : segment.tokenSet) {
      const auto found = index.find(token);
      if (found == index.end()) continue;
      for (const std::size_t r : found->second) {
        // Both sides go through token sets, so hits counts distinct shared tokens. A line enters
        // touched on its first hit, which spares a scan of all the lines for each segment.
        if (hits[r]++ == 0) touched.push_back(r);
      }
    }
    const std::size_t required = segment.tokens.size() >= 4 ? 2 : 1;
    // Sorting makes candidates come out by segment, then by line, rather than in token order.
    std::sort(touched.begin(), touched.end());
    for (const std::size_t r : touched) {
      if (hits[r] >= required) {
        const double score = textScore(segment, references[r]);
        if (score >= candidateThreshold) candidates.push_back({s, r, score});
      }
      // Reset even when the line fell short, or its hits would carry over to the next segment.
      hits[r] = 0;
    }
    touched.clear();
  }
  return candidates;
}

}  // namespace dedava
