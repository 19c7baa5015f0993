// The transcriber's identity lines, instruction and language, and the last step
// of a run: sentence segments, coverage, the summary line and the transcript.
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "transcript/missed_speech_audit.h"
#include "transcript/sentence_ends.h"
#include "transcript/speech_chunking.h"
#include "transcription/nemotron_speech_server.h"
#include "transcription/nemotron_transcriber.h"

#include <cld2/public/compact_lang_det.h>

#include <cmath>

namespace dedava {
namespace {

// The identity lines carry a hand-kept label for this instruction, not its text. A changed wording
// alone leaves the identity as it was, so the label has to change with it.
constexpr std::string_view instructionText =
    "Transcribe this audio. Include all spoken words and verbal fillers. Write numbers as spoken. Use punctuation "
    "and capitalization. Start every speaker turn with a speaker tag such as <spk:0>, <spk:1>, <spk:2>, etc.; "
    "assign one stable tag per speaker and keep speaker identities consistent. Output only the speaker-tagged "
    "transcript.";

std::string seconds(double value) { return formatShortestDecimal(value); }

// Cuts towards zero rather than rounding: 12.9 becomes 12.
std::string wholeSeconds(double value) {
  return formatInteger(static_cast<std::int64_t>(std::trunc(value)));
}

}  // namespace

// The base class is initialized first and copies the language into its message; only then is the
// parameter moved into the field. The message is shown to the user as it stands.
UnsupportedSourceLanguage::UnsupportedSourceLanguage(std::string language)
    : std::runtime_error(language +
                         " isn't a language this version can transcribe. Choose another in Settings > Speech, or "
                         "Automatic. Nothing was saved."),
      language_(std::move(language)) {}

std::string NemotronTranscriber::instruction(const std::optional<std::string>& sourceLanguage) {
  std::string text(instructionText);
  // The language is inserted exactly as the caller gave it: "German" adds "The speech is in
  // German." Without one, the model gets no hint about the language.
  if (sourceLanguage) text += " The speech is in " + *sourceLanguage + ".";
  return text;
}

// The language detector stands in for the platform's natural-language
// recognizer; "un" is its undetermined language.
std::optional<std::string> NemotronTranscriber::dominantLanguage(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool reliable = false;
  CLD2::Language language =
      CLD2::DetectLanguage(text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, &reliable);
  const char* code = CLD2::LanguageCode(language);
  // A missing, empty or undetermined code becomes no language at all, so callers need to test only
  // for an empty optional.
  if (code == nullptr) return std::nullopt;
  std::string identifier(code);
  if (identifier.empty() || identifier == "un") return std::nullopt;
  // Keeps the part before the first hyphen, so "zh-Hant" becomes "zh". Without a hyphen find()
  // returns npos and the whole code stays.
  identifier = identifier.substr(0, identifier.find('-'));
  // The detector still names Hebrew by its withdrawn code; a chosen Hebrew is "he".
  if (identifier == "iw") return "he";
  return identifier;
}

std::vector<TranscriptSegment> NemotronTranscriber::segments(const std::vector<std::vector<TranscriptWord>>& spanWords,
                                                             const std::optional<std::string>& language) {
  std::vector<TranscriptSegment> result;
  // Makes one segment of the words [from, to). The range must not be empty, since the first word
  // is read straight away; both calls below keep to that.
  auto emit = [&result](const std::vector<TranscriptWord>& words, std::size_t from, std::size_t to) {
    TranscriptSegment segment;
    // The id is the number of segments so far, so numbering starts at 0 and runs on across spans
    // without gaps.
    segment.id = static_cast<std::int64_t>(result.size());
    segment.start = words[from].start;
    // The last word need not be the one that ends last: with ends at 4.0 and then 3.8 the segment
    // ends at 4.0.
    double latestEnd = words[from].end;
    std::vector<std::string_view> texts;
    std::vector<TranscriptWord> kept;
    for (std::size_t i = from; i < to; ++i) {
      latestEnd = std::max(latestEnd, words[i].end);
      texts.push_back(words[i].text);
      kept.push_back(words[i]);
    }
    // Keeps the end from falling before the start, even if the word times are reversed.
    segment.end = std::max(segment.start, latestEnd);
    segment.text = TranscriptWord::spokenText(texts);
    segment.words = std::move(kept);
    result.push_back(std::move(segment));
  };
  std::optional<std::string_view> code;
  // Only a view of the caller's string, which outlives the loops below.
  if (language) code = *language;
  for (const auto& words : spanWords) {
    std::vector<std::string> texts;
    texts.reserve(words.size());
    // The sentence check takes plain texts. It gets the whole span with an index, so it can look
    // at the words around the one it judges.
    for (const auto& word : words) texts.push_back(word.text);
    std::size_t from = 0;
    for (std::size_t j = 0; j < words.size(); ++j) {
      // A segment closes with the word that ends a sentence. With five words and ends at indexes 1
      // and 3, the segments are [0, 2) and [2, 4), and the fifth word is left for the step after
      // the loop.
      if (SentenceEnds::ends(j, texts, code)) {
        emit(words, from, j + 1);
        from = j + 1;
      }
    }
    // Words after the last sentence end form a segment of their own, so none is lost and no
    // segment reaches into the next span. A span without words yields nothing.
    if (from < words.size()) emit(words, from, words.size());
  }
  return result;
}

std::string NemotronTranscriber::unreadSummary(const TranscriptUnreadRange& range) {
  // The second number is a length, not an end: a range from 12.7 to 15.9 with criterion "x" gives
  // "x@12s+3s". A reversed range gives a length of 0.
  return range.criterion + "@" + wholeSeconds(range.start) + "s+" + wholeSeconds(std::max(0.0, range.end - range.start)) +
         "s";
}

NemotronTranscriber::Assembly NemotronTranscriber::assemble(const ReadResult& result, std::size_t spanCount,
                                                            const TranscriptDetectedSpeech& detected,
                                                            double sourceDuration,
                                                            const std::optional<std::string>& sourceLanguage,
                                                            const MediaTranscriptionRequestIdentity& identity) {
  // Sentences are split by the language in the reading's result. The language chosen by the caller
  // is used here for the summary line only.
  auto segmentList = segments(result.spanWords, result.language);
  auto coverage = TranscriptCoverage::make(sourceDuration, segmentList, result.emptyReadings, result.unread, detected);
  std::size_t wordCount = 0;
  // The word list of a segment is optional, so one without a list counts as 0 words.
  for (const auto& segment : segmentList) wordCount += segment.words ? segment.words->size() : 0;

  // The audit stops at the shorter of the two lengths: for a source of 60 s and detector audio of
  // 59.2 s it looks at 59.2 s.
  auto report = MissedSpeechAudit::compare(detected.ranges, segmentList, std::min(sourceDuration, detected.audioDuration));
  std::string unread = "[";
  for (std::size_t i = 0; i < result.unread.size(); ++i) {
    // Each entry is quoted and all but the first get a comma before them, as in ["x@12s+3s",
    // "y@40s+6s"]. With nothing unread the brackets stay empty.
    unread += (i ? ", \"" : "\"") + unreadSummary(result.unread[i]) + "\"";
  }
  unread += "]";
  std::string tags = "[";
  for (std::size_t i = 0; i < result.speakerTags.size(); ++i) {
    tags += (i ? ", " : "") + formatInteger(result.speakerTags[i]);
  }
  tags += "]";
  // In this line "auto" means the caller chose no language, while "none" at the end means the
  // reading's result has none.
  std::string line = "NemotronTranscriber: spans=" + formatInteger(static_cast<std::int64_t>(spanCount)) +
                     " readings=" + formatInteger(result.readings) +
                     " words=" + formatInteger(static_cast<std::int64_t>(wordCount)) +
                     " emptyReadings=" + formatInteger(static_cast<std::int64_t>(result.emptyReadings.size())) +
                     " cutShort=" + formatInteger(result.cutShort) + " continuations=" + formatInteger(result.continuations) +
                     " rereadInPieces=" + formatInteger(result.rereadInPieces) + " unread=" + unread +
                     " speakerTagsPerReading=" + tags + " sourceLanguage=" + sourceLanguage.value_or("auto") +
                     " detectedSpeech=" + seconds(report.detectedSpeechDuration) +
                     "s missedSpeech=" + seconds(report.missedSpeechDuration()) + "s missedSpeechAtLeast2s=" +
                     seconds(report.missedSpeechDuration(MissedSpeechAudit::DurationProfile::boundarySlopCeiling)) +
                     "s language=" + result.language.value_or("none");
  CoreLog::info(line);
  // The segments are moved away here, so coverage, word count and audit have to be finished
  // before. The digest ties the transcript to the identity the caller passed in.
  Transcript transcript(std::move(segmentList), result.language, std::string(modelIdentifier),
                        identity.generationDigest(), std::move(coverage));
  return {std::move(transcript), std::move(line)};
}

// ---- identity ------------------------------------------------------------------

std::vector<std::string> NemotronTranscriber::decodeConfigurationIdentity(const NemotronSpeechModels::Pins& pins) {
  // Joins the levels in their order, so 600, 120 and 30 become "600s-120s-30s".
  auto levelsText = [] {
    std::string text;
    for (std::size_t i = 0; i < levels.size(); ++i) text += (i ? "-" : "") + formatInteger(levels[i]) + "s";
    return text;
  };
  auto d = [](double value) { return formatShortestDecimal(value); };
  auto i = [](std::int64_t value) { return formatInteger(value); };
  // Numbers taken from constants follow a change of the constant by themselves. The rest, such as
  // "budget6ps" and the version endings, is plain text: when a rule changes without its constant,
  // its line must be edited by hand, or transcripts made under both rules carry the same identity.
  // The pins are shortened to their first 12 or 16 characters; a shorter one goes in whole.
  return {
      "decoder=" + pins.decoderRepository + "@" + pins.revision.substr(0, 12) + ":" + pins.decoderSHA256.substr(0, 16) +
          "+" + pins.encoderSHA256.substr(0, 16),
      "murmo-speech=0.3.0+dedava.alignment1-cpu",
      "server=sequences1-ctx" + i(NemotronSpeechServer::contextSize) + "-mtp0-temperature0-word-timestamps-v1",
      "instruction=spkp-measured-2026-10-29-v1",
      "gate=silero-spans-merge" + d(SpeechChunking::mergeGapSeconds) + "-pad" + d(SpeechChunking::padSeconds) + "-v1",
      "chunks=levels-" + levelsText() + "-quietest-last" + d(cutSearchSeconds) + "-window" +
          d(quietWindowSeconds) + "-v1",
      "continuation=budget6ps-or-" + i(repetitionCount) + "-repeats-of-1to8-or-silero" +
          d(missedSpeechSeconds) + "s-after-last-word+" + d(wordMargin) +
          "-keep-through-last-sentence-end-after" + d(earliestFactor) + "-else-early-all-if-advance" +
          d(fallbackAdvance) + "-small-advances" + i(smallAdvancesGivingUp) + "-in-a-row" +
          "-else-next-shorter-level-else-unread-empty-with-silero" + d(missedSpeechSeconds) +
          "s-reread-unaligned-reread" + "-resume-quietest-from-next-start-less" + d(resumeLead) +
          "-skipped-silero" + d(missedSpeechSeconds) +
          "s-between-words-resume-at-gap-or-before-first-reread-shorter-v6",
      "sentenceEnds=per-language-titles-closers-spoken-letters-v2",
      "words=server-time-order-aligned-or-unread-v2",
      "segments=sentences-within-span-v1",
      "language=chosen-or-nllanguage-dominant-v1",
      "audioPreparation=lossless-16k-mono-f32-wav-from-the-recording-itself-v2",
  };
}

MediaTranscriptionRequestIdentity NemotronTranscriber::transcriptionIdentity(
    const NemotronSpeechModels::Pins& pins, const std::optional<std::string>& sourceLanguage) {
  // The model identifier and the configuration lines together make the identity. Nothing in it
  // depends on the recording, so requests with equal pins and language get the same one.
  MediaTranscriptionRequestIdentity identity{
      NonServingGeneratorIdentity::nemotronSpeech(std::string(modelIdentifier)), decodeConfigurationIdentity(pins)};
  if (sourceLanguage) {
    // Placed first, with the other lines unchanged after it: "de" gives
    // "sourceLanguage=de-every-request-v1". The text is taken as given, so two spellings of one
    // language make two identities, and either differs from a request without a language.
    identity.decodeConfiguration.insert(identity.decodeConfiguration.begin(),
                                        "sourceLanguage=" + *sourceLanguage + "-every-request-v1");
  }
  return identity;
}

}  // namespace dedava
