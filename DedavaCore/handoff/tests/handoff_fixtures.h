// Recordings for the timeline tests, generated with ffmpeg on first use, and
// cuts built from what ffprobe says about them, the way the export does.
#pragma once

#include "foundation/process.h"
#include "handoff/frame_rate.h"
#include "handoff/timeline_values.h"
#include "handoff/timeline_writers.h"
#include "media/media_probe.h"
#include "testsupport/made_media_probe.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dedava::TimelineHandoff::testing {

inline std::vector<std::string> videoArguments(const std::string& size, const std::string& rate, int seconds) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
}

inline std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Picture and sound of exact lengths: x264 pictures and PCM sound in QuickTime.
inline std::vector<std::string> recordingArguments(const std::string& size, const std::string& rate, int seconds,
                                                   int channels, const std::string& timecode) {
  auto arguments = videoArguments(size, rate, seconds);
  if (channels > 0) {
    arguments =
        with(arguments, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=" + std::to_string(seconds),
                         "-ac", std::to_string(channels), "-c:a", "pcm_s16le", "-shortest"});
  }
  if (!timecode.empty()) arguments = with(arguments, {"-timecode", timecode});
  return with(arguments, {"-c:v", "libx264", "-preset", "ultrafast"});
}

// Two parts at different rates, kept as they are, with a time scale that
// holds both frame durations exactly.
inline std::vector<std::string> variableRateArguments(const std::string& secondRate) {
  return {"-f",
          "lavfi",
          "-i",
          "testsrc=size=160x90:rate=30:duration=1",
          "-f",
          "lavfi",
          "-i",
          "testsrc=size=160x90:rate=" + secondRate + ":duration=1",
          "-filter_complex",
          "[0:v][1:v]concat=n=2:v=1[v]",
          "-map",
          "[v]",
          "-fps_mode",
          "vfr",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-video_track_timescale",
          "600"};
}

inline std::vector<std::string> soundArguments(int channels, int seconds) {
  return {"-f",  "lavfi",
          "-i",  "sine=frequency=440:sample_rate=8000:duration=" + std::to_string(seconds),
          "-ac", std::to_string(channels)};
}

// The generated recording of that name.
inline std::filesystem::path recording(const std::string& name) {
  static const std::map<std::string, std::vector<std::string>> recipes{
      {"interview.mov", recordingArguments("320x180", "25", 60, 2, "")},
      {"timecode-25.mov", recordingArguments("320x180", "25", 10, 1, "01:00:00:00")},
      {"late-timecode-25.mov", recordingArguments("160x90", "25", 21, 0, "23:59:50:00")},
      {"drop-frame-2997.mov", recordingArguments("160x90", "30000/1001", 3, 2, "01:00:00;00")},
      {"non-drop-2997.mov", recordingArguments("160x90", "30000/1001", 3, 1, "00:00:00:00")},
      {"plain-2997.mov", recordingArguments("160x90", "30000/1001", 3, 1, "")},
      {"plain-23976.mov", recordingArguments("160x90", "24000/1001", 2, 1, "")},
      {"plain-25.mov", recordingArguments("160x90", "25", 5, 2, "")},
      {"picture-only-25.mov", recordingArguments("160x90", "25", 2, 0, "")},
      {"hd720-25.mov", recordingArguments("1280x720", "25", 2, 2, "")},
      {"hd1080-25.mov", recordingArguments("1920x1080", "25", 2, 0, "")},
      {"rate-12.5.mov", recordingArguments("160x90", "12.5", 2, 0, "")},
      {"rate-100.mov", recordingArguments("160x90", "100", 1, 0, "")},
      {"rate-120.mov", recordingArguments("160x90", "120", 1, 0, "")},
      {"rate-30.mov", recordingArguments("160x90", "30", 2, 1, "")},
      {"variable-30-60.mp4", variableRateArguments("60")},
      {"variable-30-120.mp4", variableRateArguments("120")},
      {"mono.wav", soundArguments(1, 3)},
      {"stereo.wav", soundArguments(2, 4)},
  };
  auto recipe = recipes.find(name);
  if (recipe == recipes.end()) {
    ADD_FAILURE() << "No recipe for the test recording " << name;
    return {};
  }
  return dedava::testing::testMedia(name, recipe->second);
}

