// The delivered loudness over tone bursts generated with ffmpeg: every 10 ms
// frame holds whole cycles of a 400 Hz tone, so its level is the burst's
// amplitude over the square root of two, known here without reading the file.
#include "media/ffmpeg_error.h"
#include "media/media_file.h"
#include "project/delivered_speech.h"
#include "testsupport/recorder_files.h"
#include "testsupport/scratch_folder.h"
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

// The recorder's bursts as a recorder writes them: `seconds` long at the
// sample rate, in the codec and container the name and arguments give.
std::filesystem::path encodedRecorder(const std::string& name, int sampleRate, int seconds,
                                      const std::vector<std::string>& codec) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                        "aevalsrc=(0.1+0.7*mod(floor(t)\\,2))*sin(2*PI*400*t):s=" +
                                            std::to_string(sampleRate) + ":d=" + std::to_string(seconds)};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  return testing::testMedia(name, arguments);
}

// A video of 40 s with the camera's bursts as its AAC sound.
std::filesystem::path cameraVideo() {
  return testing::testMedia("delivered-camera-40s.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=40", "-f", "lavfi", "-i",
                             "aevalsrc=(0.05+0.25*mod(floor(t)+1\\,2))*sin(2*PI*400*t):s=48000:d=40", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"});
}

Recorder recorder(std::filesystem::path url, double offset, double driftRate, double duration) {
  return Recorder{ProductionAudioSource(std::nullopt, std::move(url), offset, driftRate), duration};
}

double level(double amplitude) { return 20 * std::log10(amplitude / std::sqrt(2.0)); }

// Compares each frame with the level of the burst it lies in, to `tolerance`
// dB; a frame whose recorder window crosses a burst edge (none without
// drift) is not compared.
void expectLevels(const LoudnessEnvelope& envelope, std::int64_t first, std::int64_t end,
                  const std::function<std::optional<double>(std::int64_t frame)>& expected, double tolerance = 0.05) {
  for (std::int64_t frame = first; frame < end; ++frame) {
    const auto value = envelope.decibelsAtFrame(frame);
    ASSERT_TRUE(value) << "frame " << frame;
    if (auto wanted = expected(frame)) {
      ASSERT_NEAR(*value, *wanted, tolerance) << "frame " << frame;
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

// A camera that recorded no sound delivers silence where it delivers its
// own; a camera file that can't be read at all is still an error.
TEST(DeliveredLoudness, ACameraWithoutSoundIsSilentOutsideTheRecorder) {
  const auto soundless = testing::testMedia(
      "delivered-camera-no-sound-40s.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=40", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p"});
  const auto silence = [](std::int64_t) { return std::optional<double>(LoudnessEnvelope::floorDecibels); };
  const auto alone = DeliveredSpeech::loudness(soundless, 40, std::nullopt, 10, 20, 120);
  EXPECT_EQ(alone.firstFrame, 1000);
  EXPECT_EQ(alone.endFrame(), 2000);
  EXPECT_EQ(alone.audioEndFrame, std::nullopt);
  expectLevels(alone, 1000, 2000, silence, 0);
  // Recorder stretch [0, 25): the recorder's frames, then silence to the video's end.
  const auto paired = DeliveredSpeech::loudness(soundless, 40, recorder(recorderFile(), 5.0, 0, 30), 0, 60, 120);
  EXPECT_EQ(paired.endFrame(), 4000);
  expectLevels(paired, 0, 2500, [](std::int64_t frame) { return level(recorderAmplitude((frame + 500) / 100)); });
  expectLevels(paired, 2500, 4000, silence, 0);

  const testing::ScratchFolder scratch("delivered-loudness");
  const std::filesystem::path unreadable = scratch.write("broken.mp4", "not a movie");
  EXPECT_THROW(DeliveredSpeech::loudness(unreadable, 40, std::nullopt, 10, 20, 120), FFmpegError);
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

// Recorder files as encoders write them, paired 0.5 s into a longer video,
// each with the length the program states for it on import. An MP3 of
// libmp3lame states more than its sound decodes to (its stream starts at the
// encoder's delay and its duration still counts that delay and the padding),
// and so, by a few milliseconds, may AAC in M4A: their sound counts as
// reaching the stated length, and the camera's own is measured past it. A
// WAV whose sound stops a second before the length it stated on import fails.
TEST(DeliveredLoudness, RecorderFilesOfEncodersReachTheLengthTheyStateWithinTheirCodecsDelayAndPadding) {
  const auto camera = cameraVideo();
  const double videoDuration = MediaFile::inspect(camera).duration;
  ASSERT_NEAR(videoDuration, 40, 0.1);
  const double offset = 0.5;

  struct Case {
    std::string what;
    std::filesystem::path file;
    double statedDuration;
  };
  const auto mp3 = encodedRecorder("delivered-recorder-35s.mp3", 44100, 35, {"-c:a", "libmp3lame", "-b:a", "128k"});
  const auto m4a = encodedRecorder("delivered-recorder-35s.m4a", 48000, 35, {"-c:a", "aac", "-b:a", "128k"});
  const double mp3Stated = MediaFile::inspect(mp3).duration;
  EXPECT_GT(mp3Stated, 35.04) << "the MP3 states its encoder's delay and padding";
  const std::vector<Case> reaching = {
      {"libmp3lame MP3", mp3, mp3Stated},
      {"AAC in M4A", m4a, MediaFile::inspect(m4a).duration},
  };
  for (const Case& c : reaching) {
    SCOPED_TRACE(c.what);
    const double statedEnd = c.statedDuration - offset;  // in video time
    LoudnessEnvelope delivered;
    try {
      delivered = DeliveredSpeech::loudness(camera, videoDuration, recorder(c.file, offset, 0, c.statedDuration), 0,
                                            videoDuration, 120);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
      continue;
    }
    EXPECT_EQ(delivered.firstFrame, 0);
    EXPECT_EQ(delivered.endFrame(), 4000);
    EXPECT_EQ(delivered.audioEndFrame, std::nullopt);
    // Away from the bursts' edges, where a lossy codec smears the level, and
    // to within a decibel of it (the bursts lie 10 dB and more apart).
    constexpr double lossy = 1.0;
    const auto awayFromEdges = [](double seconds) {
      const double within = seconds - std::floor(seconds);
      return within > 0.05 && within < 0.95;
    };
    expectLevels(
        delivered, 0, static_cast<std::int64_t>(statedEnd * 100) - 10,
        [&](std::int64_t frame) -> std::optional<double> {
          const double at = offset + static_cast<double>(frame) * 0.01;
          if (!awayFromEdges(at) || !awayFromEdges(at + 0.01)) return std::nullopt;
          return level(recorderAmplitude(static_cast<std::int64_t>(at)));
        },
        lossy);
    EXPECT_NEAR(*delivered.decibelsAtFrame(2050), level(recorderAmplitude(21)), lossy);
    expectLevels(
        delivered, static_cast<std::int64_t>(statedEnd * 100) + 1, 3990,
        [&](std::int64_t frame) -> std::optional<double> {
          const double at = static_cast<double>(frame) * 0.01;
          if (!awayFromEdges(at) || !awayFromEdges(at + 0.01)) return std::nullopt;
          return level(cameraAmplitude(static_cast<std::int64_t>(at)));
        },
        lossy);
    EXPECT_NEAR(*delivered.decibelsAtFrame(3750), level(cameraAmplitude(37)), lossy);
  }

  // Imported whole (35 s), then cut by a second: its sound ends at recorder
  // time 34, video time 33.5, far before the stated length.
  const auto whole = encodedRecorder("delivered-recorder-35s.wav", 48000, 35, {"-c:a", "pcm_s16le"});
  const double wholeStated = MediaFile::inspect(whole).duration;
  const auto cut = testing::testFile("delivered-recorder-cut.wav", {whole.string(), "cut by a second"},
                                     [&](const std::filesystem::path& partial) {
                                       std::filesystem::copy_file(whole, partial);
                                       std::filesystem::resize_file(partial, std::filesystem::file_size(whole) - 96000);
                                       return true;
                                     });
  try {
    DeliveredSpeech::loudness(camera, videoDuration, recorder(cut, offset, 0, wholeStated), 0, videoDuration, 120);
    ADD_FAILURE() << "no error for the cut WAV";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, Failure::recorderAudioEndedEarly("delivered-recorder-cut.wav", 33.5));
  }

  // The MP3 without its last second of frames (16,000 bytes at 128 kbit/s):
  // its header still states the whole length, and its codec's slack is far
  // short of the second its sound stops before it.
  const auto lostFrames = testing::withoutItsLastBytes("delivered-recorder-cut.mp3", mp3, 16000);
  const double lostStated = MediaFile::inspect(lostFrames).duration;
  EXPECT_NEAR(lostStated, mp3Stated, 0.001) << "the header states the whole length";
  const double soundEnd = testing::decodedSoundEnd(lostFrames) - offset;  // video time
  EXPECT_LT(soundEnd, 34) << "a second of sound is lost";
  try {
    DeliveredSpeech::loudness(camera, videoDuration, recorder(lostFrames, offset, 0, lostStated), 0, videoDuration,
                              120);
    ADD_FAILURE() << "no error for the MP3 without its last frames";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), Failure::Kind::recorderAudioEndedEarly);
    // The first frame the sound no longer fills, to two decimals.
    bool named = false;
    for (double at = std::floor(soundEnd * 100) / 100; at >= soundEnd - 0.02; at -= 0.01) {
      named = named || failure == Failure::recorderAudioEndedEarly("delivered-recorder-cut.mp3", at);
    }
    EXPECT_TRUE(named) << failure.what() << " (the sound ends at " << soundEnd << " s)";
  }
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
