/*
 * Pins down the onset correlator stage by stage: configuration checks, band layout, feature
 * building, chunk planning, line fitting, scoring and finally a whole match. The early stages are
 * checked against numbers worked out by hand, the last one against seeded random features with a
 * known shift. Frames advance by 160 samples, and 100 of them make a second, so frame counts
 * divide by 100 to give the seconds used for offsets. Two tests make FFT plans fail on purpose and
 * must switch that off again before they end.
 */
#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace dedava {
namespace {

using Config = AudioOnsetCorrelator::Config;
using Point = AudioOnsetCorrelator::ChunkPoint;

// Each entry spoils the default configuration in one respect, and both the correlator and its
// feature builder must refuse it on construction. The unchanged defaults must pass, which shows
// that the refusals come from the changes.
TEST(AudioOnsetCorrelator, RefusesConfigurationsItCannotWorkWith) {
  auto with = [](auto change) {
    Config config;
    change(config);
    return config;
  };
  const Config invalid[] = {
      with([](Config& c) { c.hop = 0; }),
      with([](Config& c) { c.fftSize = 2; }),
      with([](Config& c) { c.fftSize = 500; }),
      with([](Config& c) { c.bandCount = -1; }),
      with([](Config& c) { c.bandLowHz = 0; }),
      with([](Config& c) { c.bandLowHz = 5000; }),
      with([](Config& c) { c.bandHighHz = std::nan(""); }),
      with([](Config& c) { c.bandLowHz = 9000, c.bandHighHz = 12000; }),  // above Nyquist
      with([](Config& c) { c.minCameraSeconds = 0; }),
      with([](Config& c) { c.chunkSeconds = 0.001; }),
      with([](Config& c) { c.sampleRate = 0; }),
  };
  for (const auto& config : invalid) {
    EXPECT_THROW(AudioOnsetCorrelator{config}, AudioOnsetCorrelator::InvalidConfig);
    EXPECT_THROW(AudioOnsetCorrelator::FeatureBuilder{config}, AudioOnsetCorrelator::InvalidConfig);
  }
  EXPECT_NO_THROW(AudioOnsetCorrelator{Config{}});
}

// Bands are half-open ranges of FFT bins. With 4000 Hz at bin 128 a bin is 31.25 Hz wide, so 150
// Hz falls at 4.8 and 184 Hz at 5.9, which round up to 5 and 6.
TEST(AudioOnsetCorrelator, BandLayoutAtTheDefaults) {
  AudioOnsetCorrelator::FeatureBuilder builder{Config{}};
  const auto& bands = builder.bands();
  ASSERT_EQ(bands.size(), 16u);
  EXPECT_EQ(bands[0], std::make_pair(5, 6));  // 150 to 184 Hz
  EXPECT_EQ(bands[1], std::make_pair(6, 8));
  EXPECT_EQ(bands.back().second, 128);  // the bin of 4000 Hz
  // Every band starts where the previous one ends, so no bin is skipped or counted twice.
  for (std::size_t k = 1; k < bands.size(); ++k) EXPECT_EQ(bands[k].first, bands[k - 1].second);
}

TEST(AudioOnsetCorrelator, FramesSilenceAndEmptyBands) {
  Config config;
  config.bandCount = 40;
  config.bandLowHz = 150;
  config.bandHighHz = 300;  // narrower than several bins: some bands are empty
  AudioOnsetCorrelator::FeatureBuilder builder{config};
  // One sample short of a 512-sample frame gives no frame.
  EXPECT_EQ(builder.append(std::vector<float>(511, 0.1f)), 0);
  EXPECT_EQ(builder.frameCount(), 0);

  std::mt19937 generator(1);
  std::normal_distribution<float> noise(0, 0.1f);
  // Five frames: the first needs 512 samples and each further one 160 more.
  std::vector<float> block(static_cast<std::size_t>(4 * 160 + 512));
  for (float& sample : block) sample = noise(generator);
  // The zeros fill samples 160 to 287. Frame 0 contains them too, but they cover none of its
  // 128-sample quarters completely, and frame 2 starts at 320, after them; so frame 1 alone is
  // expected to be silent.
  std::fill(block.begin() + 160, block.begin() + 160 + 128, 0.0f);  // frame 1's first quarter is silent
  // Exactly 5 shows that the 511 samples given earlier were not kept: joined to this block they
  // would have made 8 frames. A caller has to pass unused samples again.
  EXPECT_EQ(builder.append(block), 5);
  EXPECT_EQ(builder.silent(), (std::vector<bool>{false, true, false, false, false}));
  ASSERT_EQ(builder.logs().size(), 5u * 40);
  const float floor = static_cast<float>(std::log(0.000001));
  int emptyBands = 0;
  // The range covers bins 5 to 9, so at most five of the 40 bands can hold a bin. An empty band
  // must read as the logarithm of the floor power, not as minus infinity. The logs are stored
  // frame by frame, hence f * 40 + k.
  for (int k = 0; k < 40; ++k) {
    auto [lo, hi] = builder.bands()[k];
    if (lo != hi) continue;
    ++emptyBands;
    for (int f = 0; f < 5; ++f) EXPECT_EQ(builder.logs()[f * 40 + k], floor);
  }
  EXPECT_GT(emptyBands, 0);
  auto features = builder.features();
  ASSERT_TRUE(features);
  EXPECT_EQ(features->frameCount, 5);
  EXPECT_EQ(features->values.size(), 5u * 40);
  // A builder that never completed a frame has no features to give.
  EXPECT_FALSE(AudioOnsetCorrelator::FeatureBuilder{config}.features());
}

TEST(AudioOnsetCorrelator, ALongBlockSplitAmongThreadsGivesTheSameBitsAsShortBlocks) {
  std::mt19937 generator(7);
  std::normal_distribution<float> noise(0, 0.1f);
  const int frames = 9001;
  std::vector<float> recording(static_cast<std::size_t>(160 * (frames - 1) + 512));
  for (float& sample : recording) sample = noise(generator);
  for (std::size_t i = 200000; i < 260000; ++i) recording[i] = 0;  // a silent stretch across a split

  AudioOnsetCorrelator::FeatureBuilder whole{Config{}};
  EXPECT_EQ(whole.append(recording), frames);
  AudioOnsetCorrelator::FeatureBuilder pieces{Config{}};
  std::size_t offset = 0;
  while (offset + 512 <= recording.size()) {
    // A piece holds at most 500 frames. The next one starts 160 samples after the start of the
    // last finished frame, so neighbouring pieces overlap by 352 samples and no frame is lost or
    // repeated. The loop ends when fewer than 512 samples remain.
    const std::size_t end = std::min(recording.size(), offset + 160 * 499 + 512);
    offset += static_cast<std::size_t>(pieces.append(std::vector<float>(recording.begin() + static_cast<std::ptrdiff_t>(offset),
                                                                        recording.begin() + static_cast<std::ptrdiff_t>(end)))) *
              160;
  }
  ASSERT_EQ(pieces.frameCount(), frames);
  EXPECT_EQ(whole.silent(), pieces.silent());
  ASSERT_EQ(whole.logs().size(), pieces.logs().size());
  // Comparing bytes is stricter than comparing floats: even 0 and -0 would count as different.
  EXPECT_EQ(std::memcmp(whole.logs().data(), pieces.logs().data(), whole.logs().size() * sizeof(float)), 0);

  // A plan that cannot be made fails the block and leaves nothing of it behind.
  AudioOnsetCorrelator::FeatureBuilder failing{Config{}};
  // The argument is the base-two logarithm of the plan size: 9 stands for the 512-point frame
  // transform. -1 ends the failures; left on, they would reach later tests.
  AudioSyncDSP::failFFTPlansForTesting(9);
  EXPECT_THROW(failing.append(recording), AudioSyncFFTError);
  AudioSyncDSP::failFFTPlansForTesting(-1);
  EXPECT_EQ(failing.frameCount(), 0);
  EXPECT_TRUE(failing.logs().empty());
}

// All lengths are in frames. The camera is cut into roughly one chunk per 6000 frames, with more
// chunks where the recorder or the longest allowed chunk demands shorter ones.
TEST(AudioOnsetCorrelator, ChunkPlans) {
  AudioOnsetCorrelator correlator;
  struct Case {
    std::int64_t camera, recorder;
    std::optional<std::int64_t> chunkFrames;
    std::vector<std::int64_t> starts;
  };
  std::vector<std::int64_t> thirtyMinutes;
  // At the limit of 24 chunks of 6000 frames the camera is sampled, not covered: starts lie about
  // 7565 frames apart, and the last one, 174000, makes its chunk end exactly at 180000.
  for (int j = 0; j < 24; ++j) thirtyMinutes.push_back(std::llround(174000.0 * j / 23));
  // In the last case a 200-frame recorder forces 1990 / 200, rounded up to 10 chunks, of 199
  // frames each, one below the minimum of 200.
  const Case cases[] = {
      {2000, 100000, 2000, {0}},                   // 20 s: byLength rounds 0.33 to 0
      {9000, 100000, 4500, {0, 4500}},             // 90 s: 1.5 rounds up to 2
      {180000, 400000, 6000, thirtyMinutes},       // 30 min: 30 chunks > 24
      {12000, 4000, 4000, {0, 4000, 8000}},        // a recorder shorter than the camera
      {20000, 100000, 6666, {0, 6666, 13332}},     // no chunk longer than 8192 frames
      {199, 100000, std::nullopt, {}},             // camera under 2 s
      {2000, 199, std::nullopt, {}},               // recorder under 2 s
      {1990, 200, std::nullopt, {}},               // chunks would be under 2 s
  };
  for (const auto& c : cases) {
    auto plan = correlator.chunkPlan(c.camera, c.recorder);
    ASSERT_EQ(plan.has_value(), c.chunkFrames.has_value()) << c.camera << " vs " << c.recorder;
    if (!plan) continue;
    EXPECT_EQ(plan->chunkFrames, *c.chunkFrames) << c.camera;
    EXPECT_EQ(plan->starts, c.starts) << c.camera;
  }
}

TEST(AudioOnsetCorrelator, LineFits) {
  AudioOnsetCorrelator correlator;
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::optional<AudioOnsetCorrelator::Line> line;
  };
  // A point begins with camera time and recorder time; their difference is its offset. In the last
  // case the offsets grow by 0.024 s per 30 s, which is 800 ppm, so the fit is dropped for the
  // upper of the two middle offsets, 10.048.
  const Case cases[] = {
      {"no points", {}, std::nullopt},
      {"one point", {{30, 32.5, 9, 2}}, AudioOnsetCorrelator::Line{2.5, 0}},
      {"two points under 1 s apart: the upper median offset, no drift",
       {{0, 10.0, 9, 1}, {0.5, 10.54, 9, 1}},
       AudioOnsetCorrelator::Line{10.04, 0}},
      {"a span under 60 s keeps to the median",
       {{0, 10.0, 9, 1}, {20, 30.01, 9, 1}, {40, 50.02, 9, 1}},
       AudioOnsetCorrelator::Line{10.01, 0}},
      {"a least-squares slope past 500 ppm falls back to the median",
       {{0, 10.0, 9, 1}, {30, 40.024, 9, 1}, {60, 70.048, 9, 1}, {90, 100.072, 9, 1}},
       AudioOnsetCorrelator::Line{10.048, 0}},
  };
  for (const auto& c : cases) {
    auto line = correlator.fitLine(c.points);
    ASSERT_EQ(line.has_value(), c.line.has_value()) << c.what;
    if (!line) continue;
    EXPECT_NEAR(line->offset, c.line->offset, 1e-9) << c.what;
    // The drift is compared exactly, because the median fallback must report zero and not a tiny
    // slope.
    EXPECT_EQ(line->driftRate, c.line->driftRate) << c.what;
  }

