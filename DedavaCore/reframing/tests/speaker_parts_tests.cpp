// The pieces of the speaker finder: cepstral features against a direct
// transform, face tracks, their smoothing, face crops, scoring windows and
// the padding of short sound.
#include "reframing/active_speaker.h"
#include "reframing/face_tracks.h"
#include "reframing/speech_features.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

namespace dedava {
namespace {

using namespace ActiveSpeaker;

// The features written out the long way: a direct DFT of every frame.
std::vector<std::array<double, 13>> directFeatures(const std::vector<float>& x) {
  std::size_t n = x.size();
  // Frames are 400 samples long and start every 160, rounded up so that the tail is covered. For
  // 1600 samples that is 1 + 1359 / 160 = 9 frames, which need 1680 samples; the last 80 stay
  // zero.
  std::size_t frames = n <= 400 ? 1 : 1 + (n - 400 + 159) / 160;
  std::vector<double> s((frames - 1) * 160 + 400, 0.0);
  // The pre-emphasis runs over the whole signal before it is split, so a frame's first sample
  // still subtracts its true predecessor. Only the very first sample has none. The factor 32768
  // brings the samples to 16-bit scale.
  for (std::size_t k = 0; k < n; ++k) s[k] = 32768.0 * x[k] - (k > 0 ? 0.97 * 32768.0 * x[k - 1] : 0.0);
  auto bank = filterbank(26, 512, 16000);
  std::vector<std::array<double, 13>> out;
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<double> power(257);
    double energy = 0;
    for (int bin = 0; bin <= 256; ++bin) {
      double re = 0, im = 0;
      // The transform has 512 points but a frame only 400 samples. The other 112 are zeros and add
      // nothing to the sum, so the loop stops early.
      for (int t = 0; t < 400; ++t) {
        double angle = -2 * std::numbers::pi * bin * t / 512.0;
        re += s[f * 160 + t] * std::cos(angle);
        im += s[f * 160 + t] * std::sin(angle);
      }
      power[bin] = (re * re + im * im) / 512;
      energy += power[bin];
    }
    std::array<double, 26> logMel{};
    for (int m = 0; m < 26; ++m) {
      double e = 0;
      for (int bin = 0; bin <= 256; ++bin) e += bank[m][bin] * power[bin];
      // The floor of 2 to the power −52 keeps the logarithm finite when a filter hears nothing.
      logMel[m] = std::log(std::max(e, std::pow(2.0, -52)));
    }
    std::array<double, 13> c{};
    for (int k = 0; k < 13; ++k) {
      // These factors make the cosine transform orthonormal; the zeroth row needs the smaller one.
      double w = k == 0 ? std::sqrt(1.0 / 26) : std::sqrt(2.0 / 26);
      double sum = 0;
      for (int m = 0; m < 26; ++m) sum += w * std::cos(std::numbers::pi * k * (2 * m + 1) / 52.0) * logMel[m];
      c[k] = (1 + 11 * std::sin(std::numbers::pi * k / 22)) * sum;
    }
    // The zeroth coefficient is replaced by the log of the frame's whole energy. This must come
    // after the loop, which writes c[0] too.
    c[0] = std::log(std::max(energy, std::pow(2.0, -52)));
    out.push_back(c);
  }
  return out;
}

TEST(SpeechFeatures, MatchADirectTransform) {
  std::vector<float> signal(1600);
  // Two tones and a faster cosine spread energy over several filters, so an error in one of them
  // is not hidden by silence. The sum stays below 0.65, within the range of a sample.
  for (std::size_t k = 0; k < signal.size(); ++k) {
    double t = k / 16000.0;
    signal[k] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * t) +
                                   0.2 * std::sin(2 * std::numbers::pi * 1830 * t + 0.3) + 0.05 * std::cos(k * 0.731));
  }
  auto features = mfcc(signal);
  auto expected = directFeatures(signal);
  ASSERT_EQ(features.size(), expected.size());
  for (std::size_t f = 0; f < features.size(); ++f) {
    for (int k = 0; k < 13; ++k) {
      // The tolerance is relative for large coefficients and turns absolute below 1, where a
      // relative one would shrink to nothing.
      double tolerance = 1e-4 * std::max(std::fabs(expected[f][k]), 1.0);
      EXPECT_NEAR(features[f][k], expected[f][k], tolerance) << "frame " << f << " coefficient " << k;
    }
  }
}

