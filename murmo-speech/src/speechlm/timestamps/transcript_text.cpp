/*
 * Turns a tagged transcript into words with speakers, and those words into units for timing.
 * Parsing cuts the text at speaker tags and whitespace; one script is then chosen for the whole
 * transcript, and Chinese, Japanese and Thai words are cut further by UnitBuilder while others
 * pass unchanged. Cleaning and stripping are separate passes that use the same tag grammar.
 * Malformed UTF-8 raises no error: reading moves on by one byte, which stays raw in copied words
 * and becomes U+FFFD where code points are needed.
 */
#include "speechlm/timestamps/transcript_text.h"

#include "text/unicode_properties.h"

#include <limits>

namespace murmo_speech::speechlm::timestamps {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The defaults are the failure result. A length of 1 lets callers add it without checking validity
// and still move forward, so their loops end.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes one strict UTF-8 sequence at `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t count = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms and those above 0xF4 only values past
  // U+10FFFF, so they fail without a look at the next bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  // The last byte of the sequence sits at pos + count and must exist: a three-byte sequence at
  // position 4 needs at least 7 bytes of text.
  if (pos + count >= text.size()) return {};
  for (std::size_t i = 1; i <= count; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF has the right bit patterns but yields 0x2F, below
  // the 0x800 that three bytes must reach.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, count + 1, true};
}

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One letter of the tag: a well-formed code point from `accepted`.
bool match_letter(std::string_view text, std::size_t& pos, std::u32string_view accepted) {
  if (pos >= text.size()) return false;
  const Decoded d = decode_at(text, pos);
  if (!d.valid || accepted.find(d.code_point) == std::u32string_view::npos) return false;
  pos += d.length;
  return true;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string normalise_whitespace(std::string_view text) { return join_words(split_whitespace(text)); }

// An event or style tag: the prefix, at least one more byte, a final '>' and
// no '<' or '>' between.
bool is_prefixed_tag(std::string_view token, std::string_view prefix) {
  // The closing '>' counts as the one byte past the prefix, so "<sty:>" with its empty name
  // passes.
  if (token.size() <= prefix.size() || token.substr(0, prefix.size()) != prefix || token.back() != '>') return false;
  return token.find_first_of("<>", prefix.size()) == token.size() - 1;
}

bool in_ranges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (const auto& [first, last] : ranges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

bool is_korean(char32_t c) {
  return in_ranges(c, {{0x1100, 0x11FF}, {0x302E, 0x302F}, {0x3131, 0x318E}, {0xA960, 0xA97C}, {0xAC00, 0xD7A3},
                       {0xD7B0, 0xD7C6}, {0xD7CB, 0xD7FB}});
}

// Covers kana only. Han characters fall under is_chinese, so Japanese text written without any
// kana is taken for Chinese.
bool is_japanese(char32_t c) {
  return in_ranges(c, {{0x3041, 0x3096}, {0x309B, 0x30FF}, {0x31F0, 0x31FF}, {0x1AFF0, 0x1AFF3}, {0x1AFF5, 0x1AFFB},
                       {0x1AFFD, 0x1AFFE}, {0x1B000, 0x1B001}, {0x1B11F, 0x1B122}, {0x1B132, 0x1B132},
                       {0x1B150, 0x1B152}, {0x1B155, 0x1B155}, {0x1B164, 0x1B167}});
}

bool is_chinese(char32_t c) {
  return in_ranges(c, {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0x20000, 0x2A6DF},
                       {0x2A700, 0x2B739}, {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0},
                       {0x2EBF0, 0x2EE5D}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A}, {0x31350, 0x323AF}});
}

bool is_thai(char32_t c) { return in_ranges(c, {{0x0E01, 0x0E3A}, {0x0E3F, 0x0E5B}}); }

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Builds character units of one script (kind 1 or 2) from the words.
class UnitBuilder {
 public:
  explicit UnitBuilder(std::uint8_t kind) : kind(kind) {}

  // The display starts equal to the text, so finish() clears it again unless waiting punctuation
  // was put in front. The kind is left at its default, as a tag is not a character of the script.
  void add_tag(const TranscriptWord& word) {
    TranscriptWord unit;
    unit.text = word.text;
    unit.display = word.text;
    unit.speaker = word.speaker;
    unit.attached = word.attached;
    emit(std::move(unit));
  }