  // A drifting recorder across several minutes, with one chunk far off the line.
  std::vector<Point> points;
  for (int j = 0; j < 5; ++j) points.push_back({60.0 * j, 2.5 + 1.0003 * 60.0 * j, 10, 2});
  // The line would put this chunk near 302.6 s, not 77. The tight tolerances below hold only if
  // the fit leaves it out entirely.
  points.push_back({300, 77, 9, 8});
  auto line = correlator.fitLine(points);
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->offset, 2.5, 1e-9);
  EXPECT_NEAR(line->driftRate, 0.0003, 1e-12);
}

TEST(AudioOnsetCorrelator, Scoring) {
  AudioOnsetCorrelator correlator;
  std::vector<Point> onLine;
  for (int j = 0; j < 4; ++j) onLine.push_back({60.0 * j, 2.5 + 60.0 * j, 10, 2});
  const AudioOnsetCorrelator::Line line{2.5, 0};
  struct Case {
    const char* what;
    std::optional<Point> extra;
    int agreeing, contradicting;
    bool accepted;
  };
  // The extra chunk should lie at 242.5 s on the line. Its last two numbers decide its weight: a
  // gap of 5 is ignored, a gap of 9 contradicts and is enough to refuse the match.
  const Case cases[] = {
      {"all on the line", std::nullopt, 4, 0, true},
      {"an off-line chunk with a small margin", Point{240, 100, 9, 4}, 4, 0, true},
      {"an off-line chunk with a clear margin contradicts", Point{240, 100, 12, 3}, 4, 1, false},
  };
  for (const auto& c : cases) {
    auto points = onLine;
    if (c.extra) points.push_back(*c.extra);
    auto match = correlator.score(points, line, static_cast<int>(points.size()));
    EXPECT_EQ(match.agreeingChunks, c.agreeing) << c.what;
    EXPECT_EQ(match.contradictingChunks, c.contradicting) << c.what;
    EXPECT_EQ(match.isAccepted, c.accepted) << c.what;
    // Four agreeing chunks with a gap of 8 give 16, and the figure stays 16 with the fifth chunk
    // present, so off-line chunks add nothing.
    EXPECT_DOUBLE_EQ(match.uniqueness, 4 * 8 / 2.0) << c.what;
    EXPECT_DOUBLE_EQ(match.evidence, 4 * 10 / 2.0) << c.what;
    EXPECT_EQ(match.chunks, static_cast<int>(points.size()));
  }
  // With no agreeing chunk the result must be a plain 0, not a division by zero.
  auto nothing = correlator.score({{0, 50, 9, 1}}, line, 1);
  EXPECT_EQ(nothing.agreeingChunks, 0);
  EXPECT_EQ(nothing.uniqueness, 0);
  EXPECT_FALSE(nothing.isAccepted);
}