TEST(SpeechFeatures, FilterPointsFrameCountsAndSilence) {
  // Twenty-six filters need 28 points, because each triangle runs from one point over the next to
  // the one after.
  std::vector<double> points = {0,  2,  4,  7,  10, 13, 16,  20,  24,  29,  34,  40,  46,  53,
                                60, 68, 77, 87, 97, 109, 122, 136, 152, 169, 188, 209, 231, 256};
  EXPECT_EQ(filterPoints(26, 512, 16000), points);
  auto bank = filterbank(26, 512, 16000);
  ASSERT_EQ(bank.size(), 26u);
  ASSERT_EQ(bank[0].size(), 257u);
  // The first filter uses the points 0, 2 and 4: it rises to 1 at bin 2 and passes 0.5 on either
  // side.
  EXPECT_EQ(bank[0][0], 0);
  EXPECT_EQ(bank[0][1], 0.5);
  EXPECT_EQ(bank[0][2], 1);
  EXPECT_EQ(bank[0][3], 0.5);
  EXPECT_EQ(bank[0][4], 0);

  struct Count {
    std::size_t samples;
    std::size_t frames;
  };
  // One sample past 400 already opens a second frame. A full second gives 1 + (15600 + 159) / 160
  // = 99, and no samples give no frames.
  for (auto [samples, frames] : {Count{0, 0}, Count{1, 1}, Count{400, 1}, Count{401, 2}, Count{16000, 99}}) {
    EXPECT_EQ(mfcc(std::vector<float>(samples, 0.0f)).size(), frames) << samples;
  }
  for (const auto& frame : mfcc(std::vector<float>(800, 0.0f))) {
    // This is the log of the floor, −52 × ln 2. With all filters at the same value the cosine
    // transform leaves nothing in the other coefficients.
    EXPECT_NEAR(frame[0], -36.04365, 1e-4);
    EXPECT_NEAR(frame[0], silentLogEnergy, 1e-5);
    for (int k = 1; k < 13; ++k) EXPECT_NEAR(frame[k], 0, 1e-3);
  }
  // A full-scale sample is 32768 on the transform's scale: one sample of 1.0
  // carries the energy 32768² × 257 / 512 over the bins.
  std::vector<float> click(1, 1.0f);
  EXPECT_NEAR(mfcc(click)[0][0], std::log(32768.0 * 32768.0 * 257 / 512), 1e-4);
}

FrameRect box(double x) { return FrameRect(x, 100, 50, 50); }

// One face stands still at x and is seen only at the listed ticks; the ticks between them stay
// empty and act as gaps.
std::vector<std::vector<FrameRect>> seenAt(int ticks, const std::vector<int>& at, double x = 100) {
  std::vector<std::vector<FrameRect>> perTick(ticks);
  for (int tick : at) perTick[tick].push_back(box(x));
  return perTick;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int k = from; k <= to; ++k) out.push_back(k);
  return out;
}

