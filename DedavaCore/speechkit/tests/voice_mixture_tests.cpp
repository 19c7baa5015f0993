// How much better separate voices explain a stretch than one voice, on
// voices made here: a pulse train at the voice's pitch through two
// resonances at the voice's formants, each turn a little off its usual pitch.
#include "speechkit/voice_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace dedava {
namespace {

struct SyntheticVoice {
  double pitchHertz;
  double firstFormantHertz;
  double secondFormantHertz;
};

// One resonance (two poles) of the given centre and bandwidth at 16 kHz.
class Resonance {
 public:
  Resonance(double hertz, double bandwidth) { tune(hertz, bandwidth); }
  // A new centre and bandwidth from the next sample on, the sound so far kept.
  void tune(double hertz, double bandwidth) {
    const double radius = std::exp(-std::numbers::pi * bandwidth / 16000);
    a1_ = 2 * radius * std::cos(2 * std::numbers::pi * hertz / 16000);
    a2_ = -radius * radius;
  }
  double operator()(double x) {
    const double y = x + a1_ * y1_ + a2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a1_ = 0, a2_ = 0, y1_ = 0, y2_ = 0;
};

// Turns of turnSeconds, the voices in turn (voice t % voices.size() speaks
// turn t), a quarter second of quiet after each; the label of each 10 ms
// frame is the speaking voice, -1 in the quiet.
struct Conversation {
  std::vector<float> samples;
  std::vector<int> labels;
};

Conversation conversationOf(const std::vector<SyntheticVoice>& voices, int turns, double turnSeconds) {
  Conversation conversation;
  std::mt19937 random(7);
  std::normal_distribution<double> wobble(0.0, 0.02);  // octaves per turn
  std::normal_distribution<double> breath(0.0, 0.02);
  for (int t = 0; t < turns; ++t) {
    const auto& voice = voices[static_cast<std::size_t>(t) % voices.size()];
    const double pitch = voice.pitchHertz * std::exp2(wobble(random));
    Resonance first(voice.firstFormantHertz, 90), second(voice.secondFormantHertz, 120);
    const auto count = static_cast<std::size_t>(turnSeconds * 16000);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
      phase += pitch / 16000;
      const double pulse = phase >= 1 ? 1.0 : 0.0;
      if (phase >= 1) phase -= 1;
      const double sound = second(first(pulse + breath(random)));
      conversation.samples.push_back(static_cast<float>(0.02 * sound));
    }
    conversation.labels.insert(conversation.labels.end(), count / 160, static_cast<int>(t % voices.size()));
    conversation.samples.insert(conversation.samples.end(), 4000, 0.0f);
    conversation.labels.insert(conversation.labels.end(), 4000 / 160, -1);
  }
  return conversation;
}

const SyntheticVoice low{100, 450, 1100};
const SyntheticVoice high{220, 900, 2400};

TEST(VoiceMixture, TwoVoicesGainOverOneWhereOneVoiceSplitInTwoDoesNot) {
  const VoiceFeatures features;
  const auto two = conversationOf({low, high}, 24, 2.5);
  const VoiceMixture mixtureOfTwo(features.frames(two.samples));
  const auto twoVoices = mixtureOfTwo.heldOutGain(two.labels);

  // One voice, its turns labelled as if two voices took them in turn.
  const auto one = conversationOf({low, low}, 24, 2.5);
  const VoiceMixture mixtureOfOne(features.frames(one.samples));
  const auto split = mixtureOfOne.heldOutGain(one.labels);
  EXPECT_GT(twoVoices.perFrame, 0.15);
  EXPECT_LT(split.perFrame, 0.0);
  EXPECT_GT(twoVoices.frames, 5000u);

  // All of it one voice: nothing to gain; no labelled frame: nothing measured.
  const std::vector<int> together(two.labels.size(), 0);
  EXPECT_EQ(mixtureOfTwo.heldOutGain(together).perFrame, 0.0);
  const auto none = mixtureOfTwo.heldOutGain(std::vector<int>(two.labels.size(), -1));
  EXPECT_EQ(none.frames, 0u);
  EXPECT_EQ(none.perFrame, 0.0);
}

// A phrase of one voice whose vowels glide from one to the next, as speech
// does: every 50 ms new formants and a new pitch, reached smoothly.
std::vector<float> glidingPhrase(double seconds, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> firstFormant(300, 900), secondFormant(900, 2500), pitch(100, 140);
  const auto count = static_cast<std::size_t>(seconds * 16000);
  const std::size_t step = 800;  // 50 ms
  std::vector<double> targets;
  for (std::size_t i = 0; i <= count / step + 1; ++i) {
    targets.insert(targets.end(), {firstFormant(random), secondFormant(random), pitch(random)});
  }
  std::vector<float> samples;
  double phase = 0;
  Resonance first(targets[0], 90), second(targets[1], 120);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = i / step;
    const double t = static_cast<double>(i % step) / step;
    auto at = [&](std::size_t which) { return (1 - t) * targets[3 * k + which] + t * targets[3 * (k + 1) + which]; };
    phase += at(2) / 16000;
    const double pulse = phase >= 1 ? 1.0 : 0.0;
    if (phase >= 1) phase -= 1;
    first.tune(at(0), 90);
    second.tune(at(1), 120);
    samples.push_back(static_cast<float>(0.02 * second(first(pulse))));
  }
  return samples;
}

