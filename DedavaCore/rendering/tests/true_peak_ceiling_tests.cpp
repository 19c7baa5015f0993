// The delivered loudness measured in the written files: sounds whose peaks
// the AAC encoder pushes up exported as a video in one piece, as a video
// whose sound is encoded apart and joined, and as sound alone.
#include "rendering/clip_render.h"

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using FFmpegTool::ClipRenderRequest;
using testing::ScratchFolder;

const std::string kSpokenText =
    "Every clip that leaves this program should sound as loud as the next one, and no peak should pass the "
    "ceiling. We talk for a while, then a beep sounds and the picture flashes white, every five seconds, so that "
    "the sound and the picture can be measured. The talk goes on after each beep, sentence after sentence, until "
    "the recording ends.";

// The text spoken by espeak-ng, as its WAV file.
fs::path speech() {
  return testing::testFile("peaks-speech.wav", {"espeak-ng en-us 165", kSpokenText}, [](const fs::path& partial) {
    ProcessSpec speak;
    speak.executable = "espeak-ng";
    speak.arguments = {"-v", "en-us", "-s", "165", "-w", partial.string(), kSpokenText};
    auto spoken = runProcess(speak);
    if (!spoken.exit.succeeded()) {
      ADD_FAILURE() << "espeak-ng is needed (Debian package espeak-ng): " << spoken.standardErrorTail;
    }
    return spoken.exit.succeeded();
  });
}

// 25 s of that speech with a loud 10 kHz beep of 0.1 s every 5 s from 2 s,
// under an AV1 picture that flashes white at the beeps, the sound in Opus.
fs::path speechWithBeeps() {
  const std::string marks = "between(mod(t-2,5),0,0.1)";
  return testing::testMedia("speech-beeps-av1-opus.mkv",
                            {"-f",
                             "lavfi",
                             "-i",
                             "color=c=gray:s=160x120:r=25:d=25",
                             "-i",
                             speech().string(),
                             "-f",
                             "lavfi",
                             "-i",
                             "aevalsrc='0.9*sin(2*PI*10000*t)*" + marks + "':s=48000:d=25",
                             "-filter_complex",
                             "[0:v]drawbox=c=white:t=fill:enable='" + marks +
                                 "'[v];[1:a]aresample=48000,apad=whole_dur=25[s];[s][2:a]amix=inputs=2:normalize=0[a]",
                             "-map",
                             "[v]",
                             "-map",
                             "[a]",
                             "-c:v",
                             "libaom-av1",
                             "-cpu-used",
                             "8",
                             "-b:v",
                             "200k",
                             "-c:a",
                             "libopus",
                             "-b:a",
                             "128k",
                             "-t",
                             "25"});
}

// 10 s of a picture with a sound made of the expression, in the codec.
fs::path pictureWithSound(const std::string& name, const std::string& expression,
                          const std::vector<std::string>& codec) {
  std::vector<std::string> arguments = {"-f",   "lavfi",   "-i",       "testsrc2=size=160x120:rate=25:duration=10",
                                        "-f",   "lavfi",   "-i",       "aevalsrc='" + expression + "':s=48000:d=10",
                                        "-c:v", "libx264", "-pix_fmt", "yuv420p"};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  arguments.push_back("-shortest");
  return testing::testMedia(name, arguments);
}

// A full-scale click of 1 ms every 0.1 s over a quiet tone.
const std::string kClickTrain = "if(lt(mod(t,0.1),0.001),0.9,0)+0.05*sin(2*PI*220*t)";
// 50 ms of a full-scale 1 kHz square wave every second over a quiet tone.
const std::string kSquareBursts = "0.99*sgn(sin(2*PI*1000*t))*between(mod(t,1),0,0.05)+0.02*sin(2*PI*300*t)";
// A loud tone clipped flat into a square wave, with clicks.
const std::string kClippedTone = "max(-0.7,min(0.7,3*sin(2*PI*150*t)))*0.6+if(lt(mod(t,0.25),0.0005),0.99,0)";

struct Written {
  double lufs = 0;
  double truePeakDBTP = 0;
};

// The written file's loudness and true peak, as ffmpeg's ebur128 prints them
// in its summary.
Written measured(const fs::path& file) {
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-nostats",          "-i", file.string(), "-map",
                    "0:a:0",    "-af",          "ebur128=peak=true", "-f", "null",        "-"};
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  const std::string& text = result.standardErrorTail;
  Written written{std::nan(""), std::nan("")};
  const auto summary = text.rfind("Summary:");
  if (summary == std::string::npos) {
    ADD_FAILURE() << "no ebur128 summary for " << file.filename() << ": " << result.standardErrorTail;
    return written;
  }
  const auto value = [&](const std::string& label) {
    const auto at = text.find(label, summary);
    return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + label.size()));
  };
  written.lufs = value("I:");
  written.truePeakDBTP = value("Peak:");
  return written;
}

TEST(TruePeakCeiling, EveryExportHoldsMinusOneDBTPAndMinusFourteenLUFSInItsFile) {
  struct Source {
    std::string what;
    fs::path file;
    double start;
    double end;
  };
  const std::vector<Source> sources = {
      {"speech with beeps, Opus", speechWithBeeps(), 14, 19},
      {"click train, 16-bit PCM", pictureWithSound("peaks-clicks-pcm16.mov", kClickTrain, {"-c:a", "pcm_s16le"}), 1, 7},
      {"square bursts, 24-bit PCM", pictureWithSound("peaks-square-pcm24.mov", kSquareBursts, {"-c:a", "pcm_s24le"}), 1,
       7},
      {"square bursts, Opus",
       pictureWithSound("peaks-square-opus.mkv", kSquareBursts, {"-c:a", "libopus", "-b:a", "160k"}), 1, 7},
      {"clipped tone with clicks, 24-bit PCM",
       pictureWithSound("peaks-clipped-pcm24.mov", kClippedTone, {"-c:a", "pcm_s24le"}), 2, 8},
  };
  struct Shape {
    std::string what;
    bool video;
    int pieces;
    std::string extension;
  };
  const std::vector<Shape> shapes = {
      {"a video in one piece", true, 1, ".mp4"},
      {"a video whose sound is encoded apart", true, 3, ".mp4"},
      {"sound alone", false, 1, ".m4a"},
  };
  for (const Source& source : sources) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(source.what + " as " + shape.what);
      ScratchFolder scratch;
      ClipRenderRequest request;
      request.from = source.file;
      request.start = source.start;
      request.end = source.end;
      request.video = shape.video;
      request.pictureSegments = shape.pieces;
      if (shape.video) request.composition = ClipComposition{};
      request.to = scratch.path() / ("clip" + shape.extension);
      const auto finish = FFmpegTool::extractClip(request);
      ASSERT_TRUE(finish.loudness);
      const Written written = measured(request.to);
      EXPECT_LE(written.truePeakDBTP, -1.0)
          << "gain " << finish.loudness->gainDB << " dB, measured " << finish.loudness->measuredTruePeakDBTP << " dBTP";
      EXPECT_NEAR(written.lufs, -14, 1);
    }
  }
}

}  // namespace
}  // namespace dedava