  // Cuts one word into units. A lexical character opens a unit; other characters before the first
  // one wait in prefix, and later ones join the display of the last unit. For example "「中」文" gives
  // 中 shown as "「中」" and then 文, attached.
  void add_word(const TranscriptWord& word) {
    std::string prefix;
    // Once this is true, the last unit belongs to this word, so the loop may append to it. It also
    // marks every unit after the word's first as attached.
    bool produced = false;
    for (char32_t c : decode_utf8(word.text)) {
      const std::string s = utf8_of(c);
      // Must come before the lexical test: Thai tone marks are lexical as well and would otherwise
      // open units of their own. A mark at the start of a word has no base here and does become a
      // unit.
      if (kind == 2 && produced && text::is_combining_mark(c)) {
        units.back().text += s;
        units.back().display += s;
      } else if (text::is_lexical(c)) {
        TranscriptWord unit;
        unit.text = s;
        unit.display = prefix + s;
        unit.speaker = word.speaker;
        unit.kind = kind;
        unit.attached = produced;
        emit(std::move(unit));
        prefix.clear();
        produced = true;
      } else if (produced) {
        units.back().display += s;
      } else {
        prefix += s;
      }
    }
    if (produced) return;
    // A word without lexical characters has no unit of its own. It joins the display of the
    // previous unit or, if there is none, waits for the first; a transcript of punctuation only
    // yields no units.
    if (units.empty()) {
      pending = pending.empty() ? prefix : pending + " " + prefix;
    } else {
      units.back().display += " " + prefix;
    }
  }

  // Moves the units out, so it is the last call on a builder.
  std::vector<TranscriptWord> finish() {
    for (TranscriptWord& unit : units) {
      if (unit.display == unit.text) unit.display.clear();
    }
    return std::move(units);
  }

 private:
  // Waiting punctuation goes in front of the display but not into the text. It can only exist
  // before the first unit, because add_word stores it only while there are no units.
  void emit(TranscriptWord unit) {
    if (!pending.empty()) {
      unit.display = pending + " " + unit.display;
      pending.clear();
    }
    unit.index = static_cast<std::int32_t>(units.size());
    units.push_back(std::move(unit));
  }

  std::uint8_t kind;
  std::string pending;
  std::vector<TranscriptWord> units;
};

}  // namespace

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    out.push_back(d.valid ? d.code_point : kReplacement);
    pos += d.length;
  }
  return out;
}

// Expects a valid code point and does not check it. U+20AC, for instance, takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

SpeakerTagMatch parse_speaker_tag(std::string_view text, std::size_t position) {
  std::size_t pos = position;
  if (pos >= text.size() || text[pos] != '<') return {};
  ++pos;
  if (!match_letter(text, pos, U"Ss\u017F") || !match_letter(text, pos, U"Pp") ||
      !match_letter(text, pos, U"Kk\u212A")) {
    return {};
  }
  if (pos >= text.size() || text[pos] != ':') return {};
  ++pos;
  std::int64_t number = 0;
  bool has_digit = false;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    const int digit = d.valid ? text::decimal_digit_value(d.code_point) : -1;
    if (digit < 0) break;
    // Clamping at every digit keeps the 64-bit product far from overflow however long the number
    // is; larger values all end as 2147483647.
    number = std::min<std::int64_t>(number * 10 + digit, std::numeric_limits<std::int32_t>::max());
    has_digit = true;
    pos += d.length;
  }
  // The loop stops at the first character that is not a digit, which must be '>': "<spk:2x>" fails
  // at the x, and "<spk:>" for lack of a digit.
  if (!has_digit || pos >= text.size() || text[pos] != '>') return {};
  return {true, pos + 1, static_cast<std::int32_t>(number)};
}

bool is_tag_word(std::string_view word) {
  if (word.size() < 3 || word.front() != '<' || word.back() != '>') return false;
  return word.find_first_of("<>", 1) == word.size() - 1;
}

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (d.valid && is_whitespace(d.code_point)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string clean_sot_transcript(std::string_view text, const std::vector<std::string>& special_tokens) {
  std::string work(text);
  for (const std::string& token : special_tokens) {
    // An empty token would be found at every position without moving forward, and the loop below
    // would not end.
    if (token.empty()) continue;
    const SpeakerTagMatch tag = parse_speaker_tag(token, 0);
    // Only a token that is a speaker tag from end to end is kept; one with text after the tag is
    // replaced.
    if (tag.matched && tag.end == token.size()) continue;
    if (is_prefixed_tag(token, "<ev:") || is_prefixed_tag(token, "<sty:")) continue;
    std::string replaced;
    std::size_t from = 0;
    for (std::size_t at = work.find(token); at != std::string::npos; at = work.find(token, from)) {
      replaced.append(work, from, at - from);
      // A space rather than nothing keeps the neighbours two words: "y<eos>z" becomes "y z".
      // Tokens are handled in list order, each on the result of the one before.
      replaced += ' ';
      from = at + token.size();
    }
    replaced.append(work, from, std::string::npos);
    work = std::move(replaced);
  }
  return normalise_whitespace(work);
}

std::string strip_speaker_tags(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const SpeakerTagMatch tag = parse_speaker_tag(text, pos);
    if (tag.matched) {
      out += ' ';
      pos = tag.end;
    } else {
      // Copying by bytes cannot miss a tag or split a character, as '<' never occurs inside a
      // multi-byte UTF-8 sequence.
      out += text[pos++];
    }
  }
  return normalise_whitespace(out);
}

