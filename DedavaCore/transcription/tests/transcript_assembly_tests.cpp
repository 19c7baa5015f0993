/*
 * Checks the static functions of NemotronTranscriber that surround the reading itself: the
 * configuration lines of its identity, language detection, the instruction, the grouping of words
 * into segments and the assembly of a finished reading. Fixed pins and words made by hand go in,
 * so no recognizer runs. The golden lines stand alone for automatic language and behind one more
 * line for a chosen one. The assembly tests fill a ReadResult and compare the summary line, the
 * segments and the coverage derived from it.
 */
#include "foundation/core_log.h"
#include "llmserving/llm_serving_identity.h"
#include "transcript/speech_text.h"
#include "transcription/nemotron_transcriber.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

// The identity shows these values shortened: 12 characters of the revision and 16 of each digest.
// Both digests change character after the sixteenth, so a longer cut would show up as a b or a 2
// in the first golden line.
NemotronSpeechModels::Pins testPins() {
  return {"example-org/speech-decoder-gguf", "0123456789abcdef0123456789abcdef01234567",
          "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbcccccccccccccccccccccccccccccccc",
          "1111111111111111222222222222222233333333333333333333333333333333"};
}

// These lines enter the generation digest, so a change in their wording or order gives new digests
// for the same recording. The adjacent literals of the continuation entry join into one string,
// which makes twelve entries in all.
const std::vector<std::string> goldenLines = {
    "decoder=example-org/speech-decoder-gguf@0123456789ab:aaaaaaaaaaaaaaaa+1111111111111111",
    "murmo-speech=0.3.0+dedava.alignment1-cpu",
    "server=sequences1-ctx16384-mtp0-temperature0-word-timestamps-v1",
    "instruction=spkp-measured-2026-10-29-v1",
    "gate=silero-spans-merge3.0-pad0.25-v1",
    "chunks=levels-600s-120s-30s-quietest-last5.0-window0.1-v1",
    "continuation=budget6ps-or-20-repeats-of-1to8-or-silero5.0s-after-last-word+1.0-keep-through-last-sentence-end-"
    "after0.1-else-early-all-if-advance0.5-small-advances8-in-a-row-else-next-shorter-level-else-unread-empty-with-"
    "silero5.0s-reread-unaligned-reread-resume-quietest-from-next-start-less0.3-skipped-silero5.0s-between-words-"
    "resume-at-gap-or-before-first-reread-shorter-v6",
    "sentenceEnds=per-language-titles-closers-spoken-letters-v2",
    "words=server-time-order-aligned-or-unread-v2",
    "segments=sentences-within-span-v1",
    "language=chosen-or-nllanguage-dominant-v1",
    "audioPreparation=lossless-16k-mono-f32-wav-from-the-recording-itself-v2",
};

TEST(TranscriberIdentity, DecodeConfigurationLinesAreTheGoldenText) {
  EXPECT_EQ(NemotronTranscriber::decodeConfigurationIdentity(testPins()), goldenLines);
  auto automatic = NemotronTranscriber::transcriptionIdentity(testPins(), std::nullopt);
  EXPECT_EQ(automatic.decodeConfiguration, goldenLines);
  EXPECT_EQ(automatic.generator.generatorFamily(), "nemotron-transcribe");
  EXPECT_EQ(automatic.generator.generatorVariant(), "nemotron-3.5-transcribe-30b-a4b-ad-q2_0_m");

  auto english = NemotronTranscriber::transcriptionIdentity(testPins(), "English");
  // The twelve golden lines plus the language line give 13. This is an ASSERT because front() and
  // begin() + 1 below need a vector that is not empty.
  ASSERT_EQ(english.decodeConfiguration.size(), 13u);
  EXPECT_EQ(english.decodeConfiguration.front(), "sourceLanguage=English-every-request-v1");
  EXPECT_EQ(std::vector<std::string>(english.decodeConfiguration.begin() + 1, english.decodeConfiguration.end()),
            goldenLines);
  // A chosen language changes the digest even though the remaining lines are the same, so the two
  // kinds of request stay apart.
  EXPECT_NE(english.generationDigest(), automatic.generationDigest());
}

