// The delivered loudness over tone bursts generated with ffmpeg: every 10 ms
// frame holds whole cycles of a 400 Hz tone, so its level is the burst's
// amplitude over the square root of two, known here without reading the file.
#include "project/delivered_speech.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace dedava {
namespace {

using Recorder = DeliveredSpeech::Recorder;
using Failure = DeliveredSpeech::Failure;

// Amplitude 0.3 in even seconds, 0.05 in odd ones.
double cameraAmplitude(std::int64_t second) { return second % 2 == 0 ? 0.3 : 0.05; }
// Amplitude 0.1 in even seconds, 0.8 in odd ones.
double recorderAmplitude(std::int64_t second) { return second % 2 == 0 ? 0.1 : 0.8; }

std::filesystem::path toneBursts(const std::string& name, const std::string& amplitude, int seconds) {
  return testing::testMedia(name, {"-f", "lavfi", "-i",
                                   "aevalsrc=(" + amplitude + ")*sin(2*PI*400*t):s=16000:d=" + std::to_string(seconds),
                                   "-c:a", "pcm_f32le"});
}

std::filesystem::path cameraFile() { return toneBursts("delivered-camera.wav", "0.05+0.25*mod(floor(t)+1\\,2)", 60); }
std::filesystem::path recorderFile() { return toneBursts("delivered-recorder.wav", "0.1+0.7*mod(floor(t)\\,2)", 30); }
std::filesystem::path shortRecorderFile() {
  return toneBursts("delivered-recorder-short.wav", "0.1+0.7*mod(floor(t)\\,2)", 10);
}

Recorder recorder(std::filesystem::path url, double offset, double driftRate, double duration) {
  return Recorder{ProductionAudioSource(std::nullopt, std::move(url), offset, driftRate), duration};
}

double level(double amplitude) { return 20 * std::log10(amplitude / std::sqrt(2.0)); }

// Compares each frame with the level of the burst it lies in; a frame whose
// recorder window crosses a burst edge (none without drift) is not compared.
void expectLevels(const LoudnessEnvelope& envelope, std::int64_t first, std::int64_t end,
                  const std::function<std::optional<double>(std::int64_t frame)>& expected) {
  for (std::int64_t frame = first; frame < end; ++frame) {
    const auto value = envelope.decibelsAtFrame(frame);
    ASSERT_TRUE(value) << "frame " << frame;
    if (auto wanted = expected(frame)) {
      ASSERT_NEAR(*value, *wanted, 0.05) << "frame " << frame;
    }
  }
}

std::optional<double> cameraLevel(std::int64_t frame) { return level(cameraAmplitude(frame / 100)); }

TEST(DeliveredLoudness, RecorderInsideItsStretchCameraOutside) {
  const auto camera = cameraFile();
  // Recorder stretch [0, 25): recorder frames [0, 2500), then camera frames [2500, 4000).
  const auto delivered = DeliveredSpeech::loudness(camera, 60, recorder(recorderFile(), 5.0, 0, 30), 0, 40, 120);
  EXPECT_EQ(delivered.firstFrame, 0);
  EXPECT_EQ(delivered.endFrame(), 4000);
  EXPECT_EQ(delivered.audioEndFrame, std::nullopt);
  expectLevels(delivered, 0, 2500, [](std::int64_t frame) { return level(recorderAmplitude((frame + 500) / 100)); });
  expectLevels(delivered, 2500, 4000, cameraLevel);

  // The recorder starts 3 s into the video and runs to 33 s; the range is cut to the video.
  const auto late = DeliveredSpeech::loudness(camera, 60, recorder(recorderFile(), -3.0, 0, 30), -1, 80, 120);
  EXPECT_EQ(late.firstFrame, 0);
  EXPECT_EQ(late.endFrame(), 6000);
  expectLevels(late, 0, 300, cameraLevel);
  expectLevels(late, 300, 3300, [](std::int64_t frame) { return level(recorderAmplitude((frame - 300) / 100)); });
  expectLevels(late, 3300, 6000, cameraLevel);

  // Wholly outside the stretch: the camera's own measurement, unchanged.
  const auto outside = DeliveredSpeech::loudness(camera, 60, recorder(recorderFile(), 5.0, 0, 30), 30, 40, 120);
  EXPECT_EQ(outside, *LoudnessEnvelope::measure(camera, 30, 40, 60, 120));
  EXPECT_EQ(outside.firstFrame, 3000);
  // No recorder: the same.
  EXPECT_EQ(DeliveredSpeech::loudness(camera, 60, std::nullopt, 30, 40, 120), outside);
}

TEST(DeliveredLoudness, DriftSpacesTheRecorderWindows) {
  const double drift = 0.0005;
  // Wholly inside the stretch: one recorder piece.
  const auto delivered =
      DeliveredSpeech::loudness(cameraFile(), 40, recorder(recorderFile(), 1.0, drift, 30), 2, 12, 3);
  EXPECT_EQ(delivered.firstFrame, 200);
  EXPECT_EQ(delivered.endFrame(), 1200);
  expectLevels(delivered, 200, 1200, [&](std::int64_t frame) -> std::optional<double> {
    const double start = 1.0 + (1 + drift) * static_cast<double>(frame) * 0.01;
    const double end = start + 0.01;
    if (std::floor(start) != std::floor(end - 1e-9)) return std::nullopt;
    return level(recorderAmplitude(static_cast<std::int64_t>(std::floor(start))));
  });
}

TEST(DeliveredLoudness, ChunkLengthsGiveTheSameLevels) {
  const auto reference =
      DeliveredSpeech::loudness(cameraFile(), 60, recorder(recorderFile(), 5.0, 0, 30), 2.0, 2.05, 120);
  ASSERT_EQ(reference.decibels.size(), 5u);
  for (double chunk : {0.0, 0.015}) {
    EXPECT_EQ(DeliveredSpeech::loudness(cameraFile(), 60, recorder(recorderFile(), 5.0, 0, 30), 2.0, 2.05, chunk),
              reference)
        << chunk;
  }
}

TEST(DeliveredLoudness, RecorderEndingBeforeItsStatedLength) {
  // The file holds 10 s but states 30: its sound ends at video time 5.
  const auto shortRecorder = recorder(shortRecorderFile(), 5.0, 0, 30);
  try {
    DeliveredSpeech::loudness(cameraFile(), 60, shortRecorder, 0, 40, 120);
    ADD_FAILURE() << "no error";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, Failure::recorderAudioEndedEarly("delivered-recorder-short.wav", 5.0));
    EXPECT_EQ(failure.description(),
              "The sound of delivered-recorder-short.wav ends at 5.00 s, before the length its file states, so where "
              "its clips end couldn't be measured.");
  }
  // Ending inside the last piece is no error: the envelope says where.
  const auto last = DeliveredSpeech::loudness(cameraFile(), 60, shortRecorder, 0, 20, 120);
  EXPECT_EQ(last.firstFrame, 0);
  EXPECT_EQ(last.decibels.size(), 500u);
  EXPECT_EQ(last.audioEndFrame, 500);
}