std::vector<TranscriptWord> parse_sot_words(std::string_view input) {
  std::string text;
  constexpr std::string_view kEmDash = "\u2014";
  for (std::size_t pos = 0; pos < input.size();) {
    if (input.substr(pos, kEmDash.size()) == kEmDash) {
      text += ' ';
      pos += kEmDash.size();
    } else {
      text += input[pos++];
    }
  }
  // Pairs a stretch of text with the tag that ends it, so the number belongs to the next chunk.
  // The views point into the local text, which must not change while chunks are in use.
  struct Chunk {
    std::string_view text;
    std::int32_t closing_tag;
  };
  std::vector<Chunk> chunks;
  std::size_t chunk_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const SpeakerTagMatch tag = parse_speaker_tag(text, pos);
    if (!tag.matched) {
      ++pos;
      continue;
    }
    chunks.push_back({std::string_view(text).substr(chunk_start, pos - chunk_start), tag.number});
    pos = chunk_start = tag.end;
  }
  const bool tagged = !chunks.empty();
  // The text after the last tag, or the whole text if there is none. No chunk follows, so its 0
  // reaches no word.
  chunks.push_back({std::string_view(text).substr(chunk_start), 0});

  std::vector<TranscriptWord> words;
  std::int32_t speaker = tagged ? -1 : 0;
  for (const Chunk& chunk : chunks) {
    for (std::string& word : split_whitespace(chunk.text)) {
      TranscriptWord w;
      w.text = std::move(word);
      w.speaker = speaker;
      w.index = static_cast<std::int32_t>(words.size());
      words.push_back(std::move(w));
    }
    // Set after the words of the chunk: in "hi <spk:1> there" the word "hi" keeps -1 and "there"
    // gets 1.
    speaker = chunk.closing_tag;
  }
  return words;
}

std::string speaker_label(std::int32_t number) {
  return number < 0 ? std::string("unknown") : "spk:" + std::to_string(number);
}

std::vector<std::string> lexical_characters(std::string_view text) {
  std::vector<std::string> out;
  for (char32_t c : decode_utf8(text)) {
    if (text::is_lexical(c)) out.push_back(utf8_of(c));
  }
  return out;
}

std::string timestamp_script(const std::vector<TranscriptWord>& words) {
  bool korean = false, japanese = false, chinese = false, thai = false;
  for (const TranscriptWord& word : words) {
    // Letters inside a tag are not spoken text and must not decide the script.
    if (is_tag_word(word.text)) continue;
    for (char32_t c : decode_utf8(word.text)) {
      korean = korean || is_korean(c);
      japanese = japanese || is_japanese(c);
      chinese = chinese || is_chinese(c);
      thai = thai || is_thai(c);
    }
  }
  // One character is enough for a script, so the order matters. Japanese comes before Chinese
  // because it mixes kana with Han: "今日は" sets both flags and gives "ja".
  if (korean) return "ko";
  if (japanese) return "ja";
  if (chinese) return "zh";
  if (thai) return "th";
  return "";
}

std::vector<TranscriptWord> timestamp_units(const std::vector<TranscriptWord>& words) {
  const std::string script = timestamp_script(words);
  if (script != "zh" && script != "ja" && script != "th") return words;
  UnitBuilder builder(script == "th" ? 2 : 1);
  // One builder serves all speakers, so indices run on over the transcript, and punctuation
  // waiting from one turn can end up on the first unit of the next.
  for (const TranscriptWord& word : words) {
    if (is_tag_word(word.text)) {
      builder.add_tag(word);
    } else {
      builder.add_word(word);
    }
  }
  return builder.finish();
}

}  // namespace murmo_speech::speechlm::timestamps