TEST(FaceTracks, LinkDetectionsAcrossGaps) {
  // Eleven detections with gaps of up to 10 make one track over every tick.
  std::vector<int> eleven = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  auto one = tracks(seenAt(101, eleven));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].frames, range(0, 100));
  // Ten detections are too few although they span 91 ticks: it is the number of detections that
  // counts, not the length of the track.
  EXPECT_TRUE(tracks(seenAt(101, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90})).empty());

  // From 10 to 21 is a step of 11, one more than a track can bridge. Both parts hold at least
  // eleven detections, so each survives as its own track.
  std::vector<int> split = range(0, 10);
  for (int k : range(21, 40)) split.push_back(k);
  auto two = tracks(seenAt(41, split));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].frames, range(0, 10));
  EXPECT_EQ(two[1].frames, range(21, 40));

  // Here the step is 10, which still links, and the nine empty ticks between are filled in.
  std::vector<int> bridged = range(0, 10);
  for (int k : range(20, 40)) bridged.push_back(k);
  auto joined = tracks(seenAt(41, bridged));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].frames, range(0, 40));

  std::vector<std::vector<FrameRect>> moving(21);
  moving[0] = {FrameRect(0, 0, 10, 10)};
  for (int k = 20; k <= 20; ++k) moving[k] = {FrameRect(0.5, 0.5, 10, 10)};
  for (int k = 1; k < 10; ++k) moving[k] = {FrameRect(0, 0, 10, 10)};
  moving[10] = {FrameRect(0, 0, 10, 10)};
  auto interpolated = tracks(moving);
  ASSERT_EQ(interpolated.size(), 1u);
  // Tick 15 lies halfway between the detections at 10 and 20, so the corner moves half of 0.5.
  EXPECT_EQ(interpolated[0].boxes[15], FrameRect(0.25, 0.25, 10, 10));
}

TEST(FaceTracks, TakeTheBestOverlapAboveOneHalf) {
  // Last box (0, 0, 10, 10); candidates overlapping it by 0.6 and 0.8.
  auto withOverlap = [](double iou) {
    // Two 10 by 10 boxes sharing a strip of width w overlap by 10w / (200 − 10w); solved for w
    // this is the line below. An overlap of 0.6 gives w = 7.5, a shift of 2.5.
    double w = 20 * iou / (1 + iou);  // a 10-high box shifted sideways
    return FrameRect(10 - w, 0, 10, 10);
  };
  std::vector<std::vector<FrameRect>> perTick(12, {FrameRect(0, 0, 10, 10)});
  // The better box comes second, so taking the first one above the limit would fail.
  perTick[1] = {withOverlap(0.6), withOverlap(0.8)};
  auto found = tracks(perTick);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].boxes[1], withOverlap(0.8));

  perTick[1] = {withOverlap(0.7), withOverlap(0.7).offsetBy(0, 0)};
  perTick[1][1] = FrameRect(perTick[1][1].minX(), 0, 10, 10);
  found = tracks(perTick);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].boxes[1], perTick[1][0]);

  // Exactly 0.5 does not link: the track breaks there.
  std::vector<std::vector<FrameRect>> halves(12, {FrameRect(0, 0, 10, 10)});
  // A shift of 10 / 3 gives an overlap of exactly one half. Unlinked, the two pieces have six
  // detections each, too few for a track, so the result is empty. Linked, all twelve would have
  // made one.
  for (int k = 6; k < 12; ++k) halves[k] = {FrameRect(10.0 / 3, 0, 10, 10)};
  EXPECT_TRUE(tracks(halves).empty());

  EXPECT_EQ(tracks({{FrameRect(0, 0, 10, 10)}, {}, {FrameRect(10, 10, 20, 20)}}).size(), 0u);
}

TEST(FaceTracks, InterpolateBoxesBetweenDetections) {
  // Twelve detections surround one empty tick, 11. Sizes are interpolated like positions, so
  // halfway between 10 and 12 gives 11.
  std::vector<std::vector<FrameRect>> perTick(13);
  for (int k = 0; k < 11; ++k) perTick[k] = {FrameRect(0, 0, 10, 10)};
  perTick[12] = {FrameRect(0, 0, 12, 12)};
  auto found = tracks(perTick);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].boxes[11], FrameRect(0, 0, 11, 11));
}

