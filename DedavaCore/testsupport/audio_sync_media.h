// Recordings for audio-sync tests and benchmarks, generated with espeak-ng and
// ffmpeg the first time they are needed and kept in the given folder: a
// recorder track (speech over pink noise and clicks) and a camera copy of it
// that starts later, runs on a slightly different clock, is band-limited,
// noisier and muxed with a test picture. Failures throw std::runtime_error
// naming what to install or what went wrong; no gtest here, so benchmarks use
// the same recipes.
#pragma once

#include "foundation/format.h"
#include "foundation/process.h"
#include "foundation/uuid.h"
#include "testsupport/media_file_lock.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::testing {

namespace audio_sync_media_detail {

inline void run(const std::string& program, const std::vector<std::string>& arguments, const std::string& what) {
  ProcessSpec spec;
  spec.executable = program;
  spec.arguments = arguments;
  ProcessResult result;
  try {
    result = runProcess(spec);
  } catch (const std::exception& error) {
    throw std::runtime_error("Could not run " + program + " for " + what + " (install Debian's " + program +
                             "): " + error.what());
  }
  if (!result.exit.succeeded())
    throw std::runtime_error(program + " could not make " + what + ": " + result.standardErrorTail);
}

// Runs `make(partial)` unless the file exists (see madeOnce); make throws
// when it fails.
template <typename Make>
std::filesystem::path cached(const std::filesystem::path& folder, const std::string& name, Make make) {
  return madeOnce(folder, name, [&](const std::filesystem::path& partial) {
    make(partial);
    return true;
  });
}

// Sentences of words drawn by a fixed-seed generator: speech that never repeats.
inline std::string speechText(std::uint32_t seed, int wordCount) {
  static const char* const words[] = {
      "camera", "morning", "river", "signal", "bright", "seven", "wooden", "table", "quiet", "thunder",
      "garden", "paper", "yellow", "window", "silver", "market", "ocean", "pencil", "thirty", "orange",
      "mountain", "basket", "candle", "rocket", "forest", "winter", "purple", "doctor", "button", "island",
      "hammer", "jacket", "kitchen", "ladder", "mirror", "needle", "pocket", "rabbit", "saddle", "tunnel",
      "velvet", "wagon", "zipper", "anchor", "bottle", "copper", "dragon", "engine", "falcon", "guitar"};
  std::uint64_t state = seed * 2654435761u + 1;
  std::string text;
  for (int i = 0; i < wordCount; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += words[(state >> 33) % std::size(words)];
    text += (i % 9 == 8) ? ". " : " ";
  }
  return text;
}

}  // namespace audio_sync_media_detail

// A 16 kHz mono WAV of `seconds`: espeak-ng speech over pink noise with
// sparse clicks; `seed` varies all three.
inline std::filesystem::path audioSyncRecorder(const std::filesystem::path& folder, const std::string& name,
                                               double seconds, std::uint32_t seed) {
  namespace d = audio_sync_media_detail;
  return d::cached(folder, name, [&](const std::filesystem::path& partial) {
    std::filesystem::path speech = partial.string() + ".speech.wav";
    d::run("espeak-ng", {"-v", seed % 2 ? "en+m3" : "en+f3", "-s", "165", "-w", speech.string(),
                         d::speechText(seed, static_cast<int>(seconds * 2.6))},
           "the speech of " + name);
    const std::string length = formatFixed(seconds, 3);
    const std::string graph =
        "[0:a]aresample=16000,apad,atrim=0:" + length + "[s];" +
        "anoisesrc=color=pink:amplitude=0.04:sample_rate=16000:seed=" + formatInteger(seed) + ":d=" + length + "[n];" +
        // Every random() state starts at 0, so the click pattern is seeded explicitly.
        "aevalsrc='if(eq(n,0),st(0," + formatInteger(seed * 7919 + 13) + "),0);if(lt(random(0),0.0004),0.6,0)'" +
        ":s=16000:d=" + length + "[c];" +
        "[s][n][c]amix=inputs=3:normalize=0:duration=first[a]";
    try {
      d::run("ffmpeg", {"-nostdin", "-hide_banner", "-v", "error", "-y", "-i", speech.string(), "-filter_complex",
                        graph, "-map", "[a]", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav", partial.string()},
             name);
    } catch (...) {
      std::filesystem::remove(speech);
      throw;
    }
    std::filesystem::remove(speech);
  });
}

// An MP4 of `seconds` whose sound is the recorder from `offset` seconds on,
// played (1 + driftRate) times as fast (made at 20 kHz, re-rated, resampled
// to 16 kHz), band-limited to 200–3500 Hz, with white noise of its own, under
// testsrc2. Recorder time offset + (1 + driftRate) × t is camera time t.
inline std::filesystem::path audioSyncCamera(const std::filesystem::path& folder, const std::string& name,
                                             const std::filesystem::path& recorder, double seconds, double offset,
                                             double driftRate) {
  namespace d = audio_sync_media_detail;
  return d::cached(folder, name, [&](const std::filesystem::path& partial) {
    const std::string length = formatFixed(seconds, 3);
    const std::string rate = formatShortest(20000.0 * (1.0 + driftRate));
    const std::string graph = "[0:a]atrim=start=" + formatShortest(offset) +
                              ",asetpts=PTS-STARTPTS,aresample=20000,asetrate=" + rate +
                              ",aresample=16000,highpass=f=200,lowpass=f=3500,apad,atrim=0:" + length + "[s];" +
                              "anoisesrc=color=white:amplitude=0.03:sample_rate=16000:seed=99:d=" + length + "[n];" +
                              "[s][n]amix=inputs=2:normalize=0:duration=first[a]";
    d::run("ffmpeg",
           {"-nostdin", "-hide_banner", "-v", "error", "-y", "-i", recorder.string(), "-f", "lavfi", "-i",
            "testsrc2=size=160x120:rate=10:d=" + length, "-filter_complex", graph, "-map", "1:v", "-map", "[a]",
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-ar",
            "16000", "-t", length, "-f", "mp4", partial.string()},
           name);
  });
}

// An MP4 of `seconds` of testsrc2 with a silent AAC track, or with no audio
// track at all.
inline std::filesystem::path audioSyncPictureOnly(const std::filesystem::path& folder, const std::string& name,
                                                  double seconds, bool withSilentTrack) {
  namespace d = audio_sync_media_detail;
  return d::cached(folder, name, [&](const std::filesystem::path& partial) {
    const std::string length = formatFixed(seconds, 3);
    std::vector<std::string> arguments{"-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=160x120:rate=10:d=" + length};
    if (withSilentTrack)
      arguments.insert(arguments.end(), {"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-c:a", "aac", "-shortest"});
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-t", length,
                                       "-f", "mp4", partial.string()});
    d::run("ffmpeg", arguments, name);
  });
}

}  // namespace dedava::testing
