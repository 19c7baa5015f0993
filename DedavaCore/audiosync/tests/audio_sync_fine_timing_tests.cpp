/*
 * Checks the arithmetic of fine timing without media: where windows go, which measured points
 * count as agreeing, and how an offset and drift are fitted to them. Most tests walk a table of
 * cases whose expected values follow from synthetic points on a known line. The last one swaps in
 * fake decoders to tell a search that finds nothing from one that is cancelled.
 */
#include "audiosync/audio_sync_fine_timing.h"
#include "foundation/cancellation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dedava {
namespace {

using TimingPoint = AudioSyncFineTiming::Point;
using Result = AudioSyncFineTiming::Result;

TEST(AudioSyncFineTiming, WindowPlans) {
  struct Case {
    const char* what;
    double duration;
    int minimumAgreeing;
    // No count means that no plan is expected, and the two fields below are then unused.
    std::optional<std::size_t> count;
    double window = 0, spacing = 0;
  };
  // Windows spread evenly from 0 to the clip's end, so the spacing is (duration - 8) / (count -
  // 1): (300 - 8) / 5 = 58.4. When 3 points must agree, windows may not overlap, and 40 s holds 5
  // of them. With a minimum of 1 they may, and 6 windows start every 32 / 5 = 6.4 s.
  const Case cases[] = {
      {"5 minutes: 6 windows of 8 s", 300, 1, 6, 8, 58.4},
      {"45 minutes: one a minute, at most 30", 2700, 1, 30, 8, 2692.0 / 29},
      {"9 s: a single window at 0", 9, 3, 1, 8, 0},
      {"40 s needing 3 agreeing points: no more windows than fit", 40, 3, 5, 8, 8},
      {"40 s on the acoustic path", 40, 1, 6, 8, 6.4},
      {"under a second: nothing", 0.9, 1, std::nullopt},
      {"unknown length", 0, 1, std::nullopt},
      {"not a number", std::nan(""), 3, std::nullopt},
      {"infinite", INFINITY, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    auto plan = AudioSyncFineTiming::windowPlan(c.duration, c.minimumAgreeing);
    ASSERT_EQ(plan.has_value(), c.count.has_value()) << c.what;
    if (!plan) continue;
    EXPECT_EQ(plan->windowSeconds, c.window) << c.what;
    ASSERT_EQ(plan->starts.size(), *c.count) << c.what;
    EXPECT_EQ(plan->starts.front(), 0) << c.what;
    for (std::size_t i = 1; i < plan->starts.size(); ++i)
      EXPECT_NEAR(plan->starts[i] - plan->starts[i - 1], c.spacing, 1e-9) << c.what;
    // A lone window is left out because it needn't reach the end: on the 9 s clip it stops at 8 s.
    if (plan->starts.size() > 1) {
      EXPECT_NEAR(plan->starts.back() + c.window, c.duration, 1e-9) << c.what;
    }
  }
}

// Points at camera times 0, spacing, 2 * spacing and so on, each at recorder time offset + (1 +
// drift) * camera time. A drift of 0 is therefore a slope of 1.
std::vector<TimingPoint> onLine(int count, double offset, double drift, double spacing = 60) {
  std::vector<TimingPoint> points;
  for (int i = 0; i < count; ++i) points.push_back({spacing * i, offset + (1 + drift) * spacing * i});
  return points;
}

TEST(AudioSyncFineTiming, Consensus) {
  AudioSyncFineTiming timing;
  auto sixWithFourAgreeing = onLine(6, 2.5, 0);
  sixWithFourAgreeing[1].recorder += 0.3;
  sixWithFourAgreeing[4].recorder -= 0.5;
  auto sixWithThreeAgreeing = sixWithFourAgreeing;
  // This leaves points 0, 3 and 5 on the line. Three of six meets the minimum of 3 but is only
  // half, not a majority.
  sixWithThreeAgreeing[2].recorder += 0.2;
  struct Case {
    const char* what;
    std::vector<TimingPoint> points;
    // The number of windows tried, which can exceed the points found. Three perfect points out of
    // 16 starts still fail, since a quarter of 16 is 4.
    std::size_t starts;
    int minimumAgreeing;
    std::optional<std::size_t> agreeing;
  };
  const Case cases[] = {
      {"four of six agree: a strict majority of at least 3", sixWithFourAgreeing, 6, 3, 4},
      {"three of six: no majority", sixWithThreeAgreeing, 6, 3, std::nullopt},
      {"no points", {}, 6, 3, std::nullopt},
      {"a single point has no pair", onLine(1, 2.5, 0), 6, 2, std::nullopt},
      {"a quarter of the starts is needed", onLine(3, 2.5, 0), 16, 2, std::nullopt},
      {"points on a slope past 500 ppm pair with nothing", onLine(4, 2.5, 0.0008), 6, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto agreeing = timing.consensus(c.points, c.starts, c.minimumAgreeing);
    ASSERT_EQ(agreeing.has_value(), c.agreeing.has_value()) << c.what;
    if (agreeing) {
      EXPECT_EQ(agreeing->size(), *c.agreeing) << c.what;
    }
  }
}

TEST(AudioSyncFineTiming, Fits) {
  AudioSyncFineTiming timing;
  auto withOutlier = onLine(7, 2.5, 0.00005);
  withOutlier[3].recorder += 0.05;
  // Five points 74.75 s apart span 299 s, just too short for the slope to be trusted.
  auto spanning299 = onLine(5, 2.5, 0.0003, 299.0 / 4);
  struct Case {
    const char* what;
    std::vector<TimingPoint> points;
    double callerDrift;
    Result expected;
  };
  // Where the drift isn't estimated, the caller's drift stays and the offset is the median of
  // recorder - (1 + drift) * camera. For the 299 s span that is the middle point: 2.5 + 0.0003 *
  // 149.5. In the last row six points leave two middle values, at 120 s and 180 s, and the later
  // one is taken: 2.5 + 0.0004 * 180 = 2.572.
  const Case cases[] = {
      {"a single point keeps the caller's drift", {{30, 32.6}}, 0.0001, {32.6 - 1.0001 * 30, 0.0001, 1}},
      {"a span of 299 s never estimates drift", spanning299, 0, {2.5 + 0.0003 * 299.0 / 2, 0, 5}},
      {"seven points over 360 s with an outlier", withOutlier, 0, {2.5, 0.00005, 6}},
      {"a slope of 1.0006 falls back to the median", onLine(6, 2.5, 0.0006), 0.0002, {2.5 + 0.0004 * 180, 0.0002, 6}},
  };
  for (const auto& c : cases) {
    auto result = timing.fit(c.points, c.callerDrift);
    EXPECT_NEAR(result.offset, c.expected.offset, 1e-9) << c.what;
    EXPECT_NEAR(result.driftRate, c.expected.driftRate, 1e-12) << c.what;
    EXPECT_EQ(result.points, c.expected.points) << c.what;
  }
}

// Returns as many zeros as the window asks for, so the search sees full windows without sound
// rather than a short read.
AudioSyncDecoder::SampleExtractor silence() {
  return [](const std::filesystem::path&, double, double duration, int rate, const std::stop_token&) {
    return std::vector<float>(static_cast<std::size_t>(duration * rate), 0.0f);
  };
}

TEST(AudioSyncFineTiming, NothingFromSilenceAndCancellationEndsTheCall) {
  AudioSyncFineTiming timing({}, silence());
  // The fake decoders ignore the paths, so no such files need exist. At offset 10 the camera's 120
  // s map to recorder times 10 to 130, all inside the recording, so missing coverage can't explain
  // the empty results.
  const AudioSyncFineTiming::Recording camera{"/session/camera.mp4", 120}, recorder{"/session/zoom.wav", 130};
  EXPECT_EQ(timing.refineOffsetAcoustically(camera, recorder, 10, 0), std::nullopt);
  EXPECT_EQ(timing.refineAlongClip(camera, recorder, 10, 0, 0.06, 1), std::nullopt);
  std::stop_source stop;
  // Stopping before the call makes the outcome certain. Cancellation must reach the caller as an
  // exception, while the decoder failure below is absorbed into an empty result.
  stop.request_stop();
  EXPECT_THROW(timing.refineAlongClip(camera, recorder, 10, 0, 0.06, 1, stop.get_token()), CancelledError);

  AudioSyncFineTiming failing({}, [](const std::filesystem::path&, double, double, int, const std::stop_token&)
                                      -> std::vector<float> { throw std::runtime_error("ffmpeg failed"); });
  EXPECT_EQ(failing.refineAlongClip(camera, recorder, 10, 0, 0.06, 1), std::nullopt);
  EXPECT_EQ(failing.refineOffsetAcoustically(camera, recorder, 10, 0), std::nullopt);
}

}  // namespace
}  // namespace dedava