TEST(FaceTracks, SmoothWithAZeroPaddedMedian) {
  std::vector<FrameRect> three(3, FrameRect(100, 100, 40, 20));
  // A centre holds the middle of the box and half its longer side. The median looks at 13 values,
  // and with three boxes at least ten of them are padding zeros, so zero wins.
  for (const Centre& centre : smoothed(three)) EXPECT_EQ(centre, (Centre{0, 0, 0}));
  std::vector<FrameRect> many(20, FrameRect(100, 100, 40, 20));
  many[10] = FrameRect(500, 500, 40, 20);
  auto centres = smoothed(many);
  // The single box far away is outvoted by its neighbours and leaves no trace in the track.
  EXPECT_EQ(centres[10], (Centre{120, 110, 20}));
  EXPECT_EQ(centres[0], (Centre{120, 110, 20}));  // 7 of 13 values are real
  EXPECT_EQ(centres[19], (Centre{120, 110, 20}));
  std::vector<FrameRect> five(5, FrameRect(100, 100, 40, 20));
  EXPECT_EQ(smoothed(five)[2], (Centre{0, 0, 0}));  // 8 of 13 are padding
}

// Rows are packed without gaps, four bytes a pixel, so the bytes per row are four times the width
// given here.
std::vector<std::uint8_t> solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t k = 0; k < pixels.size(); k += 4) {
    pixels[k] = b;
    pixels[k + 1] = g;
    pixels[k + 2] = r;
    pixels[k + 3] = 255;
  }
  return pixels;
}

TEST(FaceCrops, TurnColoursGreyAndPadOutsideThePicture) {
  struct Case {
    std::uint8_t b, g, r, grey;
  };
  // Grey weighs the colours as 0.299 red, 0.587 green and 0.114 blue: 255 alone gives 76, 150 and
  // 29. Swapped red and blue would show at once.
  for (auto [b, g, r, grey] : {Case{0, 0, 255, 76}, Case{0, 255, 0, 150}, Case{255, 0, 0, 29}}) {
    auto pixels = solid(200, 200, b, g, r);
    FaceCrop face = crop(pixels.data(), 200, 200, 800, Centre{100, 100, 20});
    EXPECT_TRUE(std::all_of(face.begin(), face.end(), [&](std::uint8_t v) { return v == grey; })) << int(grey);
  }
  auto white = solid(200, 200, 255, 255, 255);
  // A centre of size 0, which the zero-padded median produces for short tracks, yields a crop of
  // plain grey 110 rather than a division by zero.
  FaceCrop empty = crop(white.data(), 200, 200, 800, Centre{100, 100, 0});
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](std::uint8_t v) { return v == 110; }));
  // Near the left edge the columns left of the picture are pad grey.
  FaceCrop edge = crop(white.data(), 200, 200, 800, Centre{5, 100, 40});
  EXPECT_EQ(edge[56 * cropSide + 0], 110);
  EXPECT_EQ(edge[56 * cropSide + 111], 255);
  // Rows of padding in the bytes per row are skipped.
  auto padded = solid(64, 200, 0, 255, 0);
  FaceCrop strided = crop(padded.data(), 50, 200, 256, Centre{25, 100, 10});
  EXPECT_TRUE(std::all_of(strided.begin(), strided.end(), [](std::uint8_t v) { return v == 150; }));
}

TEST(SpeakerWindows, AreWholeSecondsEndingAtTheTrackEnd) {
  using Spans = std::vector<std::pair<int, int>>;
  EXPECT_EQ(windows(24), Spans{});
  EXPECT_EQ(windows(25), (Spans{{0, 25}}));
  // Sixty ticks hold two whole seconds of 25. One window starts at the beginning and one ends at
  // the end, so the last ten ticks are covered too.
  EXPECT_EQ(windows(60), (Spans{{0, 50}, {10, 60}}));
  EXPECT_EQ(windows(150), (Spans{{0, 150}}));
  // No window is longer than 150 ticks. The last one is pulled back to end at 400 and shares 250
  // to 300 with the one before it.
  EXPECT_EQ(windows(400), (Spans{{0, 150}, {150, 300}, {250, 400}}));
}