TEST(DeliveredLoudness, CancellationAndUnusableTimes) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(DeliveredSpeech::loudness(cameraFile(), 60, recorder(recorderFile(), 5.0, 0, 30), 0, 10, 120,
                                         TaskContext{stop.get_token()}),
               CancelledError);

  // Stopped while the recorder is read a frame at a time: the read ends at
  // the next chunk instead of running through the thousand.
  std::stop_source midway;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    midway.request_stop();
  });
  EXPECT_THROW(DeliveredSpeech::loudness(cameraFile(), 60, recorder(recorderFile(), 5.0, 0, 30), 0, 10, 0.01,
                                         TaskContext{midway.get_token()}),
               CancelledError);
  stopper.join();

  struct Case {
    double videoDuration, lower, upper;
    std::optional<Recorder> recorder;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {nan, 0, 10, std::nullopt},
      {60, -INFINITY, 10, recorder(recorderFile(), 5.0, 0, 30)},
      {60, 0, nan, recorder(recorderFile(), 5.0, 0, 30)},
      {INFINITY, 0, 10, recorder(recorderFile(), 5.0, 0, 30)},
      {60, 0, 10, recorder(recorderFile(), 5.0, -1, 30)},
      {60, 0, 10, recorder(recorderFile(), 5.0, -2, 30)},
      {60, 0, 10, recorder(recorderFile(), 5.0, 0, nan)},
      {60, 1e300, 1e301, recorder(recorderFile(), 5.0, 0, 30)},
  };
  for (const Case& c : cases) {
    try {
      DeliveredSpeech::loudness(cameraFile(), c.videoDuration, c.recorder, c.lower, c.upper, 120);
      ADD_FAILURE() << "no error for " << c.videoDuration << " " << c.lower << " " << c.upper;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::unusableTiming);
      EXPECT_NE(failure.description().find("delivered-"), std::string::npos) << failure.description();
    }
  }
}

}  // namespace
}  // namespace dedava
