// Hand-written transcripts and lines for the transcript pane's tests.
#pragma once

#include "transcript/transcript.h"
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza::transcript_fixtures {

using Words = std::vector<TranscriptWord>;

// The fourth value stays empty, so a test that needs it has to fill it in itself.
inline TranscriptWord word(double start, double end, std::string text) { return {start, end, std::move(text), {}}; }

// A segment spanning its words (or given times when it has none).
inline TranscriptSegment segment(std::int64_t id, Words words, std::optional<std::string> speaker = std::nullopt) {
  // Needs at least one word, because the times come from the first and last; a segment without
  // words is made by untimedSegment. The views point into the strings of `words`, so `words` has
  // to stay alive and unmoved until spokenText has joined them. The braced list below is evaluated
  // left to right, which puts the join before the move.
  std::vector<std::string_view> texts;
  for (const auto& w : words) texts.emplace_back(w.text);
  const double start = words.front().start;
  const double end = words.back().end;
  return {id, start, end, TranscriptWord::spokenText(texts), std::move(speaker), std::nullopt, std::move(words)};
}

// The words are absent here (nullopt), not an empty list, and no speaker is set.
inline TranscriptSegment untimedSegment(std::int64_t id, double start, double end, std::string text) {
  return {id, start, end, std::move(text), std::nullopt, std::nullopt, std::nullopt};
}

inline Transcript transcriptOf(std::vector<TranscriptSegment> segments,
                               std::optional<TranscriptCoverage> coverage = std::nullopt) {
  // Language and model are fixed, so tests can't tell two transcripts apart by them.
  return Transcript(std::move(segments), "en", "test-model", std::nullopt, std::move(coverage));
}

// A line made by hand: consecutive one-second words from `start`.
inline DezuzaTranscriptAnchor::Sentence line(int index, double start, std::vector<std::string> texts,
                                             std::optional<std::string> speaker = std::nullopt) {
  // Each word starts where the one before it ends: line(1, 20, {"c", "d"}) holds words at 20–21
  // and 21–22 and ends at 22. Without texts the line ends at its own start.
  DezuzaTranscriptAnchor::Sentence sentence;
  sentence.index = index;
  sentence.start = start;
  std::vector<std::string_view> views;
  double at = start;
  for (auto& text : texts) {
    sentence.words.push_back(word(at, at + 1, text));
    at += 1;
  }
  // The views are taken only after the last push_back: a growing vector moves its words, and a
  // view of a short string could then point at freed memory.
  for (const auto& w : sentence.words) views.emplace_back(w.text);
  sentence.end = at;
  sentence.text = TranscriptWord::spokenText(views);
  sentence.speakerId = std::move(speaker);
  return sentence;
}

// A line without words.
inline DezuzaTranscriptAnchor::Sentence bareLine(int index, double start, double end, std::string text = "text") {
  DezuzaTranscriptAnchor::Sentence sentence;
  sentence.index = index;
  sentence.start = start;
  sentence.end = end;
  sentence.text = std::move(text);
  return sentence;
}

// A region mark of a clip.
inline DezuzaTranscriptRegionMark regionMark(std::int64_t rank, double start, double end, bool isSelected,
                                             std::string label = "Clip") {
  // The id is new on each call, so two marks with equal values still differ. A test that looks for
  // a mark later must keep the object it passed in.
  DezuzaTranscriptRegionMark mark;
  mark.id = Uuid::random();
  mark.rank = rank;
  mark.label = std::move(label);
  mark.isSelected = isSelected;
  mark.start = start;
  mark.end = end;
  return mark;
}

// What a pane asked its caller to do.
struct PaneCalls {
  // One list per kind of call: the order within a kind is kept, the order between kinds is not.
  std::vector<double> seeks;
  std::vector<DezuzaTranscriptAnchor::Range> trims;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::pair<std::string, std::string>> merges;
  std::vector<std::string> separations;
  std::vector<Uuid> openedRegions;
};

// Inputs whose actions record into `calls`; the voices are Ana (S1), Ben
// (S2) and a second Ben (S3), both Bens merged.
inline DezuzaTranscriptPaneState::Inputs recordingInputs(PaneCalls& calls, DezuzaTranscriptInclusion inclusion,
                                                         double sourceDuration) {
  // The actions hold `calls` by reference, so it must outlive the inputs and whatever copies them.
  DezuzaTranscriptPaneState::Inputs in;
  // S3 has no entry here; its name appears only in the list of voices below.
  in.speakerNames = {{"S1", "Ana"}, {"S2", "Ben"}};
  in.speakerEditing = DezuzaTranscriptSpeakerEditing{
      {{"S1", "Ana", false}, {"S2", "Ben", true}, {"S3", "Ben", true}},
      [&calls](const std::string& id, const std::string& name) { calls.renames.emplace_back(id, name); },
      [&calls](const std::string& id, const std::string& into) { calls.merges.emplace_back(id, into); },
      [&calls](const std::string& id) { calls.separations.push_back(id); }};
  in.inclusion = inclusion;
  in.anchoring = {sourceDuration, [&calls](double start, double end) { calls.trims.push_back({start, end}); }, true};
  in.seek = [&calls](double time) { calls.seeks.push_back(time); };
  in.onOpenRegion = [&calls](const Uuid& id) { calls.openedRegions.push_back(id); };
  return in;
}

}  // namespace dedava::dezuza::transcript_fixtures