// One voice that says two phrases, each again and again, and whose turns
// are labelled by the phrase they hold, as if each phrase were a voice of
// its own. Measured on halves that hold copies of the same phrase, the
// labels look like two voices (above 1 per frame, as two real voices
// rarely do); with every copy kept in one half they gain next to nothing
// over one voice.
TEST(VoiceMixture, ReplayedPhrasesKeptTogetherGainNextToNothingAsVoicesOfTheirOwn) {
  const std::vector<std::vector<float>> phrases = {glidingPhrase(1.5, 3), glidingPhrase(1.5, 4)};
  std::vector<float> samples;
  std::vector<int> labels;
  std::mt19937 random(5);
  std::uniform_int_distribution<std::size_t> pad(0, 159);
  for (int turn = 0; turn < 20; ++turn) {
    const int phrase = (turn / 2 + turn) % 2;  // P P Q Q P ... never quite regular
    const std::size_t start = samples.size() + pad(random);
    samples.resize(start, 0.0f);
    samples.insert(samples.end(), phrases[phrase].begin(), phrases[phrase].end());
    samples.resize(samples.size() + 4000, 0.0f);
    labels.resize(samples.size() / 160, -1);
    for (std::size_t f = start / 160 + 1; f < (start + phrases[phrase].size()) / 160; ++f) labels[f] = phrase;
  }
  const VoiceFeatures features;
  const auto frames = features.frames(samples);
  const auto apart = VoiceMixture(frames).heldOutGain(labels);
  const auto together = VoiceMixture(frames, {}, {.replays = VoiceMixture::Replays::keptTogether}).heldOutGain(labels);
  EXPECT_GT(apart.perFrame, 1.0);
  EXPECT_LT(together.perFrame, 0.05) << apart.perFrame;
  EXPECT_EQ(together.frames, apart.frames);
}

// The mixture and the gains are summed in blocks in their order: any number
// of threads gives the bits of one.
TEST(VoiceMixture, AnyNumberOfThreadsGivesTheGainOfOne) {
  const VoiceFeatures features;
  const auto two = conversationOf({low, high}, 12, 2.5);
  const auto frames = features.frames(two.samples);
  const auto one = VoiceMixture(frames, {1, {}}).heldOutGain(two.labels, {1, {}});
  for (int threads : {2, 3, 8}) {
    const auto many = VoiceMixture(frames, {threads, {}}).heldOutGain(two.labels, {threads, {}});
    EXPECT_EQ(many.perFrame, one.perFrame) << threads;
    EXPECT_EQ(many.frames, one.frames) << threads;
  }
}

// Too few sounding frames for the mixture's components: nothing is measured.
TEST(VoiceMixture, TooLittleSoundMeasuresNothing) {
  const VoiceFeatures features;
  const std::vector<float> silence(16000, 0.0f);
  const VoiceMixture mixture(features.frames(silence));
  EXPECT_EQ(mixture.frameCount(), 0u);
  const auto gain = mixture.heldOutGain(std::vector<int>(100, 0));
  EXPECT_EQ(gain.frames, 0u);
  EXPECT_EQ(gain.perFrame, 0.0);
}

}  // namespace
}  // namespace dedava
