// Result conversion of the speech-LM backend, through the recognizer
// library's real postprocessor: plain text, speaker groups, millisecond
// rounding, word order, pairing of written forms and unaligned words.

#include "speechlm/salm_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace murmo_speech;
using speechlm::SalmResult;

// Built on first use and then shared by the tests, which read it through a const reference.
const asr::postproc::Postprocessor& postprocessor() {
  static const asr::postproc::Postprocessor instance({}, nullptr, true, {});
  return instance;
}

// Builds one aligned word. Times are in seconds, index is the word's place in the text, and a
// speaker of -1 means that none was assigned. Speakers count from 0 here, while the converted
// words count from 1.
asr::AlignedWord row(const std::string& word, std::int32_t index, double start, double end, std::int32_t speaker = -1,
                     const std::string& written = {}, bool no_space_before = false) {
  asr::AlignedWord w;
  w.word = word;
  w.written = written;
  w.no_space_before = no_space_before;
  w.index = index;
  w.start = start;
  w.end = end;
  w.speaker = speaker;
  return w;
}

// A result that carries alignment rows. Setting the alignment pointer is what distinguishes it
// from a plain text result, even when some words of the text have no row.
SalmResult aligned(const std::string& text, std::vector<asr::AlignedWord> words, std::int32_t unaligned = 0) {
  SalmResult result;
  result.text = text;
  result.audio_seconds = 2.5;
  result.alignment = std::make_shared<asr::SpeechLmDetails>();
  result.alignment->words = std::move(words);
  result.alignment->unaligned_words = unaligned;
  return result;
}

asr::AsrRequestOptions options(bool timestamps, bool diarization) {
  asr::AsrRequestOptions o;
  o.word_timestamps = timestamps;
  o.diarization = diarization;
  return o;
}

std::vector<std::string> word_texts(const asr::RecognitionHypothesis& h) {
  std::vector<std::string> texts;
  for (const auto& w : h.words) texts.push_back(w.text);
  return texts;
}

// With no rows there is nothing to build speaker groups from. Without diarization the speaker tag
// passes through the conversion and stays in the text; with it, the tag is removed. Runs of spaces
// shrink to one in both cases. The language "auto" yields an empty language list, a real code a
// list of one.
TEST(SalmResultConversion, TagsReachThePostprocessorUnlessDiarizationWithoutRows) {
  SalmResult result;
  result.text = "<spk:0> hello  there";
  result.audio_seconds = 1.25;
  const auto plain = speechlm::to_asr_result(result, options(false, false), "auto", postprocessor());
  // Stops the test here if there is no hypothesis, as the lines below index the first one.
  ASSERT_EQ(plain.hypotheses.size(), 1u);
  EXPECT_EQ(plain.hypotheses[0].text, "<spk:0> hello there");
  EXPECT_TRUE(plain.hypotheses[0].languages.empty());
  EXPECT_FLOAT_EQ(plain.duration, 1.25f);
  EXPECT_TRUE(plain.is_final);
  EXPECT_EQ(plain.segment_count, 1);
  EXPECT_FALSE(plain.details);
  const auto stripped = speechlm::to_asr_result(result, options(true, true), "en", postprocessor());
  EXPECT_EQ(stripped.hypotheses[0].text, "hello there");
  EXPECT_EQ(stripped.hypotheses[0].languages, std::vector<std::string>{"en"});
}

// The rows arrive out of order and are sorted by index before consecutive rows of one speaker are
// grouped: a b, then c, then d. Labels are the speaker number plus one, so d returns to label 1
// and does not open a third.
TEST(SalmResultConversion, SpeakerRunsBecomeGroupsWithOneBasedLabels) {
  const SalmResult result = aligned("<spk:0> a b <spk:1> c <spk:0> d",
                                    {row("d", 3, 1.5, 1.7, 0), row("a", 0, 0.0625, 0.2, 0), row("b", 1, 0.3, 0.5, 0),
                                     row("c", 2, 1.0625, 1.2, 1)});
  const auto converted = speechlm::to_asr_result(result, options(true, true), "en", postprocessor());
  const auto& h = converted.hypotheses[0];
  EXPECT_EQ(h.text, "a b c d");
  EXPECT_EQ(word_texts(h), (std::vector<std::string>{"a", "b", "c", "d"}));
  std::vector<std::int32_t> speakers;
  for (const auto& w : h.words) speakers.push_back(w.speaker);
  EXPECT_EQ(speakers, (std::vector<std::int32_t>{1, 1, 2, 1}));
  // 0.0625 s is exact in binary, so the product is exactly 62.5 and the tie is real. Rounding half
  // to even would give 62 here and 1062 for the word at 1.0625 s.
  EXPECT_EQ(h.words[0].start_ms, 63);   // 62.5 ms, half away from zero
  EXPECT_EQ(h.words[2].start_ms, 1063);  // 1062.5 ms
  EXPECT_EQ(h.words[0].language, "en");

  // The same rows with diarization off: the speakers they carry are ignored and each word reports
  // 0, which stands for no speaker.
  const auto undiarized = speechlm::to_asr_result(result, options(true, false), "auto", postprocessor());
  for (const auto& w : undiarized.hypotheses[0].words) {
    EXPECT_EQ(w.speaker, 0);
    EXPECT_TRUE(w.language.empty());
  }
  EXPECT_TRUE(undiarized.hypotheses[0].languages.empty());
}

