// Transcripts the clip reader's tests build: timed segments from word
// lists, untimed lines and unread ranges; the validation transcript with the
// section and recording its clips are validated in, and answer boundaries.
#pragma once

#include "clipreader/answer_decoding.h"
#include "clipreader/reader_section.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"
#include "transcript/transcript.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dedava::TranscriptReader {

struct TimedText {
  const char* text;
  double start;
  double end;
};

inline TranscriptSegment timedSegment(std::optional<std::string> speaker, std::vector<TimedText> words) {
  TranscriptSegment segment;
  segment.speakerId = std::move(speaker);
  std::vector<TranscriptWord> list;
  std::vector<std::string> texts;
  for (const auto& word : words) {
    list.push_back(TranscriptWord{word.start, word.end, word.text, std::nullopt});
    texts.emplace_back(word.text);
  }
  segment.start = words.front().start;
  segment.end = words.back().end;
  segment.text = TranscriptWord::spokenText(texts);
  segment.words = std::move(list);
  return segment;
}

inline TranscriptSegment untimedSegment(std::optional<std::string> speaker, std::string text, double start, double end) {
  TranscriptSegment segment;
  segment.speakerId = std::move(speaker);
  segment.text = std::move(text);
  segment.start = start;
  segment.end = end;
  return segment;
}

inline TranscriptUnreadRange unread(double start, double end, std::optional<float> peak) {
  return TranscriptUnreadRange{start, end, "test.refused", 1, peak};
}

inline Transcript transcriptOf(std::vector<TranscriptSegment> segments, std::vector<TranscriptUnreadRange> unreadRanges = {}) {
  for (std::size_t i = 0; i < segments.size(); ++i) segments[i].id = static_cast<std::int64_t>(i);
  std::optional<TranscriptCoverage> coverage;
  if (!unreadRanges.empty()) {
    coverage = TranscriptCoverage{};
    coverage->unreadRanges = std::move(unreadRanges);
  }
  return Transcript(std::move(segments), std::string("en"), "test-model", std::nullopt, coverage);
}

inline const SpeakerNames hostAndGuest{{"host", "Host"}, {"guest", "Guest"}};

// U0 and U1 (host), U2 (guest, after a pause), the untimed U3 and the
// refused U4, in a 30-second recording.
inline Transcript planTranscript() {
  return transcriptOf({timedSegment("host", {{"So", 10.0, 10.2},
                                                    {"here's", 10.3, 10.5},
                                                    {"the", 10.6, 10.7},
                                                    {"plan.", 10.8, 11.1},
                                                    {"We", 11.2, 11.3},
                                                    {"start", 11.4, 11.6},
                                                    {"at", 11.7, 11.8},
                                                    {"noon.", 11.9, 12.3}}),
                              timedSegment("guest", {{"Right.", 15.0, 15.4}}),
                              untimedSegment("guest", "  Thanks, everyone.\n", 16.0, 17.5)},
                             {unread(18.0, 21.0, 0.25f)});
}

inline Source planSource() { return Source(planTranscript(), hostAndGuest, 30.0, Parameters::production()); }

// `count` units of four words each ("u7a u7b u7c u7d."), one segment apiece,
// three seconds apart with a pause of two seconds between them.
inline Transcript unitsTranscript(std::size_t count) {
  std::vector<TranscriptSegment> segments;
  for (std::size_t unit = 0; unit < count; ++unit) {
    TranscriptSegment segment;
    segment.speakerId = "host";
    const double start = 3.0 * static_cast<double>(unit);
    std::vector<TranscriptWord> words;
    std::vector<std::string> texts;
    for (int word = 0; word < 4; ++word) {
      std::string text = "u" + std::to_string(unit) + static_cast<char>('a' + word) + (word == 3 ? "." : "");
      words.push_back(TranscriptWord{start + 0.25 * word, start + 0.25 * word + 0.2, text, std::nullopt});
      texts.push_back(std::move(text));
    }
    segment.start = start;
    segment.end = start + 0.95;
    segment.text = TranscriptWord::spokenText(texts);
    segment.words = std::move(words);
    segments.push_back(std::move(segment));
  }
  return transcriptOf(std::move(segments));
}

// One segment per unit, four seconds apart, so every unit closes on a pause.
inline Transcript pausedUnits(const std::vector<std::vector<std::string>>& units,
                       std::vector<TranscriptUnreadRange> unreadRanges = {}) {
  std::vector<TranscriptSegment> segments;
  for (std::size_t unit = 0; unit < units.size(); ++unit) {
    TranscriptSegment segment;
    segment.speakerId = "host";
    std::vector<TranscriptWord> words;
    for (std::size_t i = 0; i < units[unit].size(); ++i) {
      const double start = 4.0 * static_cast<double>(unit) + 0.25 * static_cast<double>(i);
      words.push_back(TranscriptWord{start, start + 0.2, units[unit][i], std::nullopt});
    }
    segment.start = words.front().start;
    segment.end = words.back().end;
    segment.text = TranscriptWord::spokenText(units[unit]);
    segment.words = std::move(words);
    segments.push_back(std::move(segment));
  }
  return transcriptOf(std::move(segments), std::move(unreadRanges));
}

// U0 Hello y'all and welcome. | U1 It rose | U2 refused | U3 1.5 percent |
// U4 we need 3 .5 more | U5 the same the same | U6 alpha beta | U7 gamma alpha |
// U8 beta delta | U9 alpha beta | U10 refused | U11 closing words here now
inline Transcript validationTranscript() {
  return pausedUnits({{"Hello", "y'all", "and", "welcome."},
                      {"It", "rose", "1.5", "percent"},
                      {"we", "need", "3", ".5", "more"},
                      {"the", "same", "the", "same"},
                      {"alpha", "beta"},
                      {"gamma", "alpha"},
                      {"beta", "delta"},
                      {"alpha", "beta"},
                      {"closing", "words", "here", "now"}},
                     {unread(4.3, 4.6, std::nullopt), unread(30.0, 31.0, std::nullopt)});
}

inline Source validationSource() { return Source(validationTranscript(), hostAndGuest, 40.0, Parameters::production()); }

// The section the validation transcript's clips are read in: owned U1…U9,
// shown U0…U11; and the recording they are cut from.
inline const Section validationSection{0, {1, 9}, {0, 11}, 0};
inline const Uuid validationRecording = Uuid::random();

// An answer's boundary: a whole unit, or the quoted words of one.
inline Boundary edge(std::string unit) { return Boundary{std::move(unit), std::nullopt}; }
inline Boundary quoted(std::string unit, std::string quote) { return Boundary{std::move(unit), std::move(quote)}; }

}  // namespace dedava::TranscriptReader
