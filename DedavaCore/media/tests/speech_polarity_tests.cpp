/*
 * Tests the detection of stereo recordings whose channels cancel when mixed to mono. One test
 * fixes the times at which a recording is sampled, by arithmetic alone; the others run the
 * detection on small generated files and on one that is not audio. The generated files differ in
 * how the second channel is derived from the first, so each rules out one wrong way to decide.
 */
#include "media/speech_polarity.h"

#include "media/ffmpeg_error.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace dedava {
namespace {

namespace fs = std::filesystem;

TEST(SpeechPolarity, ProbeStarts) {
  std::vector<double> twentyMinutes;
  // Twelve equal parts of 100 s, each probed 5 s before its middle: 45, 145 and so on up to 1145.
  for (int i = 0; i < 12; ++i) twentyMinutes.push_back((i + 0.5) * 100 - 5);
  EXPECT_EQ(SpeechPolarity::probeStarts(1200), twentyMinutes);
  EXPECT_EQ(SpeechPolarity::probeStarts(45), std::vector<double>{0});
  EXPECT_EQ(SpeechPolarity::probeStarts(3), std::vector<double>{0});
  EXPECT_EQ(SpeechPolarity::probeStarts(0), std::vector<double>{0});
  EXPECT_EQ(SpeechPolarity::probeStarts(-4), std::vector<double>{0});
  // Two parts of 30 s have their middles at 15 and 45, which less 5 gives 10 and 40. Shorter
  // recordings get one probe at the start, and even an enormous duration gets no more than twelve.
  EXPECT_EQ(SpeechPolarity::probeStarts(60), (std::vector<double>{10, 40}));
  EXPECT_EQ(SpeechPolarity::probeStarts(1e15).size(), 12u);
  EXPECT_THROW(SpeechPolarity::probeStarts(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(SpeechPolarity::probeStarts(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

// A 3 s stereo WAV made by ffmpeg from a lavfi source and a filter.
fs::path stereoFixture(const std::string& name, const std::string& source, const std::string& filter) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", source};
  // The filter applies to the output, so it must follow the input. An empty one is left out
  // because the silent source is already stereo.
  if (!filter.empty()) arguments.insert(arguments.end(), {"-af", filter});
  arguments.insert(arguments.end(), {"-ac", "2", "-c:a", "pcm_s16le"});
  return testing::testMedia("polarity-" + name, arguments);
}

TEST(SpeechPolarityFiles, TellsInvertedPairsFromOthers) {
  const std::string voice = "sine=frequency=220:sample_rate=16000:duration=3";
  struct Case {
    const char* name;
    std::string source;
    std::string filter;
    bool cancels;
  };
  // Only the first pair has sound that vanishes in the sum. Silence also mixes to silence but has
  // nothing to cancel, and with one empty side the other survives the mix, so a test of the mono
  // level alone would get silence wrong.
  const Case cases[] = {
      {"inverted.wav", voice, "pan=stereo|c0=c0|c1=-1*c0", true},
      {"identical.wav", voice, "pan=stereo|c0=c0|c1=c0", false},
      {"silent.wav", "anullsrc=channel_layout=stereo:sample_rate=16000:duration=3", "", false},
      {"one-side.wav", voice, "pan=stereo|c0=c0|c1=0*c0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = stereoFixture(c.name, c.source, c.filter);
    EXPECT_EQ(SpeechPolarity::cancelsInMono(file, 3), c.cancels);
  }
}

TEST(SpeechPolarityFiles, UnreadableFileFailsWithFFmpegsWords) {
  testing::ScratchFolder folder;
  const fs::path bogus = folder.write("not-audio.wav", "not audio at all");
  try {
    SpeechPolarity::cancelsInMono(bogus, 45);
    ADD_FAILURE() << "no error";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::audioSamplesFailed);
    // The error carries the bare file name, without its folder.
    EXPECT_EQ(error.name(), "not-audio.wav");
    EXPECT_NE(std::string(error.what()).find("not-audio.wav"), std::string::npos);
  }
}

}  // namespace
}  // namespace dedava
