// Media of the preview tests, made with ffmpeg on first use: files whose
// frame N shows its number in grey levels (16 + 8 × N / 16 on the left half,
// 16 + 8 × (N mod 16) on the right; H.264 with B-frames in MP4, lossless HEVC in MKV,
// a variable frame rate, a first frame after 0), a flash/click file (a white
// frame and a 1 ms click at each whole second), a click train, and a
// recorder whose clicks lie at offset 2.5 s and drift 1e-4 from the flashes.
// Helpers run a real engine on the manual executor's virtual clock.
#pragma once

#include "async/loop_executors.h"
#include "foundation/format.h"
#include "foundation/process.h"
#include "preview/audio_output.h"
#include "preview/libav_preview_engine.h"
#include "preview/video_decode_worker.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace dedava::dezuza::preview::testing {

using namespace std::chrono_literals;

inline constexpr int numberedFrameCount = 200;

inline std::vector<std::string> numberedPicture(const std::string& timing) {
  std::string filter = "format=yuv420p,geq=lum='if(lt(X,W/2),16+8*floor(N/16),16+8*mod(N,16))':cb=128:cr=128";
  if (!timing.empty()) filter += "," + timing;
  return {"-f",  "lavfi", "-i",        "color=black:s=64x48:r=30:d=8",
          "-vf", filter,  "-frames:v", std::to_string(numberedFrameCount)};
}

inline std::filesystem::path numberedH264() {
  auto arguments = numberedPicture("");
  arguments.insert(arguments.end(), {"-c:v", "libx264", "-qp", "0", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p"});
  return dedava::testing::testMedia("numbered2-h264-bframes.mp4", arguments);
}
inline std::filesystem::path numberedHEVC() {
  auto arguments = numberedPicture("");
  arguments.insert(arguments.end(), {"-c:v", "libx265", "-x265-params",
                                     "lossless=1:bframes=3:keyint=30:log-level=error", "-pix_fmt", "yuv420p"});
  return dedava::testing::testMedia("numbered2-hevc.mkv", arguments);
}
inline std::filesystem::path numberedVariableRate() {
  auto arguments = numberedPicture("setpts='(N/30+mod(N,2)*0.011)/TB'");
  arguments.insert(arguments.end(), {"-fps_mode", "passthrough", "-c:v", "libx264", "-qp", "0", "-bf", "2", "-g", "25",
                                     "-pix_fmt", "yuv420p"});
  return dedava::testing::testMedia("numbered2-vfr.mkv", arguments);
}
inline std::filesystem::path numberedLateStart() {
  auto arguments = numberedPicture("setpts=PTS+0.5/TB");
  arguments.insert(arguments.end(), {"-c:v", "libx264", "-qp", "0", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p"});
  return dedava::testing::testMedia("numbered2-late-start.mp4", arguments);
}

// Four seconds of 1280x720 at 30 frames a second (H.264 with B-frames), whose
// frames take a while to decode and convert.
inline std::filesystem::path wideH264() {
  return dedava::testing::testMedia("wide-720p30-h264.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=4", "-c:v", "libx264", "-preset",
                                     "veryfast", "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p"});
}

// The grey level at a point as a step of 8 above 16.
inline int greyStep(const VideoFrame& frame, int x, int y) {
  std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 4;
  return static_cast<int>(std::lround(frame.bgra[at + 1] * 219.0 / 255.0 / 8.0));
}

// The frame number a numbered picture shows.
inline int frameNumberOf(const VideoFrame& frame) {
  if (frame.isEmpty()) return -1;
  return 16 * greyStep(frame, frame.width / 4, frame.height / 2) +
         greyStep(frame, frame.width * 3 / 4, frame.height / 2);
}

// Whether the picture is a flash (white) of the flash/click file.
inline bool isFlash(const VideoFrame& frame) {
  return !frame.isEmpty() &&
         frame.bgra[(static_cast<std::size_t>(frame.height / 2) * frame.width + frame.width / 2) * 4 + 1] > 128;
}

// A white frame and a 1 ms click at each whole second, 30 frames a second.
inline std::filesystem::path flashClick(int seconds) {
  std::string length = std::to_string(seconds);
  return dedava::testing::testMedia("flash-click-" + length + "s.mkv",
                                    {"-f",       "lavfi",
                                     "-i",       "color=black:s=64x48:r=30:d=" + length,
                                     "-f",       "lavfi",
                                     "-i",       "aevalsrc='if(lt(mod(n,48000),48),0.8,0)':s=48000:d=" + length,
                                     "-vf",      "format=yuv420p,geq=lum='if(eq(mod(N,30),0),235,16)':cb=128:cr=128",
                                     "-c:v",     "libx264",
                                     "-qp",      "0",
                                     "-bf",      "2",
                                     "-g",       "30",
                                     "-c:a",     "pcm_s16le",
                                     "-shortest"});
}

// A one-sample click every 0.1 s.
inline std::filesystem::path clickTrain() {
  return dedava::testing::testMedia(
      "click-train.wav",
      {"-f", "lavfi", "-i", "aevalsrc='if(eq(mod(n,4800),0),0.9,0)':s=48000:d=6", "-c:a", "pcm_s16le"});
}

// Clicks at recorder time 2.5 + 1.0001 × p for every whole second p.
inline std::filesystem::path driftingRecorder() {
  return dedava::testing::testMedia(
      "drifting-recorder.wav",
      {"-f", "lavfi", "-i", "aevalsrc='if(gte(t,2.5)*lt(mod((t-2.5)/1.0001,1),0.001/1.0001),0.8,0)':s=48000:d=70",
       "-c:a", "pcm_s16le"});
}

// A recorder of 12 s at `sampleRate` in `codec` (and the container `extension`
// names) that is silent but for 20 ms of a 1 kHz tone each second from 2.5 s on.
inline std::filesystem::path burstRecorder(const std::string& codec, int sampleRate, const std::string& extension) {
  return dedava::testing::testMedia("burst-recorder-" + codec + "-" + std::to_string(sampleRate) + extension,
                                    {"-f", "lavfi", "-i",
                                     "aevalsrc='if(gte(t,2.5)*lt(mod(t-2.5,1),0.02),0.8*sin(2*PI*1000*t),0)':s=" +
                                         std::to_string(sampleRate) + ":d=12",
                                     "-c:a", codec});
}

// ffprobe's presentation times of the first picture track, exact, ascending.
inline std::vector<MediaTime> probedFrameTimes(const std::filesystem::path& file) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v",  "error",         "-select_streams",
                    "v:0", "-show_entries", "stream=time_base:frame=best_effort_timestamp",
                    "-of", "csv=p=0",       file.string()};
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  std::vector<std::int64_t> stamps;
  std::int32_t numerator = 1, denominator = 1;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (auto slash = line.find('/'); slash != std::string::npos) {
      numerator = static_cast<std::int32_t>(*parseInteger(line.substr(0, slash)));
      denominator = static_cast<std::int32_t>(*parseInteger(line.substr(slash + 1)));
    } else if (auto stamp = parseInteger(line)) {
      stamps.push_back(*stamp);
    }
  }
  std::vector<MediaTime> times;
  for (auto stamp : stamps) times.push_back({stamp * numerator, denominator});
  std::sort(times.begin(), times.end());
  return times;
}

