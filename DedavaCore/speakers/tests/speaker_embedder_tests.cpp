#include "speakers/speaker_embedder.h"
#include "speakers/vector_math.h"
#include "transcription/diarization_tuning.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/fft_planner_lock.h"
#include "reframing/speech_features.h"
#include "speechkit/log_mel_frames.h"
#include "speechkit/voice_statistics.h"

#include "testsupport/test_speech.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>

namespace dedava {
namespace {

constexpr std::size_t rate = 16000;

// A network of 32,000-sample pieces whose embedding records the piece: its
// first value is the piece's sum, the second its last sample.
class ScriptedNetwork final : public SpeakerEmbeddingNetwork {
 public:
  explicit ScriptedNetwork(std::size_t dimension = 256) : dimension_(dimension) {}
  std::string identity() const override { return "scripted"; }
  std::size_t pieceSamples() const override { return 2 * rate; }
  std::vector<float> embedPiece(std::span<const float> piece) const override {
    std::lock_guard lock(mutex_);
    pieces.emplace_back(piece.begin(), piece.end());
    std::vector<float> embedding(dimension_, 0.0f);
    if (dimension_ > 1) embedding[pieces.size() % 2] = piece[0] == 0 ? 0.0f : 2.0f;
    return embedding;
  }
  mutable std::vector<std::vector<float>> pieces;

 private:
  std::size_t dimension_;
  mutable std::mutex mutex_;
};

std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = 1.0f + static_cast<float>(i);
  return samples;
}

TEST(SpeakerEmbedding, PiecesAreTiledAndWeightedByDuration) {
  struct Case {
    std::size_t samples;
    std::size_t pieces;
    std::vector<float> firstTwo;  // the result's first two values
  };
  const float second = 1.5f / std::sqrt(2.0f * 2.0f + 1.5f * 1.5f), first = 2.0f / std::sqrt(2.0f * 2.0f + 1.5f * 1.5f);
  const std::vector<Case> cases{
      {800, 1, {0, 1}},                       // far less than a second: one tiled piece
      {2 * rate + rate / 2, 1, {0, 1}},       // the last half second is left out
      {2 * rate + 3 * rate / 2, 2, {second, first}},  // a second piece of 1.5 s, tiled
  };
  for (const auto& c : cases) {
    auto network = std::make_shared<ScriptedNetwork>();
    SpeakerEmbedder embedder(network);
    auto samples = ramp(c.samples);
    auto embedding = embedder.embed(samples, rate);
    ASSERT_EQ(embedding.size(), 256u);
    EXPECT_NEAR(embedding[0], c.firstTwo[0], 1e-6) << c.samples;
    EXPECT_NEAR(embedding[1], c.firstTwo[1], 1e-6) << c.samples;
    ASSERT_EQ(network->pieces.size(), c.pieces) << c.samples;
    for (const auto& piece : network->pieces) EXPECT_EQ(piece.size(), 2 * rate);
    if (c.samples == 800) {
      EXPECT_EQ(network->pieces[0][800], 1.0f);  // tiled from the start
    }
    if (c.pieces == 2) {
      EXPECT_EQ(network->pieces[1][0], 1.0f + 2 * rate);
      EXPECT_EQ(network->pieces[1][3 * rate / 2], 1.0f + 2 * rate);
    }
  }
}

TEST(SpeakerEmbedding, FailuresSayWhatWentWrong) {
  SpeakerEmbedder embedder(std::make_shared<ScriptedNetwork>());
  try {
    embedder.embed({}, rate);
    FAIL();
  } catch (const SpeakerEmbedder::Failure& failure) {
    EXPECT_EQ(failure.kind(), SpeakerEmbedder::Failure::Kind::noSpeech);
    EXPECT_EQ(std::string(failure.what()), "Speaker embedding was asked to embed no audio.");
  }
  SpeakerEmbedder wide(std::make_shared<ScriptedNetwork>(512));
  auto samples = ramp(100);
  try {
    wide.embed(samples, rate);
    FAIL();
  } catch (const SpeakerEmbedder::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "Speaker embedding model returned no 256-D embedding.");
  }
  std::vector<float> silence(rate, 0.0f);
  EXPECT_EQ(embedder.embed(silence, rate), std::vector<float>(256, 0.0f));
  EXPECT_THROW(embedder.embed(samples, 0), std::invalid_argument);  // no division by a zero rate
}

// Each network identity is logged when its first embedder is made, never again.
TEST(SpeakerEmbedding, IdentityIsLoggedOncePerProcess) {
  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  class Named final : public SpeakerEmbeddingNetwork {
   public:
    std::string identity() const override { return "logged-once-network"; }
    std::size_t pieceSamples() const override { return rate; }
    std::vector<float> embedPiece(std::span<const float>) const override { return std::vector<float>(256, 1.0f); }
  };
  for (int i = 0; i < 3; ++i) SpeakerEmbedder embedder(std::make_shared<Named>());
  CoreLog::setSinkForTesting(nullptr);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("logged-once-network") != std::string::npos; }),
            1);
}

