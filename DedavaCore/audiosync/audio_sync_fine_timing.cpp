/*
 * Narrows a rough offset between a camera and a recorder in two independent ways. refineAlongClip
 * plans camera windows, reads the matching stretches of both recordings, measures one shift per
 * window in parallel, drops weak peaks, filters the rest through consensus when at least two must
 * agree, and hands them to fit. refineOffsetAcoustically compares a single pair of onset envelopes
 * instead. A failed read or measurement ends in no result or a missing point, a stop request in
 * CancelledError.
 */
#include "audiosync/audio_sync_fine_timing.h"

#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_dsp.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "runtime/parallel_loop.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace dedava {
namespace {

constexpr double maxWindowSeconds = 8.0;
constexpr double consensusToleranceSeconds = 0.02;
constexpr double minimumPeakRatio = 8.0;

// The values must not be empty. An even count takes the higher of the two middle values: 1, 2, 3,
// 4 gives 3.
double upperMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct LineFit {
  double intercept = 0, slope = 1;
};

// Needs at least two different camera times, otherwise sxx is 0 and the slope is not finite.
LineFit leastSquares(const std::vector<AudioSyncFineTiming::Point>& points) {
  double meanX = 0, meanY = 0;
  for (const auto& p : points) {
    meanX += p.camera;
    meanY += p.recorder;
  }
  meanX /= static_cast<double>(points.size());
  meanY /= static_cast<double>(points.size());
  double sxy = 0, sxx = 0;
  for (const auto& p : points) {
    sxy += (p.camera - meanX) * (p.recorder - meanY);
    sxx += (p.camera - meanX) * (p.camera - meanX);
  }
  double slope = sxy / sxx;
  return {meanY - slope * meanX, slope};
}

}  // namespace

AudioSyncFineTiming::AudioSyncFineTiming(AudioOnsetCorrelator::Config config, AudioSyncDecoder decoder)
    : config_(config), decoder_(std::move(decoder)) {
  config_.validate();
}

std::optional<AudioSyncFineTiming::WindowPlan> AudioSyncFineTiming::windowPlan(double cameraDuration,
                                                                              int minimumAgreeing) {
  const double d = cameraDuration;
  if (!std::isfinite(d) || d <= 0) return std::nullopt;  // an unknown length plans nothing
  WindowPlan plan;
  plan.windowSeconds = std::min(d, maxWindowSeconds);
  if (plan.windowSeconds < 1.0) return std::nullopt;
  const double perMinute = d / 60;
  // One window per whole minute, kept between 6 and 30: 7.9 minutes give 7.
  auto count = static_cast<std::int64_t>(perMinute >= 6 ? std::min(perMinute, 30.0) : 6.0);
  // Keeps windows from overlapping when points must agree, so that no two rest on the same audio:
  // 40 s allow 40 / 8 = 5 windows instead of 6, starting at 0, 8, 16, 24 and 32.
  if (minimumAgreeing >= 2) count = std::min(count, static_cast<std::int64_t>(d / plan.windowSeconds));
  // The test on count also keeps the divisor count - 1 above zero.
  if (d > plan.windowSeconds + 1 && count >= 2) {
    for (std::int64_t i = 0; i < count; ++i)
      plan.starts.push_back((d - plan.windowSeconds) * static_cast<double>(i) / static_cast<double>(count - 1));
  } else {
    plan.starts.push_back(0);
  }
  return plan;
}