TEST(SpeakerScores, AverageWindowsAndPadShortSoundWithSilence) {
  std::vector<std::vector<FeatureFrame>> heard;
  std::vector<std::pair<int, int>> sizes;
  // The scorer notes what it is given and answers from the first pixel of each face, so every
  // score can be traced back to its tick. The lists are captured by reference and must outlive it.
  ScorerSource recording([&] {
    return WindowScorer([&](const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc) {
      sizes.emplace_back(static_cast<int>(faces.size()), static_cast<int>(mfcc.size()));
      heard.push_back(mfcc);
      std::vector<float> out(faces.size());
      for (std::size_t k = 0; k < out.size(); ++k) out[k] = faces[k][0] / 100.0f;
      return out;
    });
  });
  std::vector<FaceCrop> faces(60);
  for (int t = 0; t < 60; ++t) faces[t].fill(static_cast<std::uint8_t>(t < 30 ? 10 : 90));
  FeatureFrame loud{};
  loud[0] = 20;
  // There are four feature rows to a tick, so 60 faces would need 240 rows; these 230 fall ten
  // short.
  std::vector<FeatureFrame> features(230, loud);  // 57.5 ticks of sound
  auto values = scores(faces, features, recording);
  ASSERT_TRUE(values);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{50, 200}, {50, 200}}));
  // Tick 0 lies only in the first window and tick 59 only in the second, so both scores come back
  // at the right place after the windows are merged.
  EXPECT_FLOAT_EQ((*values)[0], 0.1f);
  EXPECT_FLOAT_EQ((*values)[59], 0.9f);
  // The second window [10, 60) hears rows 40…239; rows past 229 are silence.
  EXPECT_EQ(heard[1][189][0], 20);
  // Row 190 of the second window is row 40 + 190 = 230, the first one without sound. Silence there
  // means the silent log energy in front and zeros after it, not a row of plain zeros.
  EXPECT_EQ(heard[1][190][0], silentLogEnergy);
  EXPECT_EQ(heard[1][199][1], 0);
  // Less than a second of faces, or no sound at all, gives an empty result. That is no error,
  // unlike a scorer that fails.
  EXPECT_FALSE(scores(std::vector<FaceCrop>(24), features, recording));
  EXPECT_FALSE(scores(faces, {}, recording));
}

TEST(SpeakerScores, KeepAFailedLoadAndRefuseAShortAnswer) {
  std::atomic<int> loads = 0;
  ScorerSource missing([&]() -> WindowScorer {
    ++loads;
    throw ScoreError("its model is missing from the app");
  });
  // One second exactly, 25 faces and 100 rows, is the least that forms a window and so makes the
  // scorer load.
  std::vector<FaceCrop> faces(25);
  std::vector<FeatureFrame> features(100);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      scores(faces, features, missing);
      FAIL() << "scored without a scorer";
    } catch (const ScoreError& error) {
      EXPECT_STREQ(error.what(), "Couldn't run the speaker finder: its model is missing from the app");
    }
  }
  // The failed load is kept, so the second attempt reports the same message without trying again.
  EXPECT_EQ(loads, 1);
  // One score too many is refused like a missing answer; the surplus is not cut off, since the
  // scores could then belong to the wrong ticks.
  ScorerSource longer([] { return WindowScorer([](auto& f, auto&) { return std::vector<float>(f.size() + 1); }); });
  try {
    scores(faces, features, longer);
    FAIL() << "a wrong-sized answer was taken";
  } catch (const ScoreError& error) {
    EXPECT_STREQ(error.what(), "Couldn't run the speaker finder: it gave no answer");
  }
}

}  // namespace
}  // namespace dedava
