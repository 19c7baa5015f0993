// The Silero detector's inference against the plain reference forward pass:
// the same probabilities (to 1e-5) window by window and chunk by chunk, on
// spoken words, silence, noise and the odd inputs a file can end with.

#include "silero_reference.h"
#include "speechkit/silero_voice_activity.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>

namespace dedava {
namespace {

namespace fs = std::filesystem;

constexpr float kTolerance = 1e-5f;

fs::path requiredModel() {
  auto path = SileroVoiceActivityDetector::installedModel();
  if (!path || !fs::is_regular_file(*path)) {
    ADD_FAILURE() << "no Silero VAD model: run `bash scripts/setup.sh --silero` to install the weights, then configure "
                     "the build again (it passes their path to the tests as DEDAVA_SILERO_VAD_MODEL)";
    return {};
  }
  return *path;
}

// Spoken sentences with pauses between them (espeak-ng), as 16 kHz mono floats.
std::vector<float> speech() {
  fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  fs::create_directories(folder);
  fs::path wav = folder / "silero-reference-speech.wav";
  if (!fs::exists(wav)) {
    fs::path partial = folder / (Uuid::random().text() + "-silero-reference-speech.wav");
    ProcessSpec speak;
    speak.executable = "espeak-ng";
    speak.arguments = {"-m", "-w", partial.string(),
                       "<speak>The detector hears these words clearly. <break time=\"1500ms\"/> "
                       "Then it waits through a pause, and listens again to a longer sentence with numbers "
                       "like three hundred and twelve. <break time=\"2s\"/> Goodbye.</speak>"};
    ProcessResult result;
    try {
      result = runProcess(speak);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "espeak-ng could not run (" << error.what() << "): apt-get install espeak-ng";
      return {};
    }
    if (!result.exit.succeeded()) {
      ADD_FAILURE() << "espeak-ng failed: " << result.standardErrorTail << " (apt-get install espeak-ng)";
      return {};
    }
    fs::rename(partial, wav);
  }
  fs::path raw = testing::testMedia("silero-reference-speech-16k.f32",
                                    {"-i", wav.string(), "-ar", "16000", "-ac", "1", "-f", "f32le"});
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::vector<float> noise(std::size_t count, float amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = uniform(generator);
  return samples;
}

struct Inputs {
  std::string name;
  std::vector<float> samples;
};

std::vector<Inputs> inputs() {
  std::vector<Inputs> all;
  all.push_back({"speech", speech()});
  all.push_back({"silence", std::vector<float>(4096 * 12, 0.0f)});
  all.push_back({"faint noise", noise(4096 * 12, 0.001f, 1)});
  all.push_back({"loud noise", noise(4096 * 12, 0.9f, 2)});
  std::vector<float> tone(4096 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2 * 3.14159265 * 440 * i / 16000.0);
  all.push_back({"tone", tone});
  // Speech then silence, ending in a short chunk and a short window, with a
  // few samples that are not numbers.
  std::vector<float> mixed = all[0].samples;
  mixed.resize(mixed.size() + 4096 * 3 + 1000, 0.0f);
  if (mixed.size() > 5000) {
    mixed[4100] = std::numeric_limits<float>::quiet_NaN();
    mixed[4800] = std::numeric_limits<float>::infinity();
  }
  all.push_back({"mixed", mixed});
  return all;
}

TEST(SileroReference, WindowsMatchTheReference) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  SileroVoiceActivityDetector fast(model);
  testing::SileroReference reference(model);
  for (const auto& input : inputs()) {
    ASSERT_GT(input.samples.size(), 4096u * 4) << input.name << ": no samples";
    auto fastState = fast.initialState();
    auto referenceState = reference.initialState();
    float largest = 0;
    std::size_t windows = 0;
    for (std::size_t offset = 0; offset < input.samples.size(); offset += 512) {
      auto samples = std::span<const float>(input.samples).subspan(offset, std::min<std::size_t>(512, input.samples.size() - offset));
      float expected = reference.window(samples, referenceState);
      float actual = fast.window(samples, fastState);
      ASSERT_NEAR(actual, expected, kTolerance) << input.name << ", window " << windows;
      largest = std::max(largest, std::abs(actual - expected));
      ++windows;
    }
    ASSERT_EQ(fastState.size(), referenceState.size());
    for (std::size_t i = 0; i < fastState.size(); ++i) {
      EXPECT_NEAR(fastState[i], referenceState[i], 1e-4f) << input.name << ", state " << i;
    }
    std::cout << input.name << ": " << windows << " windows, largest difference " << largest << "\n";
  }
}

TEST(SileroReference, ChunksMatchTheReference) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  SileroVoiceActivityDetector fast(model);
  testing::SileroReference reference(model);
  bool sawSpeech = false, sawSilence = false;
  for (const auto& input : inputs()) {
    auto fastState = fast.initialState();
    auto referenceState = reference.initialState();
    std::size_t chunk = 0;
    for (std::size_t offset = 0; offset < input.samples.size(); offset += 4096, ++chunk) {
      auto samples = std::span<const float>(input.samples).subspan(offset, std::min<std::size_t>(4096, input.samples.size() - offset));
      auto expected = reference.process(samples, referenceState);
      auto actual = fast.process(samples, fastState);
      ASSERT_NEAR(actual.probability, expected.probability, kTolerance) << input.name << ", chunk " << chunk;
      sawSpeech |= input.name == "speech" && expected.probability > 0.9f;
      sawSilence |= input.name == "silence" && expected.probability < 0.1f;
      fastState = std::move(actual.state);
      referenceState = std::move(expected.state);
    }
  }
  // The comparison covered both answers, not only one.
  EXPECT_TRUE(sawSpeech);
  EXPECT_TRUE(sawSilence);
}

TEST(SileroReference, StateOfAnotherSizeStartsAfresh) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  SileroVoiceActivityDetector fast(model);
  testing::SileroReference reference(model);
  auto samples = noise(4096, 0.2f, 3);
  VoiceActivityState fastState, referenceState;
  EXPECT_NEAR(fast.process(samples, fastState).probability, reference.process(samples, referenceState).probability,
              kTolerance);
  EXPECT_EQ(fast.process({}, fast.initialState()).probability, 0.0f);
}

}  // namespace
}  // namespace dedava