// Tries the line through every pair of points and keeps the largest group close to one, so
// outliers cannot pull the line as they would in a least-squares fit. The group keeps the input's
// order, which fit relies on.
std::optional<std::vector<AudioSyncFineTiming::Point>> AudioSyncFineTiming::consensus(
    const std::vector<Point>& points, std::size_t startCount, int minimumAgreeing) const {
  if (points.empty()) return std::nullopt;
  std::vector<Point> best;
  for (const auto& a : points) {
    for (const auto& b : points) {
      if (!(a.camera < b.camera)) continue;
      const double slope = (b.recorder - a.recorder) / (b.camera - a.camera);
      if (std::fabs(slope - 1) > config_.maxDriftRate) continue;
      std::vector<Point> agreeing;
      for (const auto& k : points)
        if (std::fabs((k.recorder - a.recorder) - slope * (k.camera - a.camera)) <= consensusToleranceSeconds)
          agreeing.push_back(k);
      if (agreeing.size() > best.size()) best = std::move(agreeing);
    }
  }
  // startCount is the number of planned windows, so those that gave no point still count: 12
  // planned windows need 3 agreeing points even when minimumAgreeing is 2.
  const auto needed = std::max<std::size_t>(startCount / 4, static_cast<std::size_t>(std::max(minimumAgreeing, 0)));
  // The group must also be a strict majority: 5 of 9 pass, 4 of 8 do not. A lone point forms no
  // pair and gives none.
  if (best.empty() || best.size() < needed || points.size() >= 2 * best.size()) return std::nullopt;
  return best;
}

// Fits drift only when more than three points span at least 300 s, since over a short span small
// timing errors tilt the slope. Otherwise the given drift stays and the median offset is used. The
// points must be in camera order, as the span is taken from the first and last.
AudioSyncFineTiming::Result AudioSyncFineTiming::fit(const std::vector<Point>& points, double driftRate) const {
  const std::size_t m = points.size();
  if (m > 3 && points.back().camera - points.front().camera >= 300.0) {
    std::vector<Point> inliers = points;
    std::optional<LineFit> line;
    for (int pass = 0; pass < 3 && inliers.size() >= 4; ++pass) {
      line = leastSquares(inliers);
      // Measured over all points, not just the current inliers, so a point dropped in one pass can
      // return in the next.
      std::vector<double> residuals;
      for (const auto& p : points) residuals.push_back(std::fabs(p.recorder - (line->intercept + line->slope * p.camera)));
      // The 3 ms floor keeps very tight points from excluding each other: a median of 0.5 ms would
      // allow only 1.5 ms, while one of 2 ms allows 6.
      const double tolerance = std::max(3 * upperMedian(residuals), 0.003);
      inliers.clear();
      for (std::size_t i = 0; i < m; ++i)
        if (residuals[i] <= tolerance) inliers.push_back(points[i]);
    }
    if (line && inliers.size() > 3 && std::fabs(line->slope - 1) <= config_.maxDriftRate)
      return {line->intercept, line->slope - 1, static_cast<int>(inliers.size())};
  }
  std::vector<double> offsets;
  for (const auto& p : points) offsets.push_back(p.recorder - (1 + driftRate) * p.camera);
  return {offsets.empty() ? 0.0 : upperMedian(offsets), driftRate, static_cast<int>(m)};
}

std::optional<std::vector<std::vector<float>>> AudioSyncFineTiming::read(
    const Recording& recording, const std::vector<AudioSyncDecoder::SampleRange>& ranges,
    const std::stop_token& stopToken) const {
  if (stopToken.stop_requested()) throw CancelledError();
  if (recording.samples) {
    // Each range as a read of it would give it: fewer at the end, none past it.
    const double rate = config_.sampleRate;
    const auto available = static_cast<std::int64_t>(recording.samples->sampleCount());
    std::vector<std::vector<float>> windows;
    for (const auto& range : ranges) {
      std::vector<float> window;
      if (range.duration > 0) {
        // Both values are capped by what is there: with 1000 samples, 200 from 900 give 100, and a
        // start past the end gives an empty window, so the result keeps one entry per range.
        const std::int64_t first = std::min<std::int64_t>(std::llround(std::max(range.start, 0.0) * rate), available);
        const std::int64_t count = std::min<std::int64_t>(std::llround(range.duration * rate), available - first);
        window.resize(static_cast<std::size_t>(count));
        recording.samples->copy(window, static_cast<std::size_t>(first));
      }
      windows.push_back(std::move(window));
    }
    return windows;
  }
  try {
    return decoder_.ranges(recording.url, ranges, config_.sampleRate, stopToken);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // A read that fails after a stop was requested counts as cancelled, not as unreadable audio.
    if (stopToken.stop_requested()) throw CancelledError();
    return std::nullopt;
  }
}

