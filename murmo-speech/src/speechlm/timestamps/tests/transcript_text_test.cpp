// The text layer: speaker tags, cleaning and stripping, word parsing with
// speakers, and timing units per script.
#include "speechlm/timestamps/transcript_text.h"

#include <gtest/gtest.h>

namespace ts = murmo_speech::speechlm::timestamps;

namespace {

TEST(SpeakerTag, MatchesOnlyTheTagGrammar) {
  struct Case {
    const char* text;
    bool matched;
    std::int32_t number;
  };
  // The number of an unmatched row is a filler that is not compared. The eleven-digit row expects
  // the number to stop at the int32 maximum instead of wrapping.
  const Case cases[] = {
      {"<SPK:2>", true, 2},
      {"<\u017Fpk:2>", true, 2},          // long s folds to s
      {"<sp\u212A:2>", true, 2},          // Kelvin sign folds to k
      {"<spk:\u0663>", true, 3},          // Arabic-Indic digit three
      {"<spk:99999999999>", true, 2147483647},
      {"<spk:12>", true, 12},
      {"<spk: 2>", false, 0},
      {"<spk:>", false, 0},
      {"<spk:2", false, 0},
      {"<spk:2x>", false, 0},
      {"<sp\xC3:2>", false, 0},           // truncated UTF-8 where a letter is due
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ts::SpeakerTagMatch match = ts::parse_speaker_tag(c.text, 0);
    EXPECT_EQ(match.matched, c.matched);
    if (c.matched) {
      EXPECT_EQ(match.number, c.number);
      EXPECT_EQ(match.end, std::string(c.text).size());
    }
  }
  // The end is an offset into the whole text, not a tag length: the tag starts at byte 2 and has 7
  // bytes, so it ends at 9.
  const ts::SpeakerTagMatch inside = ts::parse_speaker_tag("ab<spk:7>cd", 2);
  EXPECT_TRUE(inside.matched);
  EXPECT_EQ(inside.end, 9u);
}

TEST(TranscriptText, ParsesWordsWithTheSpeakerOfTheirTurn) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::int32_t>> words;
  };
  // Words before the first tag get -1 only if the text has a tag somewhere; a text without tags
  // gives speaker 0 throughout. An event tag is a word like the others and takes the speaker of
  // its turn.
  const Case cases[] = {
      {"hello there", {{"hello", 0}, {"there", 0}}},
      {"hi <spk:1> there <spk:0> you", {{"hi", -1}, {"there", 1}, {"you", 0}}},
      {"well\u2014yes", {{"well", 0}, {"yes", 0}}},
      {"<spk:2>a<spk:3>b <ev:laugh> c", {{"a", 2}, {"b", 3}, {"<ev:laugh>", 3}, {"c", 3}}},
      {"", {}},
      {" \u3000\u00A0 ", {}},
      {"a\xFF b", {{"a\xFF", 0}, {"b", 0}}},  // a malformed byte is kept as text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto words = ts::parse_sot_words(c.text);
    ASSERT_EQ(words.size(), c.words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].first);
      EXPECT_EQ(words[i].speaker, c.words[i].second);
      // The index runs over the whole transcript and does not restart at a speaker change.
      EXPECT_EQ(words[i].index, static_cast<std::int32_t>(i));
      // Parsing leaves kind, display and attached at their defaults; they get other values only
      // when words are cut into timing units.
      EXPECT_EQ(words[i].kind, 0);
      EXPECT_TRUE(words[i].display.empty());
      EXPECT_FALSE(words[i].attached);
    }
  }
}

