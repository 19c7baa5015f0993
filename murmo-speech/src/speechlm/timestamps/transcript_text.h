// The text layer of word timestamps: speaker-tagged transcripts of the
// speech-LM engine are cleaned, split into words that carry the speaker of
// their turn, and cut into timing units (whole words for spaced scripts,
// characters for Han and kana, character clusters for Thai). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmo_speech::speechlm::timestamps {

// One timing unit; the same record serves for words and character units.
struct TranscriptWord {
  std::string text;
  // Number of the last speaker tag before the unit; -1 before the first tag
  // of a tagged transcript; 0 throughout an untagged one.
  std::int32_t speaker = 0;
  std::int32_t index = 0;
  // 0 word or tag, 1 Han/kana character unit, 2 Thai character cluster.
  std::uint8_t kind = 0;
  // The unit as written, with neighbouring punctuation; empty when equal to text.
  std::string display;
  // The unit continues the previous unit's written word.
  bool attached = false;
};

struct SpeakerTagMatch {
  bool matched = false;
  std::size_t end = 0;  // byte position just past the tag
  std::int32_t number = 0;
};

// Matches a speaker tag «<spk:N>» (case-folded letters, digits of any
// script, saturating at 2147483647) starting at byte position `position`.
SpeakerTagMatch parse_speaker_tag(std::string_view text, std::size_t position);

// A tag word starts with '<', is at least 3 bytes long, ends with '>' and
// holds no other '<' or '>'.
bool is_tag_word(std::string_view word);

std::vector<std::string> split_whitespace(std::string_view text);
std::string clean_sot_transcript(std::string_view text, const std::vector<std::string>& special_tokens);
std::string strip_speaker_tags(std::string_view text);
std::vector<TranscriptWord> parse_sot_words(std::string_view text);
std::string speaker_label(std::int32_t number);
std::vector<std::string> lexical_characters(std::string_view text);
// "ko", "ja", "zh", "th" or the empty string (spaced scripts).
std::string timestamp_script(const std::vector<TranscriptWord>& words);
std::vector<TranscriptWord> timestamp_units(const std::vector<TranscriptWord>& words);

// Strict UTF-8: every byte that does not start a valid sequence yields
// U+FFFD and advances one byte.
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace murmo_speech::speechlm::timestamps