// A copy of a generated recording under another name, in a folder of the
// scratch folder ("" for the scratch folder itself).
inline std::filesystem::path copied(const dedava::testing::ScratchFolder& scratch, const std::string& source,
                                    const std::string& folder, const std::string& name) {
  std::filesystem::path target = scratch.path() / folder;
  std::filesystem::create_directories(target);
  target /= name;
  std::filesystem::copy_file(recording(source), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

// A cut of the file between the two times, with the facts ffprobe gave.
inline Cut cutOf(const FFmpegTool::ProbeResult& probe, const std::filesystem::path& file,
                 const std::string& displayName, double start, double end) {
  Cut cut{.mediaURL = file,
          .displayName = displayName,
          .sourceDurationSeconds = probe.duration,
          .startSeconds = start,
          .endSeconds = end,
          .hasAudio = probe.hasAudio,
          .audioChannels = probe.firstAudioChannelCount};
  if (probe.hasVideo && probe.videoFrameRates && probe.videoProperties) {
    std::optional<SourceTimecode> timecode;
    if (probe.startTimecode) timecode = SourceTimecode::parse(*probe.startTimecode);
    cut.video = Cut::VideoStream{.width = probe.videoProperties->width,
                                 .height = probe.videoProperties->height,
                                 .probedFrameRates = *probe.videoFrameRates,
                                 .startTimecode = timecode};
  }
  return cut;
}

// A cut of the file between the two times, with the facts ffprobe gives.
inline Cut probedCut(const std::filesystem::path& file, const std::string& displayName, double start, double end) {
  return cutOf(FFmpegTool::probe(file), file, displayName, start, end);
}

// A cut of a generated recording, probed once per test process however many
// cuts of it its tests take.
inline Cut probedCut(const std::string& name, double start, double end) {
  return cutOf(dedava::testing::probeOfMadeMedia(recording(name)), recording(name), name, start, end);
}

inline FFmpegTool::VideoFrameRates frameRates(const std::string& average, const std::string& reported,
                                              const std::string& timeBase) {
  auto rates = FFmpegTool::VideoFrameRates::make(average, reported, timeBase);
  EXPECT_TRUE(rates.has_value()) << average << " " << reported << " " << timeBase;
  return rates.value_or(FFmpegTool::VideoFrameRates{});
}

// A video cut of a file that need not exist, for the pure arithmetic.
inline Cut videoCut(const FFmpegTool::VideoFrameRates& rates, std::optional<std::string> timecode = std::nullopt) {
  Cut cut{.mediaURL = "/recordings/cut.mov", .displayName = "Cut", .sourceDurationSeconds = 60, .endSeconds = 1};
  cut.video = Cut::VideoStream{.width = 1920, .height = 1080, .probedFrameRates = rates};
  if (timecode) cut.video->startTimecode = SourceTimecode::parse(*timecode);
  return cut;
}

// What xmllint says is wrong with the document; empty when well-formed.
inline std::string xmllintProblems(const std::string& document) {
  dedava::testing::ScratchFolder scratch("xmllint");
  auto file = scratch.write("document.xml", document);
  ProcessSpec spec;
  spec.executable = "xmllint";
  spec.arguments = {"--noout", file.string()};
  try {
    auto result = runProcess(spec);
    if (result.exit.succeeded()) return {};
    return "xmllint: " + result.standardErrorTail;
  } catch (const ProcessError& error) {
    return std::string("xmllint could not run (install the Debian package libxml2-utils): ") + error.what();
  }
}

// The written value, or a failure naming why it was left out.
template <typename T>
T writtenValue(const LimitedOutcome<T>& outcome) {
  if (outcome.isWritten()) return *outcome.writtenValue();
  ADD_FAILURE() << "left out: " << outcome.leftOutReason()->errorDescription();
  return T{};
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The error a call throws, or nothing when it throws none.
template <typename Call>
std::optional<HandoffError> thrown(Call&& call) {
  try {
    call();
  } catch (const HandoffError& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace dedava::TimelineHandoff::testing