TEST(TranscriptText, CleansStripsSplitsAndLabels) {
  EXPECT_EQ(ts::clean_sot_transcript("a<|im_end|> <ev:laugh> b", {"<|im_end|>", "<ev:laugh>", "<spk:1>"}),
            "a <ev:laugh> b");
  // Event and style tags stay; so does a style tag with an empty name.
  EXPECT_EQ(ts::clean_sot_transcript("x<sty:>y<eos>z", {"", "<sty:>", "<eos>"}), "x<sty:>y z");
  // The second '<' inside the token means it is not a plain event tag, so it is replaced like
  // other special tokens.
  EXPECT_EQ(ts::clean_sot_transcript("x<ev:a<b>y", {"<ev:a<b>"}), "x y");
  EXPECT_EQ(ts::clean_sot_transcript("<sty:stt>k <a><b>", {"<sty:stt>", "<a><b>"}), "<sty:stt>k");
  // Each tag turns into a space, which keeps "hello" and "world" apart; the extra spaces are then
  // collapsed and trimmed.
  EXPECT_EQ(ts::strip_speaker_tags("<spk:0>hello<spk:1> world"), "hello world");
  EXPECT_EQ(ts::strip_speaker_tags("<spk:x>  a"), "<spk:x> a");
  // The literal is split before "d" because a hex escape takes as many hex digits as follow, and
  // 'd' is one. The separator at the end must not produce an empty word.
  EXPECT_EQ(ts::split_whitespace("\ta\u2028b\u205Fc\x1C" "d\u0085"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(ts::speaker_label(-1), "unknown");
  EXPECT_EQ(ts::speaker_label(3), "spk:3");
  EXPECT_EQ(ts::speaker_label(12), "spk:12");
  EXPECT_TRUE(ts::is_tag_word("<ev:laugh>"));
  EXPECT_FALSE(ts::is_tag_word("<a><b>"));
  EXPECT_FALSE(ts::is_tag_word("<>"));
}

TEST(TranscriptText, DecodesUtf8Strictly) {
  struct Case {
    const char* bytes;
    std::vector<char32_t> code_points;
  };
  // A rejected sequence costs one replacement per byte, since decoding resumes at the very next
  // byte: three bad bytes give three U+FFFD.
  const Case cases[] = {
      {"a\xC3\xA9", {U'a', 0xE9}},
      {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},   // overlong form
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},   // surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC3", {0xFFFD}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ts::decode_utf8(c.bytes), c.code_points) << c.bytes;
  }
  std::string encoded;
  // One code point for each encoded length, from one to four bytes, so each branch of the encoder
  // runs.
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) ts::append_utf8(encoded, c);
  EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The malformed byte becomes U+FFFD and is dropped with the punctuation, while the Thai tone
  // mark and the superscript two count as lexical.
  EXPECT_EQ(ts::lexical_characters("a1,\u0E48\xFF\u00B2!"),
            (std::vector<std::string>{"a", "1", "\u0E48", "\u00B2"}));
}

// An empty display means that the unit is shown exactly as its text.
struct ExpectedUnit {
  std::string text;
  std::string display;
  bool attached;
  std::uint8_t kind;
  std::int32_t speaker;
};

// Runs parsing, script choice and unit cutting in a row, so a change in word parsing can also fail
// here.
void expect_units(const std::string& transcript, const std::string& script, const std::vector<ExpectedUnit>& expected) {
  SCOPED_TRACE(transcript);
  const auto words = ts::parse_sot_words(transcript);
  EXPECT_EQ(ts::timestamp_script(words), script);
  const auto units = ts::timestamp_units(words);
  // A wrong count must end the helper here, as the loop below indexes the expected list by unit.
  ASSERT_EQ(units.size(), expected.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(units[i].text, expected[i].text);
    EXPECT_EQ(units[i].display, expected[i].display);
    EXPECT_EQ(units[i].attached, expected[i].attached);
    EXPECT_EQ(units[i].kind, expected[i].kind);
    EXPECT_EQ(units[i].speaker, expected[i].speaker);
    EXPECT_EQ(units[i].index, static_cast<std::int32_t>(i));
  }
}

TEST(TimingUnits, FollowTheScriptOfTheTranscript) {
  // The kana decide for "ja" although 今 and 日 are Han characters. The space makes 晴 unattached,
  // and each punctuation mark joins the display of the character before it.
  expect_units("今日は、 晴れ。", "ja",
               {{"今", "", false, 1, 0},
                {"日", "", true, 1, 0},
                {"は", "は、", true, 1, 0},
                {"晴", "", false, 1, 0},
                {"れ", "れ。", true, 1, 0}});
  // Three Thai base characters, each with a tone mark: three clusters.
  expect_units("\u0E01\u0E48\u0E02\u0E49\u0E04\u0E4A", "th",
               {{"\u0E01\u0E48", "", false, 2, 0},
                {"\u0E02\u0E49", "", true, 2, 0},
                {"\u0E04\u0E4A", "", true, 2, 0}});
  // A mark that begins a word is a unit of its own.
  expect_units("\u0E48\u0E01", "th", {{"\u0E48", "", false, 2, 0}, {"\u0E01", "", true, 2, 0}});
  // Korean is recognised as a script but keeps its whitespace words as units, with kind 0.
  expect_units("안녕하세요 여러분", "ko", {{"안녕하세요", "", false, 0, 0}, {"여러분", "", false, 0, 0}});
  expect_units("hello, world", "", {{"hello,", "", false, 0, 0}, {"world", "", false, 0, 0}});
  // Leading punctuation waits for the first unit; punctuation-only words
  // join the previous unit's display; tags stay whole.
  expect_units("「 <spk:1> 中文 … <ev:laugh> 好", "zh",
               {{"中", "「 中", false, 1, 1},
                {"文", "文 …", true, 1, 1},
                {"<ev:laugh>", "", false, 0, 1},
                {"好", "", false, 1, 1}});
  // Malformed bytes are carried through as non-lexical text.
  expect_units("中\xFF文", "zh", {{"中", "中\xEF\xBF\xBD", false, 1, 0}, {"文", "", true, 1, 0}});
  expect_units("", "", {});
}

}  // namespace