// A real engine on the manual executor's clock, sound into a silent output.
// Play waits for decoding unless told not to, as on a real clock.
struct EngineRig {
  ManualMainExecutor main;
  std::shared_ptr<SilentAudioOutput> sound = std::make_shared<SilentAudioOutput>();
  std::unique_ptr<LibavPreviewEngine> engine;

  explicit EngineRig(std::shared_ptr<AudioOutput> output = nullptr, bool waitsForDecoding = true) {
    LibavPreviewEngineOptions options;
    options.waitsForDecoding = waitsForDecoding;
    engine = std::make_unique<LibavPreviewEngine>(main, output ? std::move(output) : sound, options);
  }
  template <typename T>
  T wait(const PreviewCompletion<T>& completion) {
    EXPECT_TRUE(main.pumpUntil([&] { return completion.isComplete(); }, 60s)) << "the engine never answered";
    main.runUntilIdle();
    return completion.peek().value_or(T{});
  }
  // Loads the source and makes it the current item; false when it can't play.
  bool open(PreviewSource source) {
    AssetLoad load = wait(engine->loadAsset(std::move(source)));
    EXPECT_EQ(load.failure, AssetLoad::Failure::none) << load.failureDescription;
    if (load.failure != AssetLoad::Failure::none || !load.isPlayable) return false;
    engine->replaceCurrentItem(engine->makeItem(load));
    return true;
  }
  bool seek(MediaTime time) { return wait(engine->seek(time)); }
  int shownFrameNumber() const {
    auto frame = engine->currentFrame();
    return frame ? frameNumberOf(*frame) : -1;
  }
  double clockSeconds() const { return std::chrono::duration<double>(main.now().time_since_epoch()).count(); }
};

inline double secondsOf(MainExecutor::SteadyClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Clock times at which clicks start in what the output played.
inline std::vector<double> clickOnsets(const std::vector<SilentAudioOutput::Block>& blocks, float threshold = 0.3f) {
  std::vector<double> onsets;
  bool inClick = false;
  double lastLoud = -1;
  for (const auto& block : blocks) {
    double start = secondsOf(block.when);
    for (std::size_t i = 0; i * 2 < block.samples.size(); ++i) {
      double at = start + static_cast<double>(i) / AudioOutput::sampleRate;
      bool loud = std::fabs(block.samples[i * 2]) > threshold;
      if (loud && (!inClick || at - lastLoud > 0.05)) onsets.push_back(at);
      if (loud) lastLoud = at;
      inClick = loud || (inClick && at - lastLoud < 0.05);
    }
  }
  return onsets;
}

}  // namespace dedava::dezuza::preview::testing