std::optional<std::vector<float>> AudioSyncFineTiming::read(const Recording& recording, double start,
                                                            double duration, const std::stop_token& stopToken) const {
  auto samples = read(recording, {{start, duration}}, stopToken);
  if (!samples || samples->size() != 1) return std::nullopt;
  return std::move(samples->front());
}

std::optional<AudioSyncFineTiming::Result> AudioSyncFineTiming::refineAlongClip(
    const Recording& camera, const Recording& recorder, double offset, double driftRate, double radius,
    int minimumAgreeing, const std::stop_token& stopToken) const {
  auto plan = windowPlan(camera.duration, minimumAgreeing);
  if (!plan) return std::nullopt;
  if (stopToken.stop_requested()) throw CancelledError();
  const double rate = config_.sampleRate;
  // A window whose recorder window would start before 0 gives no point. The
  // recorder windows are read at their longest and cut to the camera window
  // that was decoded.
  std::vector<double> starts;
  std::vector<AudioSyncDecoder::SampleRange> cameraRanges, recorderRanges;
  for (double g : plan->starts) {
    // Starts radius before the predicted time, so an exact prediction shows as a shift of radius
    // seconds: offset 10, no drift, g 100 and radius 0.5 read from 109.5, and a shift of 0.5 s
    // gives 110.
    const double recorderStart = offset + g * (1 + driftRate) - radius;
    if (recorderStart < 0) continue;
    starts.push_back(g);
    cameraRanges.push_back({g, plan->windowSeconds});
    recorderRanges.push_back({recorderStart, plan->windowSeconds + 2 * radius});
  }
  if (starts.empty()) return std::nullopt;
  // The task refers to this call's recordings and ranges, so it has to end before they go out of
  // scope, also when the camera read throws.
  auto recorderRead = std::async(std::launch::async, [&] { return read(recorder, recorderRanges, stopToken); });
  std::optional<std::vector<std::vector<float>>> clips;
  try {
    clips = read(camera, cameraRanges, stopToken);
  } catch (...) {
    recorderRead.wait();
    throw;
  }
  auto sources = recorderRead.get();
  if (!clips || !sources || clips->size() != starts.size() || sources->size() != starts.size()) return std::nullopt;

  // The windows are measured side by side: each thread takes a run of them
  // and keeps its transform buffers from one window to the next.
  std::vector<std::optional<AudioSyncDSP::Shift>> shifts(starts.size());
  // Touches only the entries of index i, so the threads need no lock. A window left without a
  // shift is skipped when the points are gathered.
  auto measure = [&](std::size_t i, AudioSyncDSP::PhatBuffers& buffers) {
    if (stopToken.stop_requested()) throw CancelledError();
    const std::vector<float>& clip = (*clips)[i];
    if (static_cast<double>(clip.size()) < rate) return;
    std::vector<float>& source = (*sources)[i];
    // A camera window that decoded short shortens the recorder window too: 5 s with radius 0.5
    // keep 6 s.
    const auto wanted = static_cast<std::size_t>(std::llround(static_cast<double>(clip.size()) + 2 * radius * rate));
    if (source.size() > wanted) source.resize(wanted);
    if (source.size() <= clip.size()) return;
    try {
      shifts[i] = AudioSyncDSP::bandLimitedPhatShift(clip, source, config_.sampleRate, 300, 3400, 0.7, buffers);
    } catch (const std::exception&) {
      // no transform: no point
    }
  };
  ParallelLoop::forEachRun(starts.size(), ParallelLoop::threadsFor(starts.size()),
                                [&](std::size_t first, std::size_t end) {
                                  AudioSyncDSP::PhatBuffers buffers;
                                  for (std::size_t i = first; i < end; ++i) measure(i, buffers);
                                });
  std::vector<Point> kept;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto& shift = shifts[i];
    if (!shift) continue;
    const double g = starts[i];
    const double recorderTime = static_cast<double>(shift->shift) / rate + recorderRanges[i].start;
    // Logged before the peak test, so refused windows appear too.
    AudioSourceSyncResolver::debugLog([&] {
      return "fine point camera=" + formatFixed(g, 1) + " intercept=" +
             formatFixed(recorderTime - g * (1 + driftRate), 3) + " psr=" + formatFixed(shift->psr, 1);
    });
    if (shift->psr >= minimumPeakRatio) kept.push_back({g, recorderTime});
  }
  if (kept.empty()) return std::nullopt;
  if (minimumAgreeing >= 2) {
    auto agreeing = consensus(kept, plan->starts.size(), minimumAgreeing);
    if (!agreeing) return std::nullopt;
    kept = std::move(*agreeing);
  }
  return fit(kept, driftRate);
}