TEST(TranscriberLanguage, DominantLanguageOfSentences) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"The weather was lovely this morning, so we walked down to the harbour and watched the boats come in.", "en"},
      {"Das Wetter war heute Morgen wunderschön, deshalb sind wir zum Hafen gegangen und haben die Boote "
       "beobachtet.",
       "de"},
      {"今朝は天気がとても良かったので、私たちは港まで歩いて、船が入ってくるのを眺めました。", "ja"},
      {"מזג האוויר היה נפלא הבוקר, אז הלכנו לנמל וצפינו בסירות שנכנסו לאט.", "he"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NemotronTranscriber::dominantLanguage(c.text), c.code) << c.text;
  // Heard or chosen, a language has one code.
  EXPECT_EQ(SpeechText::languageCode("Hebrew"), "he");
}

TEST(TranscriberLanguage, InstructionNamesTheChosenLanguage) {
  const auto automatic = NemotronTranscriber::instruction(std::nullopt);
  EXPECT_TRUE(automatic.starts_with("Transcribe this audio. Include all spoken words"));
  EXPECT_TRUE(automatic.ends_with("Output only the speaker-tagged transcript."));
  EXPECT_EQ(NemotronTranscriber::instruction("English"), automatic + " The speech is in English.");
}

TranscriptWord word(double start, double end, std::string text) { return {start, end, std::move(text), std::nullopt}; }

TEST(TranscriptAssembly, SegmentsAreSentencesWithinSpans) {
  // Two words of which the first ends a sentence; two spans without any
  // sentence end, the second starting right after the first; a word whose end
  // lies before its start.
  const std::vector<std::vector<TranscriptWord>> spans = {
      {word(1.0, 1.5, "Hello."), word(1.6, 2.0, "again")},
      {word(3.0, 3.4, "no"), word(3.5, 3.9, "end")},
      {word(3.9, 4.2, "still"), word(4.3, 4.1, "going")},
      {},
  };
  // The first span splits after "Hello." into two segments. The second and third stay separate
  // although one ends and the other starts at 3.9, because a segment does not cross spans. The
  // empty span adds none, so 2 + 1 + 1 = 4.
  const auto segments = NemotronTranscriber::segments(spans, "en");
  ASSERT_EQ(segments.size(), 4u);
  const std::vector<std::string> texts = {"Hello.", "again", "no end", "still going"};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].id, static_cast<std::int64_t>(i));
    EXPECT_EQ(segments[i].text, texts[i]);
    EXPECT_FALSE(segments[i].speakerId.has_value());
  }
  EXPECT_EQ(segments[0].end, 1.5);
  EXPECT_EQ(segments[3].start, 3.9);
  // The end is 4.2, the later of the two word ends, and not the 4.1 of the last word.
  EXPECT_EQ(segments[3].end, 4.2);
  ASSERT_TRUE(segments[3].words.has_value());
  EXPECT_EQ(segments[3].words->size(), 2u);

  // The only word ends a second before it starts; the segment then has zero length, not a negative
  // one.
  const auto single = NemotronTranscriber::segments({{word(5, 4, "back")}}, std::nullopt);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].end, single[0].start);
}

