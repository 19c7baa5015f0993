// Stored records for tests that need a realistic package: a project with
// recordings, each with a transcript whose every segment carries a mark, so a
// reader can tell which write a file came from. The fuzzers' seed corpora
// are written from these too.
#pragma once

#include "project/project.h"
#include "transcript/transcript.h"

#include <string>
#include <vector>

namespace dedava::testing {

inline TimePoint sampleTime(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// `segmentCount` segments of two seconds each, all with `mark` in their text.
inline Transcript sampleTranscript(const std::string& mark, int segmentCount = 3, double duration = 600) {
  std::vector<TranscriptSegment> segments;
  for (int i = 0; i < segmentCount; ++i) {
    double start = 2.0 * i;
    segments.push_back(TranscriptSegment{i + 1, start, start + 1.75, mark + ": segment " + std::to_string(i + 1) + ".",
                                         "speaker-" + std::to_string(i % 2), 0.75,
                                         std::vector<TranscriptWord>{{start, start + 0.5, mark, 0.9},
                                                                     {start + 0.5, start + 1.75, "segment", {}}}});
  }
  auto coverage = TranscriptCoverage::make(duration, segments, {});
  return Transcript(std::move(segments), "en", "speech-model", std::string(64, '9'), coverage);
}

inline SourceAsset sampleRecording(const Uuid& id, const std::string& name, MediaFile::Kind kind,
                                   std::optional<Transcript> transcript) {
  SourceAsset fields;
  fields.id = id;
  fields.url = "/home/user/Videos/" + name;
  fields.contentHash = std::string(64, 'a');
  fields.kind = kind;
  fields.duration = 600;
  fields.importedAt = sampleTime(1'700'000'000);
  fields.analysisState = transcript ? SourceAsset::AnalysisState::transcribed : SourceAsset::AnalysisState::imported;
  SourceAsset asset = SourceAsset::make(std::move(fields));
  asset.transcript = std::move(transcript);
  return asset;
}

inline Project sampleProject(const Uuid& id, const std::string& name, std::vector<SourceAsset> recordings) {
  std::vector<Speaker> speakers{{"speaker-0", "Host", "S0", recordings.empty() ? Uuid::random() : recordings[0].id,
                                 std::nullopt, std::nullopt, std::vector<float>{0.25f, -1.5f}}};
  return Project::make(id, name, "/home/user/Videos", std::nullopt, MediaFile::Kind::video, 600,
                       sampleTime(1'700'000'000), std::move(recordings), std::nullopt, speakers, {},
                       Project::PackageProvenance::user, std::nullopt);
}

}  // namespace dedava::testing
