/*
 * Checks the Silero voice detector from both ends: model files it must refuse, and the scores it
 * gives to silence and to real speech. The refusal test writes its own broken files and needs no
 * installed weights. The scoring test needs the installed model plus espeak-ng and sox, which
 * together supply the spoken samples. Those samples go through the detector in chunks of 4096,
 * with the state returned for one chunk handed to the next.
 */
#include "speechkit/silero_voice_activity.h"

#include "foundation/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> model() { return SileroVoiceActivityDetector::installedModel(); }

TEST(SileroVoiceActivity, DamagedModelIsRefused) {
  fs::path folder = fs::temp_directory_path() / ("silero-test-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path file = folder / "broken.onnx";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // detector opens the file.
  std::ofstream(file, std::ios::binary) << std::string("\x3a\xff\xff\xff\xff\x0f", 6);
  EXPECT_THROW(SileroVoiceActivityDetector{file}, OnnxModelError);
  EXPECT_THROW(SileroVoiceActivityDetector{folder / "missing.onnx"}, OnnxModelError);
  // A well-formed protocol buffer without the network's weights.
  std::ofstream(file, std::ios::binary) << std::string("\x3a\x00", 2);
  try {
    SileroVoiceActivityDetector detector(file);
    FAIL() << "loaded";
  } catch (const OnnxModelError& error) {
    EXPECT_NE(std::string(error.what()).find("model.stft.forward_basis_buffer"), std::string::npos) << error.what();
  }
  fs::remove_all(folder);
}

// Speech from espeak-ng at 16 kHz, raw float samples read through sox.
std::vector<float> spoken() {
  fs::path folder = fs::temp_directory_path() / ("silero-speech-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path wav = folder / "speech.wav";
  ProcessSpec speak;
  speak.executable = "espeak-ng";
  speak.arguments = {"-w", wav.string(), "The voice activity detector hears these words clearly."};
  EXPECT_TRUE(runProcess(speak).exit.succeeded());
  ProcessSpec convert;
  convert.executable = "sox";
  convert.arguments = {wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", "-"};
  convert.standardOutput.mode = OutputMode::capture;
  auto result = runProcess(convert);
  fs::remove_all(folder);
  // Division by 4 drops a partial sample at the end; if sox yields nothing the vector is empty,
  // and the caller's length check fails.
  std::vector<float> samples(result.standardOutput.size() / 4);
  std::memcpy(samples.data(), result.standardOutput.data(), samples.size() * 4);
  return samples;
}

TEST(SileroVoiceActivity, SpeechScoresHighAndSilenceLow) {
  auto path = model();
  ASSERT_TRUE(path) << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
  SileroVoiceActivityDetector vad(*path);
  EXPECT_EQ(vad.identity(), "silero-vad");

  auto state = vad.initialState();
  auto silence = vad.process(std::vector<float>(4096, 0.0f), state);
  EXPECT_LT(silence.probability, 0.1f);

  auto speech = spoken();
  ASSERT_GT(speech.size(), 4096u * 6);
  float highest = 0;
  std::size_t speechChunks = 0;
  std::size_t chunks = 0;
  // A tail shorter than 4096 samples is left out, so each call gets a full chunk.
  for (std::size_t offset = 0; offset + 4096 <= speech.size(); offset += 4096) {
    auto result = vad.process(std::span<const float>(speech).subspan(offset, 4096), state);
    state = result.state;
    highest = std::max(highest, result.probability);
    speechChunks += result.probability >= vad.activationThreshold();
    ++chunks;
  }
  EXPECT_GT(highest, 0.9f);
  // More than half the chunks must be active: 4 of 7 passes, 4 of 8 does not.
  EXPECT_GT(speechChunks * 2, chunks);
}

}  // namespace
}  // namespace dedava