TEST(TranscriptAssembly, TranscriptCoverageAndSummaryLine) {
  NemotronTranscriber::ReadResult result;
  // The later speech comes first here, so reading order and time order differ: "Second.", "Words"
  // and "First." get the ids 0, 1 and 2 before the segments are sorted by time.
  result.spanWords = {{word(10.0, 10.5, "Second."), word(10.5, 12.0, "Words")}, {word(1.0, 3.0, "First.")}};
  result.emptyReadings = {{50, 55}, {55, 60}, {58, 62}};
  // One stretch runs past the 100 s recording and one lies wholly before it. The summary lists all
  // three as given; the coverage keeps two, sorted by start and cut to the recording: 12.7 to 45.2
  // and 70 to 100.
  result.unread = {{70, 120, "nemotron.repetition", 3, 0.5f}, {12.7, 45.2, "nemotron.outputCap", 1, 0.25f},
                   {-5, -1, "nemotron.unaligned", 2, 0.1f}};
  result.readings = 7;
  result.cutShort = 3;
  result.continuations = 1;
  result.rereadInPieces = 1;
  result.speakerTags = {1, 2, 0};
  result.language = "en";
  const auto detected = TranscriptDetectedSpeech::make("silero-vad", "test", 100, {{1, 3}, {20, 30}});
  const auto identity = NemotronTranscriber::transcriptionIdentity(testPins(), "English");

  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&lines](const std::string& line) { lines.push_back(line); });
  const auto assembly = NemotronTranscriber::assemble(result, 4, detected, 100, "English", identity);
  // The lambda refers to the local vector, so it has to be replaced before the test ends; a later
  // log line would otherwise write to a destroyed object.
  CoreLog::setSinkForTesting({});

  // spans=4 is the argument, not the two entries of spanWords. Unread stretches print as start and
  // length with fractions dropped: 12.7 to 45.2 gives 12s+32s. Detected speech is 2 + 10 = 12 s,
  // and the 10 s from 20 to 30 hold no word, so they are missed.
  const std::string expected =
      "NemotronTranscriber: spans=4 readings=7 words=3 emptyReadings=3 cutShort=3 continuations=1 rereadInPieces=1 "
      "unread=[\"nemotron.repetition@70s+50s\", \"nemotron.outputCap@12s+32s\", \"nemotron.unaligned@-5s+4s\"] "
      "speakerTagsPerReading=[1, 2, 0] sourceLanguage=English detectedSpeech=12.0s missedSpeech=10.0s "
      "missedSpeechAtLeast2s=10.0s language=en";
  EXPECT_EQ(assembly.summaryLine, expected);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(expected), std::string::npos);

  const Transcript& transcript = assembly.transcript;
  ASSERT_EQ(transcript.segments().size(), 3u);
  EXPECT_EQ(transcript.segments()[0].text, "First.");  // chronological; ids keep reading order
  EXPECT_EQ(transcript.segments()[0].id, 2);
  EXPECT_EQ(transcript.language(), "en");
  EXPECT_EQ(transcript.modelIdentifier(), "nemotron-3.5-transcribe-30b-a4b-ad-q2_0_m");
  EXPECT_EQ(transcript.schemaVersion(), 11);
  // The digest is computed again from its parts with the schema text spelled out, so a changed
  // schema in the transcriber shows here.
  EXPECT_EQ(transcript.transcriptionGenerationDigest(),
            GenerationDigest::digest(identity.decodeConfiguration, identity.generator,
                                     "media-transcription-request-v21-nemotron-transcribe"));
  ASSERT_TRUE(transcript.coverage().has_value());
  const auto& coverage = *transcript.coverage();
  EXPECT_EQ(coverage.sourceDuration, 100);
  // The words cover 1 to 3 and 10 to 12, together 4 s. What is left of 0 to 100 is uncovered,
  // including the stretches that were read as empty or stayed unread.
  EXPECT_DOUBLE_EQ(coverage.coveredDuration, 4.0);
  EXPECT_EQ(coverage.uncoveredRanges,
            (std::vector<TranscriptCoverageRange>{{0, 1}, {3, 10}, {12, 100}}));
  // 50 to 55 and 55 to 60 touch, and 58 to 62 overlaps, so the three become one range, while the
  // summary still counts 3 readings.
  EXPECT_EQ(coverage.modelReportedNoSpeechRanges, (std::vector<TranscriptCoverageRange>{{50, 62}}));
  ASSERT_TRUE(coverage.unreadRanges.has_value());
  ASSERT_EQ(coverage.unreadRanges->size(), 2u);
  EXPECT_EQ(coverage.unreadRanges->at(0).criterion, "nemotron.outputCap");
  EXPECT_EQ(coverage.unreadRanges->at(1).end, 100);
  EXPECT_EQ(coverage.detectedSpeech, detected);
}

TEST(TranscriptAssembly, NoWordsGiveNoLanguageAndOneUncoveredRange) {
  NemotronTranscriber::ReadResult result;
  const auto detected = TranscriptDetectedSpeech::make("silero-vad", "test", 30, {});
  const auto assembly = NemotronTranscriber::assemble(result, 0, detected, 30, std::nullopt,
                                                      NemotronTranscriber::transcriptionIdentity(testPins(), std::nullopt));
  // Absent values are printed as words: auto for a language that was not chosen, none for one that
  // was not found.
  EXPECT_TRUE(assembly.summaryLine.ends_with(
      "unread=[] speakerTagsPerReading=[] sourceLanguage=auto detectedSpeech=0.0s missedSpeech=0.0s "
      "missedSpeechAtLeast2s=0.0s language=none"))
      << assembly.summaryLine;
  EXPECT_FALSE(assembly.transcript.language().has_value());
  EXPECT_TRUE(assembly.transcript.segments().empty());
  // Without words the whole 30 s are one uncovered range, not an empty list.
  EXPECT_EQ(assembly.transcript.coverage()->uncoveredRanges, (std::vector<TranscriptCoverageRange>{{0, 30}}));
}

}  // namespace
}  // namespace dedava
