// Result conversion of the speech-LM recognizer backend: an engine result
// becomes one recognition hypothesis whose text went through the recognizer
// library's postprocessor; with word timings or diarization asked for, the
// aligned words become timed words, grouped by speaker under diarization.

#include "speechlm/salm_backend.h"

#include "speechlm/policy.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace murmo_speech::speechlm {

namespace {

// "auto" and the empty string both stand for no particular language.
bool names_language(const std::string& language) { return !language.empty() && language != "auto"; }

// Seconds to whole milliseconds, halves away from zero.
std::int64_t milliseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1000.0)); }

using Row = std::reference_wrapper<const asr::AlignedWord>;

// Runs of consecutive rows of one speaker (all rows when not diarizing).
std::vector<std::vector<Row>> speaker_groups(const std::vector<Row>& rows, bool diarization) {
  // Speakers 1, 1, 0, 1 give three groups: a speaker who returns starts a new one, so the order of
  // the talk is kept. No group is ever empty, which convert_group needs for its front().
  std::vector<std::vector<Row>> groups;
  for (const Row& row : rows) {
    if (groups.empty() || (diarization && groups.back().front().get().speaker != row.get().speaker)) groups.emplace_back();
    groups.back().push_back(row);
  }
  return groups;
}

// Appends the group's words to the hypothesis and returns the group's
// postprocessed text.
std::string convert_group(const std::vector<Row>& group, const asr::AsrRequestOptions& options,
                          const std::string& language, const asr::postproc::Postprocessor& postprocessor,
                          asr::RecognitionHypothesis& hypothesis) {
  // The text is joined from the written forms while the timings carry the plain words, so the two
  // can differ for the same row.
  std::string text;
  std::vector<asr::WordTiming> timings;
  for (const Row& ref : group) {
    const asr::AlignedWord& row = ref.get();
    if (!text.empty() && !row.no_space_before) text += ' ';
    // A row without a written form falls back to its plain word.
    text += row.written.empty() ? row.word : row.written;
    timings.push_back({row.word, milliseconds(row.start), milliseconds(row.end), 0});
  }
  // The timings go in by pointer, so the postprocessor can change the list. The loop below
  // therefore runs over timings and not over the group.
  std::string converted = postprocessor.apply(text, options, &timings, language);
  const std::int32_t group_speaker = group.front().get().speaker;
  // Written form and spacing are copied back just where row j still matches. Three rows turned
  // into two timings lose the pairing for the whole group; with equal counts a changed word loses
  // it for itself alone.
  const bool paired = timings.size() == group.size();
  for (std::size_t j = 0; j < timings.size(); ++j) {
    asr::RecognizedWord word;
    word.text = timings[j].word;
    word.start_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(timings[j].start_ms));
    word.end_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(timings[j].end_ms));
    word.language = language == "auto" ? std::string() : language;
    // Speakers shift up by one so that 0 can mean none: aligned speaker 0 becomes 1, and a
    // negative one becomes 0.
    word.speaker = options.diarization && group_speaker >= 0 ? group_speaker + 1 : 0;
    if (paired && timings[j].word == group[j].get().word) {
      word.written = group[j].get().written;
      word.no_space_before = group[j].get().no_space_before;
    }
    hypothesis.words.push_back(std::move(word));
  }
  return converted;
}

}  // namespace

asr::RecognitionResult to_asr_result(const SalmResult& result, const asr::AsrRequestOptions& options,
                                     const std::string& language, const asr::postproc::Postprocessor& postprocessor) {
  asr::RecognitionResult converted;
  converted.is_final = true;
  converted.first_segment = 0;
  converted.segment_count = 1;
  converted.duration = static_cast<float>(result.audio_seconds);
  asr::RecognitionHypothesis hypothesis;
  if (names_language(language)) hypothesis.languages.push_back(language);

  // Used when the text cannot be built from aligned words. No timings are passed, and speaker tags
  // are stripped under diarization so that they don't show in the text.
  const auto full_text = [&] {
    const std::string text = options.diarization ? policy::strip_speaker_tags(result.text) : result.text;
    return postprocessor.apply(text, options, nullptr, language);
  };
  if (!options.word_timestamps && !options.diarization) {
    // Plain transcription leaves the word list empty and does not look at the alignment.
    hypothesis.text = postprocessor.apply(result.text, options, nullptr, language);
  } else if (!result.alignment || result.alignment->words.empty()) {
    hypothesis.text = full_text();
  } else {
    // The rows refer to words inside the result and copy none, so the result must stay unchanged
    // while they are in use.
    std::vector<Row> rows(result.alignment->words.begin(), result.alignment->words.end());
    // Text order is restored by index before grouping, because groups are runs of neighbours.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.get().index < b.get().index; });
    for (const std::vector<Row>& group : speaker_groups(rows, options.diarization)) {
      const std::string text = convert_group(group, options, language, postprocessor, hypothesis);
      // A group whose text came back empty adds no separator, which avoids double or leading
      // spaces.
      if (!hypothesis.text.empty() && !text.empty()) hypothesis.text += ' ';
      hypothesis.text += text;
    }
    // Words are ordered by start and then end time, across groups. With overlapping speakers this
    // order can differ from that of the text; equal times keep text order.
    std::stable_sort(hypothesis.words.begin(), hypothesis.words.end(),
                     [](const asr::RecognizedWord& a, const asr::RecognizedWord& b) {
                       return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
                     });
    // Words without an alignment are absent from the groups, so the joined text would lack them.
    // The full text replaces it, while the word list keeps the timed words.
    if (result.alignment->unaligned_words >= 1) hypothesis.text = full_text();
  }
  converted.hypotheses.push_back(std::move(hypothesis));
  return converted;
}

}  // namespace murmo_speech::speechlm