// Rows y and z share both index and times, so only a stable sort keeps y ahead of z; x comes last
// in the input but has the lowest index and moves to the front. Speaker -1 becomes 0 even with
// diarization on, and an empty language yields no language, as "auto" does.
TEST(SalmResultConversion, NoSpeakerUnderDiarizationAndEqualIndexesKeepTheirOrder) {
  const SalmResult result =
      aligned("x y z", {row("y", 1, 0.5, 0.6, -1), row("z", 1, 0.5, 0.6, -1), row("x", 0, 0.1, 0.2, -1)});
  const auto converted = speechlm::to_asr_result(result, options(true, true), "", postprocessor());
  const auto& h = converted.hypotheses[0];
  EXPECT_EQ(h.text, "x y z");
  EXPECT_EQ(word_texts(h), (std::vector<std::string>{"x", "y", "z"}));  // equal times keep their order
  for (const auto& w : h.words) EXPECT_EQ(w.speaker, 0);
  EXPECT_TRUE(h.languages.empty());
}

// The written form replaces the spoken word in the text, and no_space_before joins it to the word
// before: "10" and "%" give "10%". This needs one row for each word of the group, because the two
// are matched by position.
TEST(SalmResultConversion, WrittenFormsOnlyWhenEveryWordPairs) {
  const SalmResult paired = aligned("ten percent", {row("ten", 0, 0.0, 0.2, -1, "10"), row("percent", 1, 0.2, 0.4, -1, "%", true)});
  const auto converted = speechlm::to_asr_result(paired, options(true, false), "en", postprocessor());
  EXPECT_EQ(converted.hypotheses[0].text, "10%");
  EXPECT_EQ(converted.hypotheses[0].words[0].written, "10");
  EXPECT_TRUE(converted.hypotheses[0].words[1].no_space_before);
  // The postprocessor drops a word left empty: the group's words no longer
  // pair with its rows, so none keeps a written form.
  const SalmResult dropped =
      aligned("ten percent", {row("ten", 0, 0.0, 0.2, -1, "10"), row("  ", 1, 0.2, 0.3), row("percent", 2, 0.3, 0.4, -1, "%", true)});
  const auto merged = speechlm::to_asr_result(dropped, options(true, false), "en", postprocessor());
  // Three rows went in and two words came out. Matching by position would hand "percent" the
  // written form of the blank row, so the written forms of the whole group are given up.
  ASSERT_EQ(merged.hypotheses[0].words.size(), 2u);
  for (const auto& w : merged.hypotheses[0].words) {
    EXPECT_TRUE(w.written.empty());
    EXPECT_FALSE(w.no_space_before);
  }
}

// The word "two" has no row, which leaves a gap between indexes 0 and 2. The text therefore comes
// from the full transcript and not from joining the rows, while the word list holds just the words
// that have times.
TEST(SalmResultConversion, UnalignedWordsLeaveTheFullTextAndTheAlignedWords) {
  const SalmResult result = aligned("<spk:0> one two  three", {row("one", 0, 0.0, 0.2, 0), row("three", 2, 0.5, 0.7, 0)}, 1);
  const auto converted = speechlm::to_asr_result(result, options(true, true), "en", postprocessor());
  EXPECT_EQ(converted.hypotheses[0].text, "one two three");
  EXPECT_EQ(word_texts(converted.hypotheses[0]), (std::vector<std::string>{"one", "three"}));
}

}  // namespace
