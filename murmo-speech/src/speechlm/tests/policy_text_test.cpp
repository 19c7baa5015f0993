// Text policy: whitespace, UTF-8 repair, speaker tags, the response stream,
// near-silence and usage.
#include "speechlm/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace policy = murmo_speech::speechlm::policy;

// Byte strings are put through the text helpers and compared byte for byte; special characters are
// written as UTF-8 escapes, so the results do not hang on the encoding of the source. The
// streaming class is held against the one-shot function: the pieces it shows must add up to
// response_text of the whole. The last two tests turn from text to sample levels and token counts.
const std::string kIdeographicSpace = "\xE3\x80\x80";   // U+3000
const std::string kNoBreakSpace = "\xC2\xA0";           // U+00A0
const std::string kZeroWidthSpace = "\xE2\x80\x8B";     // U+200B
const std::string kReplacement = "\xEF\xBF\xBD";        // U+FFFD

TEST(TextPolicyTest, WhitespaceSetHoldsTheTwentyNineCodePoints) {
  int count = 0;
  // Walks the entire Unicode range up to U+10FFFF, so a code point added to the set by mistake
  // changes the count even if it is not listed below.
  for (char32_t c = 0; c < 0x110000; ++c) count += policy::py_isspace(c) ? 1 : 0;
  EXPECT_EQ(count, 29);
  for (char32_t c : {U'\t', U'\r', U'\x1C', U'\x1F', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(policy::py_isspace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'a', U'\x08'}) {
    EXPECT_FALSE(policy::py_isspace(c)) << static_cast<unsigned>(c);
  }
}

TEST(TextPolicyTest, StrippingUsesTheWhitespaceSetAndStopsAtIllFormedBytes) {
  struct Case {
    std::string input, strip, rstrip;
  };
  // Stripping ends at the first byte that is not part of a whitespace character. In " a \xC3" the
  // cut-off lead byte ends the text, so the space before it stays.
  const std::vector<Case> cases = {
      {kIdeographicSpace + kNoBreakSpace + "word" + kNoBreakSpace + kIdeographicSpace, "word",
       kIdeographicSpace + kNoBreakSpace + "word"},
      {kZeroWidthSpace + "a" + kZeroWidthSpace, kZeroWidthSpace + "a" + kZeroWidthSpace,
       kZeroWidthSpace + "a" + kZeroWidthSpace},
      {" a \xC3", "a \xC3", " a \xC3"},
      {"\xA0 ", "\xA0", "\xA0"},  // a lone continuation byte is not a space
      {" \t\n ", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy::py_strip(c.input), c.strip) << c.input;
    EXPECT_EQ(policy::response_text(c.input), c.strip) << c.input;
    EXPECT_EQ(policy::py_rstrip(c.input), c.rstrip) << c.input;
  }
}

TEST(TextPolicyTest, Utf8RepairAndPendingBytes) {
  struct Case {
    std::string input, lossy, finish;
    std::size_t pending;
  };
  // Pending counts the bytes at the end that more input could still complete. utf8_lossy turns
  // such a tail into one replacement character and utf8_finish drops it: "\xF0\x9F\x98" has 3
  // pending bytes. "\xE0\x80" can no longer become a character, so nothing is pending and both
  // functions replace each byte.
  const std::vector<Case> cases = {
      {"\xE2\x82", kReplacement, "", 2},
      {"\xE2\x82" "A", kReplacement + "A", kReplacement + "A", 0},
      {"a\xE2\x82", "a" + kReplacement, "a", 2},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC", 0},
      {"\xF0", kReplacement, "", 1},
      {"\xC3", kReplacement, "", 1},
      {"\x80\x80\x80", kReplacement + kReplacement + kReplacement, kReplacement + kReplacement + kReplacement, 0},
      {"\xC0\xAF", kReplacement + kReplacement, kReplacement + kReplacement, 0},
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement, kReplacement + kReplacement + kReplacement, 0},
      {"\xF0\x9F\x98", kReplacement, "", 3},
      {"\xE0\x80", kReplacement + kReplacement, kReplacement + kReplacement, 0},
      {"x\xF4\x90", "x" + kReplacement + kReplacement, "x" + kReplacement + kReplacement, 0},
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy::utf8_lossy(c.input), c.lossy) << testing::PrintToString(c.input);
    EXPECT_EQ(policy::utf8_finish(c.input), c.finish) << testing::PrintToString(c.input);
    EXPECT_EQ(policy::utf8_pending(c.input), c.pending) << testing::PrintToString(c.input);
  }
}

