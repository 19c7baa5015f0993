// Separate recorders as encoders write them, made with ffmpeg the first time a
// test needs them: 10 s of a steady 440 Hz tone in the codec and container of
// each kind, and two whose sound really stops a second before the length
// their file states (an MP3 that lost its last second of frames, whose header
// still counts them, and a WAV whose header states a second more than it
// holds); and a 12 s camera to pair them with.
#pragma once

#include "testsupport/test_media.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava::testing {

inline constexpr double recorderToneSeconds = 10;
// Of full scale: a tone of about -15 dBFS.
inline constexpr double recorderToneAmplitude = 0.25;

struct RecorderFile {
  std::string what;
  std::filesystem::path file;
  bool soundStopsEarly = false;  // a second before the length it was imported with
  // The file as it was imported, whose length the program stores: itself, or
  // the whole file before it lost its end.
  std::filesystem::path imported;
};

namespace recorder_files_detail {

inline std::filesystem::path tone(const std::string& name, int sampleRate, const std::vector<std::string>& codec) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                        "aevalsrc=" + std::to_string(recorderToneAmplitude) + "*sin(2*PI*440*t):s=" +
                                            std::to_string(sampleRate) + ":d=" + std::to_string(recorderToneSeconds)};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  return testMedia(name, arguments);
}

}  // namespace recorder_files_detail

// A copy of `whole` named `name` without its last `bytes`.
inline std::filesystem::path withoutItsLastBytes(const std::string& name, const std::filesystem::path& whole,
                                                 std::uintmax_t bytes) {
  return testFile(name, {whole.string(), "without its last " + std::to_string(bytes) + " bytes"},
                  [&](const std::filesystem::path& partial) {
                    std::filesystem::copy_file(whole, partial);
                    std::filesystem::resize_file(partial, std::filesystem::file_size(whole) - bytes);
                    return true;
                  });
}

inline std::filesystem::path mp3Recorder() {
  return recorder_files_detail::tone("Podcast Tone.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "128k"});
}

inline std::filesystem::path narrowbandMp3Recorder() {
  return recorder_files_detail::tone("Phone Tone.mp3", 8000, {"-c:a", "libmp3lame", "-b:a", "32k"});
}

inline std::filesystem::path m4aRecorder() {
  return recorder_files_detail::tone("Room Tone.m4a", 48000, {"-c:a", "aac", "-b:a", "128k"});
}

inline std::filesystem::path wavRecorder() {
  return recorder_files_detail::tone("Desk Tone.wav", 48000, {"-c:a", "pcm_s16le"});
}

// Every kind, the ones whose sound reaches the length their file states first.
inline std::vector<RecorderFile> recorderFiles() {
  // 128 kbit/s are 16,000 bytes a second; 16-bit mono at 48 kHz 96,000.
  return {
      {"libmp3lame MP3 at 44.1 kHz", mp3Recorder(), false, mp3Recorder()},
      {"libmp3lame MP3 at 8 kHz", narrowbandMp3Recorder(), false, narrowbandMp3Recorder()},
      {"AAC in M4A", m4aRecorder(), false, m4aRecorder()},
      {"WAV", wavRecorder(), false, wavRecorder()},
      {"MP3 that lost its last second", withoutItsLastBytes("Podcast Tone cut.mp3", mp3Recorder(), 16000), true,
       mp3Recorder()},
      {"WAV that lost its last second", withoutItsLastBytes("Desk Tone cut.wav", wavRecorder(), 96000), true,
       wavRecorder()},
  };
}

// The first audio stream of `file` as ffmpeg decodes it: mono float samples
// at `rate`. A decode that fails is a test failure, and gives what it made.
inline std::vector<float> decodedSound(const std::filesystem::path& file, int rate) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner",       "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1",
                    "-ar",      std::to_string(rate), "-f", "f32le", "-"};
  const ProcessResult result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "ffmpeg could not decode " << file << ": " << result.standardErrorTail;
  std::vector<float> samples(result.standardOutput.size() / sizeof(float));
  std::memcpy(samples.data(), result.standardOutput.data(), samples.size() * sizeof(float));
  return samples;
}

// The level in dBFS of the samples over [from, to) seconds; -200 for none.
inline double soundLevel(const std::vector<float>& samples, int rate, double from, double to) {
  const auto at = [&](double seconds) {
    return std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, std::round(seconds * rate))));
  };
  const std::size_t first = at(from), last = at(to);
  if (first >= last) return -200;
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return 10 * std::log10(std::max(sum / static_cast<double>(last - first), 1e-20));
}

// Where the sound of a file ends as ffmpeg decodes it, in seconds from its
// first sample.
inline double decodedSoundEnd(const std::filesystem::path& file) {
  constexpr int rate = 48000;
  return static_cast<double>(decodedSound(file, rate).size()) / rate;
}

// What an exported clip of `clipSeconds` delivers around `soundEnd`, where the
// sound of its source runs out (clip seconds, the clip's end at most): its
// sound at its level up to there, faded out in the last milliseconds before
// it and silent from there to the clip's end, and lasting as long as the clip.
inline void expectSoundFadedOutAt(const std::filesystem::path& clip, double clipSeconds, double soundEnd) {
  constexpr int rate = 48000;
  const std::vector<float> sound = decodedSound(clip, rate);
  const double lasts = static_cast<double>(sound.size()) / rate;
  EXPECT_GE(lasts, clipSeconds - 0.005) << "the sound lasts as long as the clip";
  // AAC may decode its last frame whole (128 ms at 8 kHz).
  EXPECT_LE(lasts, clipSeconds + 0.13);
  const double steady = soundLevel(sound, rate, 1.0, 2.0);
  EXPECT_NEAR(soundLevel(sound, rate, soundEnd - 0.1, soundEnd - 0.02), steady, 1.0) << "sound up to its end";
  EXPECT_LT(soundLevel(sound, rate, soundEnd - 0.002, soundEnd), steady - 12) << "faded out where the sound ends";
  if (clipSeconds - soundEnd > 0.005) {
    EXPECT_LT(soundLevel(sound, rate, soundEnd + 0.002, clipSeconds), steady - 50) << "silent after it";
  }
}

// 12 s of test picture at 10 frames a second with a quiet 1 kHz tone of its own.
inline std::filesystem::path recorderCamera() {
  return testMedia("recorder-camera-12s.mp4",
                   {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=12", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=48000:duration=12", "-af", "volume=0.05", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

}  // namespace dedava::testing