// Every FFT plan of the program is made under the one planner lock: while
// it is held, neither the voice features of the speaker models nor the
// cepstra of the reframing analysis can make theirs.
TEST(SpeakerEmbedding, FftPlansWaitForTheProcessPlannerLock) {
  const std::vector<std::function<void()>> planners = {
      [] { VoiceFeatures features; },
      [] { LogMelFrames frames(40); },
      [] { ActiveSpeaker::mfcc(std::vector<float>(16000, 0.1f)); },
  };
  for (std::size_t i = 0; i < planners.size(); ++i) {
    std::unique_lock held(fftPlannerLock());
    auto planning = std::async(std::launch::async, planners[i]);
    EXPECT_EQ(planning.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << i;
    held.unlock();
    planning.get();
  }
}

// Speech of an espeak-ng voice as 16 kHz mono samples.
std::vector<float> spoken(const testing::ScratchFolder& folder, const std::string& voice, const std::string& text) {
  return testing::spokenSamples(folder, voice, text, voice + std::to_string(text.size()));
}

TEST(SpeakerEmbedding, OneVoiceIsCloserToItselfThanToAnother) {
  testing::ScratchFolder folder{"embedder"};
  const std::string first = "The weather report promised rain for the whole weekend, so we stayed at home and read.";
  const std::string second = "Seven quick brown foxes jumped over the sleeping dogs near the old wooden bridge.";
  const auto a1Samples = spoken(folder, "en-us", first), a2Samples = spoken(folder, "en-us", second);
  const auto b1Samples = spoken(folder, "en+f4", first), b2Samples = spoken(folder, "en+f4", second);
  // The embedder measures voices against the statistics of the recording
  // they come from: here the four sentences one after another.
  std::vector<float> recording;
  for (const auto* part : {&a1Samples, &b1Samples, &a2Samples, &b2Samples}) {
    recording.insert(recording.end(), part->begin(), part->end());
  }
  const SpeakerEmbedder embedder = SpeakerEmbedder().fittedTo(
      recording.size(), [&](std::span<float> destination, std::size_t offset) {
        std::copy_n(recording.begin() + static_cast<std::ptrdiff_t>(offset), destination.size(), destination.begin());
      });
  EXPECT_EQ(embedder.network().identity(), "cepstral-stats-embedder-v3");
  auto a1 = embedder.embed(a1Samples, rate);
  auto a2 = embedder.embed(a2Samples, rate);
  auto b2 = embedder.embed(b2Samples, rate);
  auto b1 = embedder.embed(b1Samples, rate);
  EXPECT_NEAR(VectorMath::dot(a1, a1), 1.0f, 1e-5);
  double same = VectorMath::dot(a1, a2), sameOther = VectorMath::dot(b1, b2);
  double across = std::max({VectorMath::dot(a1, b1), VectorMath::dot(a1, b2), VectorMath::dot(a2, b1),
                            VectorMath::dot(a2, b2)});
  // Close enough to stay one speaker within a window, far enough apart not
  // to be linked at all.
  const auto tuning = DiarizationTuning::production();
  EXPECT_GE(same, tuning.sameWindowMergeSimilarity);
  EXPECT_GE(sameOther, tuning.sameWindowMergeSimilarity);
  EXPECT_LT(across, tuning.linkThreshold);
}

// A fitting over a few minutes of speech on four threads, and an embedding
// of them, each stopped at its tenth piece: the other threads each finish at
// most the piece they had begun, and the unstopped work gives the bits of one
// thread.
TEST(SpeakerEmbedding, StopEndsAFittingOnSeveralThreads) {
  testing::ScratchFolder folder{"embedder"};
  const auto speech = spoken(folder, "en-us",
                             "The weather report promised rain for the whole weekend, so we stayed at home and read. "
                             "Seven quick brown foxes jumped over the sleeping dogs near the old wooden bridge.");
  std::vector<float> recording;
  while (recording.size() < 180 * rate) recording.insert(recording.end(), speech.begin(), speech.end());
  constexpr int threads = 4;
  constexpr int stopAt = 10;
  const SpeakerEmbedder embedder;

  std::stop_source stop;
  std::atomic<int> reads{0};
  auto read = [&](std::span<float> destination, std::size_t offset) {
    std::copy_n(recording.begin() + static_cast<std::ptrdiff_t>(offset), destination.size(), destination.begin());
  };
  auto stoppingRead = [&](std::span<float> destination, std::size_t offset) {
    if (++reads == stopAt) stop.request_stop();
    read(destination, offset);
  };
  EXPECT_THROW(embedder.fittedTo(recording.size(), stoppingRead, {threads, stop.get_token()}), CancelledError);
  EXPECT_GE(reads, stopAt);
  EXPECT_LE(reads, stopAt + threads - 1);

  const auto one = embedder.fittedTo(recording.size(), read);
  const auto several = embedder.fittedTo(recording.size(), read, {threads, {}});
  EXPECT_EQ(one.embed(recording, rate), several.embed(recording, rate, {threads, {}}));

  // A network that stops the embedding at its tenth call.
  struct StoppingNetwork final : SpeakerEmbeddingNetwork {
    std::stop_source stop;
    mutable std::atomic<int> calls{0};
    std::string identity() const override { return "stopping"; }
    std::size_t pieceSamples() const override { return 2 * rate; }
    std::vector<float> embedPiece(std::span<const float>) const override {
      if (++calls == stopAt) std::stop_source(stop).request_stop();
      std::vector<float> embedding(SpeakerEmbedder::dimension, 0.0f);
      embedding[0] = 1;
      return embedding;
    }
  };
  auto network = std::make_shared<StoppingNetwork>();
  EXPECT_THROW(SpeakerEmbedder(network).embed(recording, rate, {threads, network->stop.get_token()}), CancelledError);
  EXPECT_GE(network->calls, stopAt);
  EXPECT_LE(network->calls, stopAt + threads - 1);
}

}  // namespace
}  // namespace dedava