TEST(TextPolicyTest, SpeakerTagsAreRemovedWithTheSpacesAfterThem) {
  // A tag needs at least one digit and the closing bracket, otherwise it stays as text. Whitespace
  // at the end goes even when there was no tag, as in "ends  ".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<spk:0> hello <SPK:12>  there", "hello there"},
      {"<Spk:3>word", "word"},
      {"<spk:> keep", "<spk:> keep"},
      {"<spk:1 keep", "<spk:1 keep"},
      {"text <spk:1>   ", "text"},
      {"ends  ", "ends"},
      {"<spk:1", "<spk:1"},
      {"a<spk:7>b", "ab"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(policy::strip_speaker_tags(input), expected) << input;
}

TEST(TextPolicyTest, ResponseStreamHoldsBackWhitespaceUntilTextFollows) {
  policy::ResponseTextStream stream;
  // Whitespace before the first text is dropped for good; later whitespace waits in pending and
  // comes out ahead of the next text.
  EXPECT_EQ(stream.push("  "), "");
  EXPECT_EQ(stream.push("word"), "word");
  EXPECT_EQ(stream.push(" "), "");
  EXPECT_EQ(stream.push("\n"), "");
  EXPECT_EQ(stream.pending, " \n");
  EXPECT_EQ(stream.push("next" + kIdeographicSpace), " \nnext");
  EXPECT_EQ(stream.push("\xFF"), kIdeographicSpace + "\xFF");  // ill-formed bytes pass as they are

  const std::vector<std::string> pieces = {"\t", " Hello", ",", " ", "wor", "ld", " ", kNoBreakSpace};
  policy::ResponseTextStream whole;
  std::string shown;
  std::string full;
  for (const std::string& piece : pieces) {
    shown += whole.push(piece);
    full += piece;
  }
  // The leading tab and the trailing spaces were never shown, so the pieces need no correction at
  // the end.
  EXPECT_EQ(shown, policy::response_text(full));
}

TEST(TextPolicyTest, NearSilence) {
  // No samples at all count as near silence, and the null pointer is accepted with a length of
  // zero.
  EXPECT_TRUE(policy::near_silent(nullptr, 0));
  EXPECT_FALSE(policy::near_silent(std::vector<float>(1000, 0.0005f).data(), 1000));
  EXPECT_TRUE(policy::near_silent(std::vector<float>(1000, 2e-5f).data(), 1000));
  EXPECT_FALSE(policy::near_silent(std::vector<float>(1000, 4e-5f).data(), 1000));  // RMS 4e-5
  std::vector<float> one_loud(1000, 0.0f);
  // One sample of this size among 1000 gives an RMS of about 3.2e-5, above the 2e-5 that passes as
  // silent. Its negative sign must not hide it.
  one_loud[999] = -0.001f;
  EXPECT_FALSE(policy::near_silent(one_loud.data(), one_loud.size()));
}

TEST(TextPolicyTest, UsageCountsTheEndTokenAndAudioOnce) {
  // The prompt takes text and audio together, 10 + 50 = 60, and the end token makes 7 completion
  // tokens 8.
  const policy::Usage usage = policy::decode_usage(10, 50, 7, true);
  EXPECT_EQ(usage.prompt_tokens, 60);
  EXPECT_EQ(usage.completion_tokens, 8);
  EXPECT_EQ(usage.audio_tokens, 50);
  EXPECT_EQ(policy::decode_usage(10, 50, 7, false).completion_tokens, 7);

  std::optional<policy::Usage> total;
  // Adding a missing usage leaves the total unset and does not make it zero.
  policy::add_usage(total, std::nullopt);
  EXPECT_FALSE(total.has_value());
  policy::add_usage(total, usage);
  ASSERT_TRUE(total.has_value());
  policy::add_usage(total, policy::decode_usage(20, 50, 3, false));
  // Prompt and completion tokens add up, 60 + 70 and 8 + 3, while the audio count stays at 50.
  EXPECT_EQ(total->prompt_tokens, 130);
  EXPECT_EQ(total->completion_tokens, 11);
  EXPECT_EQ(total->audio_tokens, 50);

  // A total without an audio count takes over the one from the usage added to it.
  std::optional<policy::Usage> without_audio = policy::Usage{5, 1, std::nullopt};
  policy::add_usage(without_audio, usage);
  EXPECT_EQ(without_audio->audio_tokens, 50);
}

}  // namespace