std::optional<double> AudioSyncFineTiming::refineOffsetAcoustically(const Recording& camera,
                                                                   const Recording& recorder,
                                                                   double approximateOffset, double driftRate,
                                                                   const std::stop_token& stopToken) const {
  const double d = camera.duration, rate = config_.sampleRate;
  // Moves the camera window late enough that the recorder window, which starts 2.5 s before the
  // prediction, does not fall before 0: offset -4 gives 6.5, and -4 + 6.5 - 2.5 = 0.
  const double cameraStart = std::max(2.5 - approximateOffset, 0.0);
  const double cameraLength = std::min(std::max(d - cameraStart, 2.0), 8.0);
  // A 7 s camera starting at 6.5 would need audio up to 8.5 and is refused. A length that is not a
  // number fails the comparison too.
  if (!(cameraStart + cameraLength <= d + 0.01)) return std::nullopt;
  auto clip = read(camera, cameraStart, cameraLength, stopToken);
  if (!clip || !(static_cast<double>(clip->size()) > rate / 2)) return std::nullopt;
  float sumOfSquares = 0;
  for (float sample : *clip) sumOfSquares += sample * sample;
  // A nearly silent clip has no onsets worth matching.
  if (!(std::sqrt(sumOfSquares / static_cast<float>(clip->size())) > 0.00001f)) return std::nullopt;
  const double predicted = approximateOffset + (1 + driftRate) * cameraStart - 2.5;
  const double recorderStart = std::max(predicted, 0.0);
  auto source = read(recorder, recorderStart, cameraLength + 5.0, stopToken);
  if (!source || source->size() <= clip->size()) return std::nullopt;
  try {
    auto cameraEnvelope = AudioSyncDSP::onsetEnvelope(*clip, config_.sampleRate, 512, 160);
    auto recorderEnvelope = AudioSyncDSP::onsetEnvelope(*source, config_.sampleRate, 512, 160);
    if (cameraEnvelope.size() <= 7 || cameraEnvelope.size() >= recorderEnvelope.size()) return std::nullopt;
    auto correlation = AudioSyncDSP::gccPhat(cameraEnvelope, recorderEnvelope);
    const auto guard = std::max<std::int64_t>(static_cast<std::int64_t>(config_.sampleRate / 160 * 0.25), 1);
    const auto peak = AudioSyncDSP::peakToSidelobeRatio(correlation, guard).peakIndex;
    // Turns the peak's envelope frame, 160 samples each, back into an offset: at 16000 samples per
    // second, frame 260 is 2.6 s, and with recorderStart 7.5 and cameraStart 0 the offset is 10.1.
    const double refined = static_cast<double>(peak) * 160 / rate + recorderStart - (1 + driftRate) * cameraStart;
    // The search reaches beyond 1 s, so a stronger match further away is refused here.
    if (std::fabs(refined - approximateOffset) <= 1.0) return refined;
  } catch (const std::exception&) {
    // No transform: no refinement.
  }
  return std::nullopt;
}

}  // namespace dedava
