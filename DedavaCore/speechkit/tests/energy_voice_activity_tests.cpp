/*
 * Checks the energy detector on synthetic sound: its name and settings text, the probability it
 * gives to a chunk of each kind, and how the noise floor held in its state moves from chunk to
 * chunk. The inputs are computed here, so the tests need no audio file.
 */
#include "speechkit/energy_voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace dedava {
namespace {

// A vowel-like buzz: a 140 Hz fundamental with harmonics shaped by two formants.
std::vector<float> voiced(std::size_t samples, double amplitude) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(i) / 16000;
    double value = 0;
    for (int harmonic = 1; harmonic <= 25; ++harmonic) {
      // Harmonic 5 falls on 700 Hz, the first peak. Harmonics 1, 2 and 25 (140, 280 and 3500 Hz)
      // lie outside the 300-3400 Hz band of the settings.
      double hz = 140.0 * harmonic;
      double formants = std::exp(-std::pow((hz - 700) / 250, 2)) + 0.6 * std::exp(-std::pow((hz - 1200) / 300, 2));
      value += (formants + 0.02) * std::sin(2 * std::numbers::pi * hz * t);
    }
    out[i] = static_cast<float>(amplitude * value);
  }
  return out;
}

std::vector<float> whiteNoise(std::size_t samples, double amplitude) {
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
  std::vector<float> out(samples);
  for (auto& s : out) s = static_cast<float>(uniform(random));
  return out;
}

TEST(EnergyVoiceActivity, IdentityIsItsOwn) {
  EnergyVoiceActivityDetector vad;
  EXPECT_EQ(vad.identity(), "dedava-energy-vad");
  EXPECT_NE(vad.identity(), "silero-vad");
  EXPECT_EQ(vad.settingsDescription(),
            "frameSamples=256;bandHz=300-3400;minimumLevelDb=-50;aboveNoiseFloorDb=9;minimumBandShare=0.5;"
            "maximumBandFlatness=0.45;activationThreshold=0.5");
}

TEST(EnergyVoiceActivity, ChunkProbabilities) {
  EnergyVoiceActivityDetector vad;
  struct Case {
    std::string what;
    std::vector<float> chunk;
    float low;
    float high;
  };
  // The noise is loud, so level alone cannot reject it, but a spectrum even up to 8000 Hz has only
  // 3100 / 8000 = 0.39 of its energy in the band, under the 0.5 minimum. An amplitude of 0.00005
  // is about -86 dB, far below -50, and 100 samples do not fill one 256-sample frame.
  const Case cases[] = {
      {"digital silence", std::vector<float>(4096, 0.0f), 0, 0},
      {"voiced sound", voiced(4096, 0.05), 0.9f, 1},
      {"white noise", whiteNoise(4096, 0.3), 0, 0.1f},
      {"very quiet voiced sound", voiced(4096, 0.00005), 0, 0},
      {"short tail chunk", voiced(100, 0.05), 0, 0},
  };
  for (const auto& c : cases) {
    auto result = vad.process(c.chunk, vad.initialState());
    EXPECT_GE(result.probability, c.low) << c.what;
    EXPECT_LE(result.probability, c.high) << c.what;
    EXPECT_EQ(result.state.size(), 1u);
  }
}

TEST(EnergyVoiceActivity, NoiseFloorFallsAtOnceAndRisesSlowly) {
  EnergyVoiceActivityDetector vad;
  auto afterSilence = vad.process(std::vector<float>(4096, 0.0f), vad.initialState()).state;
  EXPECT_FLOAT_EQ(afterSilence.front(), EnergyVoiceActivityDetector::lowestNoiseFloorDb);
  auto afterVoice = vad.process(voiced(4096, 0.05), afterSilence).state;
  // 4096 samples are 16 frames of 256, and the floor climbs by 0.05 dB in each, 0.8 dB in all,
  // though the voice is far louder.
  EXPECT_NEAR(afterVoice.front(), EnergyVoiceActivityDetector::lowestNoiseFloorDb + 16 * 0.05, 1e-3);
  // A level that stays well above the floor counts as speech in every frame.
  EXPECT_GT(vad.process(voiced(4096, 0.05), afterVoice).probability, 0.9f);
}

}  // namespace
}  // namespace dedava