// Values are laid out band after band, frameCount per band. Different seeds give unrelated
// features.
AudioOnsetCorrelator::Features randomFeatures(std::int64_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0, 1);
  AudioOnsetCorrelator::Features features{16, frames, std::vector<float>(static_cast<std::size_t>(16 * frames))};
  for (float& value : features.values) value = noise(generator);
  return features;
}

TEST(AudioOnsetCorrelator, MatchesSyntheticFeatures) {
  AudioOnsetCorrelator correlator;
  auto recorder = randomFeatures(40000, 1);
  auto unrelated = randomFeatures(40000, 2);
  // The camera heard the recorder from frame 250 on, with noise of its own.
  auto camera = randomFeatures(20000, 3);
  // Camera frame f holds recorder frame 250 + f, so the true offset is 2.5 s. The strides differ
  // because each band is as long as its own recording: 20000 frames here, 40000 there.
  for (int b = 0; b < 16; ++b)
    for (int f = 0; f < 20000; ++f)
      camera.values[b * 20000 + f] = recorder.values[b * 40000 + 250 + f] + 0.7f * camera.values[b * 20000 + f];

  auto match = correlator.match(camera, recorder);
  ASSERT_TRUE(match);
  // The tolerance is just over one frame of 0.01 s.
  EXPECT_NEAR(match->offset, 2.5, 0.011);
  EXPECT_NEAR(match->driftRate, 0, 1e-9);
  EXPECT_EQ(match->chunks, 3);
  EXPECT_EQ(match->agreeingChunks, 3);
  EXPECT_TRUE(match->isAccepted);

  // Unrelated audio may still yield a match object; what matters is that it is not accepted.
  auto other = correlator.match(camera, unrelated);
  EXPECT_TRUE(!other || !other->isAccepted);

  // 8 x 80000 equals 16 x 40000, so the value count still fits and the differing band count is the
  // sole reason for refusal.
  auto otherBands = recorder;
  otherBands.bandCount = 8;
  otherBands.frameCount = 80000;
  EXPECT_FALSE(correlator.match(camera, otherBands));
  EXPECT_FALSE(correlator.match(randomFeatures(150, 4), recorder));

  AudioSyncDSP::failFFTPlansForTesting(14);  // the band correlation's 16384 points
  // Unlike the builder's append, which throws, a match whose plan fails simply returns nothing.
  EXPECT_FALSE(correlator.match(camera, recorder));
  AudioSyncDSP::failFFTPlansForTesting(-1);
}

}  // namespace
}  // namespace dedava
