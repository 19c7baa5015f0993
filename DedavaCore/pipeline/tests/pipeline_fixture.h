// What the pipeline tests share: generated recordings, a package folder, a
// recorder of progress reports and log lines, the timeline's records, and
// transcripts for the mock transcriber.
#pragma once

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "pipeline/mining_pipeline.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "transcription/mock_transcriber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace dedava::testing {

using Phase = DedavaMiningPipeline::Phase;
using State = SourceAsset::AnalysisState;
using SpeakerState = SourceAsset::SpeakerIdentificationState;

// The generation digest of the mock transcriber's requests.
inline const std::string& mockDigest() {
  static const std::string digest = MockTranscriber().transcriptionIdentity(std::nullopt).generationDigest();
  return digest;
}

// A text spoken by one espeak-ng voice, as a WAV made once per build tree.
inline std::filesystem::path spokenWav(const std::string& name, const std::string& voice, const std::string& text) {
  std::filesystem::path file = std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / name;
  if (std::filesystem::exists(file)) return file;
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::path partial = file.parent_path() / (Uuid::random().text() + "-" + name);
  ProcessSpec spec;
  spec.executable = "espeak-ng";
  spec.arguments = {"-v", voice, "-s", "160", "-w", partial.string(), text};
  auto result = runProcess(spec);
  if (!result.exit.succeeded()) {
    ADD_FAILURE() << "espeak-ng could not speak (install the Debian package espeak-ng): " << result.standardErrorTail;
    return file;
  }
  std::filesystem::rename(partial, file);
  return file;
}

// 40 s of testsrc2 with a spoken sentence at its start.
inline std::filesystem::path speechVideo() {
  auto voice = spokenWav("pipeline-voice.wav", "en-us",
                         "The bridge opened in the spring and the first cars crossed it before noon.");
  return testMedia("pipeline-speech-40s.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=40", "-i", voice.string(),
                    "-filter_complex", "[1:a]aresample=48000,apad[a]", "-map", "0:v", "-map", "[a]", "-t", "40",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
}

// 10 s of testsrc2 without any audio track.
inline std::filesystem::path videoWithoutAudio() {
  return testMedia("pipeline-no-audio.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=10",
                                             "-c:v", "libx264", "-preset", "ultrafast"});
}

// 60 s of a quiet tone.
inline std::filesystem::path toneMinute() {
  return testMedia("pipeline-tone-60s.wav",
                   {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=60", "-af", "volume=0.1"});
}

// Two voices taking turns: a male voice for two sentences, then a female one.
inline std::filesystem::path twoVoiceRecording() {
  auto first = spokenWav("pipeline-first-voice.wav", "en-us",
                         "We built the new library next to the river. It took three years and many volunteers.");
  auto second = spokenWav("pipeline-second-voice.wav", "en+f4",
                          "I remember the opening day very well. The children ran straight to the picture books.");
  return testMedia("pipeline-two-voices.wav",
                   {"-i", first.string(), "-i", second.string(), "-filter_complex",
                    "[0:a]aresample=16000,apad=pad_dur=0.6[a];[1:a]aresample=16000,apad=pad_dur=0.6[b];"
                    "[a][b]concat=n=2:v=0:a=1[s]",
                    "-map", "[s]", "-ac", "1"});
}

inline TranscriptSegment segment(std::int64_t id, double start, double end, std::string text,
                                 std::optional<std::string> speakerId = std::nullopt) {
  return TranscriptSegment{id, start, end, std::move(text), std::move(speakerId), std::nullopt, std::nullopt};
}

inline TranscriptUnreadRange unreadRange(double start, double end, std::optional<float> peak) {
  TranscriptUnreadRange range;
  range.start = start;
  range.end = end;
  range.criterion = "nemotron.repetition";
  range.attemptCount = 2;
  range.peakAbsoluteAmplitude = peak;
  return range;
}

// A transcript without segments whose coverage lists these unread ranges.
inline Transcript emptyTranscript(std::vector<TranscriptUnreadRange> unread,
                                  std::optional<std::string> digest = std::nullopt) {
  return Transcript({}, "en", "mock", std::move(digest), TranscriptCoverage::make(40, {}, {}, std::move(unread)));
}

// Progress reports, log lines and project updates, from any thread.
class Recorder {
 public:
  Recorder() {
    CoreLog::setSinkForTesting([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~Recorder() { CoreLog::setSinkForTesting({}); }

  DedavaMiningPipeline::Progress progress() {
    return [this](const Phase& phase) {
      std::lock_guard lock(mutex_);
      phases_.push_back(phase);
    };
  }
  DedavaMiningPipeline::ProjectUpdate projectUpdate() {
    return [this](const Project& project) {
      std::lock_guard lock(mutex_);
      updates_.push_back(project);
    };
  }

  std::vector<Phase> phases() const {
    std::lock_guard lock(mutex_);
    return phases_;
  }
  std::vector<Phase> phasesOf(Phase::Kind kind) const {
    std::vector<Phase> found;
    for (const Phase& phase : phases()) {
      if (phase.kind() == kind) found.push_back(phase);
    }
    return found;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<Project> updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  bool logged(const std::string& part) const {
    for (const auto& line : lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Phase> phases_;
  std::vector<std::string> lines_;
  std::vector<Project> updates_;
};

// The last progress report: its kind and, for warning and failed, its text.
inline std::string describe(const Phase& phase) {
  std::string text(label(phase.kind()));
  if (phase.text()) text += " " + *phase.text();
  if (phase.fraction()) text += " " + std::to_string(*phase.fraction());
  return text;
}

// The package's timeline records.
inline std::vector<ProcessingTimeline::Record> timelineRecords(const std::filesystem::path& packageURL) {
  std::vector<ProcessingTimeline::Record> records;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ProcessingTimeline::directory(packageURL), error)) {
    records.push_back(
        ProcessingTimeline::Record::fromJson(parseJson(DurableFile::read(entry.path(), dedava::testing::anyTestFile())),
                                             JsonPath(entry.path().filename().string())));
  }
  return records;
}

inline const ProcessingTimeline::Record* stageRecord(const std::vector<ProcessingTimeline::Record>& records,
                                                     const std::string& stage) {
  for (const auto& record : records) {
    if (record.stage == stage) return &record;
  }
  return nullptr;
}
// The pointer points into the list: a list that dies at the end of the
// statement would leave it dangling.
const ProcessingTimeline::Record* stageRecord(std::vector<ProcessingTimeline::Record>&& records,
                                              const std::string& stage) = delete;

// Deterministic bytes that are no media file.
inline std::string noiseBytes(std::size_t count) {
  std::mt19937 generator(43);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// The files left in a folder whose names start with the prefix.
inline std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& folder,
                                                            std::string_view prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

}  // namespace dedava::testing
