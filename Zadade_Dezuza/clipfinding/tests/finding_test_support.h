// What the clip-finding tests over a session share: a transcribed recording,
// transcript lines with word clocks, and an unread section record.
#pragma once

#include "readings/reading_record.h"
#include "session/tests/model_test_support.h"

#include <string>

namespace dedava::dezuza::testing {

inline SourceAsset talk(SourceAsset::AnalysisState state = SourceAsset::AnalysisState::transcribed) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/recordings/Talk.mov";
  asset.displayName = "Talk.mov";
  asset.contentHash = std::string(64, 'c');
  asset.duration = 600;
  asset.analysisState = state;
  return asset;
}

// A line of one word (or without word clocks).
inline TranscriptSegment segment(std::int64_t id, double start, double end, const std::string& text, bool timed = true,
                                 const std::string& speaker = "S0") {
  TranscriptSegment spoken;
  spoken.id = id;
  spoken.start = start;
  spoken.end = end;
  spoken.text = text;
  spoken.speakerId = speaker;
  if (timed) spoken.words = std::vector<TranscriptWord>{{start, end, text, 0.9}};
  return spoken;
}

// The first section, owning and showing `rows` rows, not read yet.
inline TranscriptReader::SectionRecord unreadSection(std::int64_t rows) {
  TranscriptReader::SectionRecord section;
  section.section = TranscriptReader::Section{0, {0, rows}, {0, rows}, 1000};
  section.renderDigest = std::string(64, '0');
  return section;
}

}  // namespace dedava::dezuza::testing
