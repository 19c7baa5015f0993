/*
 * Turns a video span into cut times in two stages. Decoded frames are shrunk one at a time and fed
 * to a sliding buffer, which calls the scorer whenever it is full and gathers one probability per
 * frame; runs of high probability then become single cut times. Frames must enter the buffer in
 * playing order, and it must be finished once after the last one, or the tail stays unscored.
 * Reading a file and scoring ready-made small frames share that buffer, so both pad and slice
 * alike.
 */
#include "reframing/shot_detector.h"

#include "foundation/cancellation.h"
#include "media/video_frames.h"

#include <algorithm>
#include <cmath>

namespace dedava::ShotDetector {

namespace {

constexpr int leadCopies = 25;
// The scored slice is positions 25 to 74, so every scored frame has 25 frames of context on each
// side. The lead copies must equal this offset for the first score to belong to frame 0.
constexpr int scoredFrom = 25;
constexpr int scoredCount = 50;
constexpr float cutLevel = 0.5f;

// How far apart two neighbouring frames are, 0…1: half the histogram
// distance (unit histograms are at most √2 apart) and half the mean
// small-frame difference.
double frameDistance(const SmallFrame& a, const SmallFrame& b, const Histogram& ha, const Histogram& hb) {
  double squares = 0;
  for (int k = 0; k < histogramBins; ++k) squares += (ha[k] - hb[k]) * static_cast<double>(ha[k] - hb[k]);
  // The clamp absorbs rounding that could push the ratio just over 1. Flat pure red against flat
  // pure blue gives histogram distance 1 and pixel distance 2/3, so about 0.83 in all.
  double histogramDistance = std::min(std::sqrt(squares) / std::sqrt(2.0), 1.0);
  long differences = 0;
  for (int k = 0; k < smallBytes; ++k) differences += std::abs(int(a[k]) - int(b[k]));
  double pixelDistance = static_cast<double>(differences) / (255.0 * smallBytes);
  return 0.5 * histogramDistance + 0.5 * pixelDistance;
}

// The change between frame k and k + 1 above the median change of its
// neighbours, mapped to a probability: 0.12 above the local level is even
// odds, 0.2 above it is nearly certain.
float cutProbability(const std::vector<double>& distances, int k) {
  std::vector<double> around;
  for (int j = std::max(0, k - 8); j <= std::min(static_cast<int>(distances.size()) - 1, k + 8); ++j) {
    // Frame k is left out so that a cut does not raise the level it is measured against.
    if (j != k) around.push_back(distances[j]);
  }
  double level = 0;
  if (!around.empty()) {
    std::sort(around.begin(), around.end());
    // With the full 16 neighbours this is the ninth smallest, the upper of the two middle values.
    level = around[around.size() / 2];
  }
  double excess = distances[k] - level;
  return static_cast<float>(1.0 / (1.0 + std::exp(-(excess - 0.12) / 0.02)));
}

// The window buffer of one reading.
struct Window {
  const WindowScorer& scorer;
  std::vector<SmallFrame> frames;
  std::vector<float> scores;

  void run() {
    std::vector<Histogram> histograms;
    histograms.reserve(frames.size());
    for (const auto& frame : frames) histograms.push_back(histogram(frame));
    std::vector<float> cut = scorer(frames, histograms);
    if (cut.size() != static_cast<std::size_t>(windowFrames)) throw DetectError::model("it gave no answer");
    scores.insert(scores.end(), cut.begin() + scoredFrom, cut.begin() + scoredFrom + scoredCount);
    // Dropping as many frames as were scored leaves 50, so the next window's position 25 is the
    // frame right after the last one scored.
    frames.erase(frames.begin(), frames.begin() + scoredCount);
  }

  void add(const SmallFrame& frame) {
    if (frames.empty()) frames.assign(leadCopies, frame);
    frames.push_back(frame);
    if (frames.size() == static_cast<std::size_t>(windowFrames)) run();
  }

  // Repeats the last frame until each real frame has a score, then cuts off the scores of the
  // padding. With 60 frames the buffer holds 85: 15 copies complete one window, 50 more a second,
  // and the 100 scores shrink to 60. Without frames there is nothing to repeat and the scores stay
  // empty.
  void finish(std::size_t frameCount) {
    while (scores.size() < frameCount && !frames.empty()) {
      frames.push_back(frames.back());
      if (frames.size() == static_cast<std::size_t>(windowFrames)) run();
    }
    scores.resize(std::min(scores.size(), frameCount));
  }
};

}  // namespace

DetectError DetectError::unreadable(const std::string& detail) {
  return DetectError(Kind::unreadable, "Couldn't read the clip's frames to find shots: " + detail);
}

DetectError DetectError::model(const std::string& detail) {
  return DetectError(Kind::model, "Couldn't run the shot finder: " + detail);
}

DetectError DetectError::noVideoTrack() { return DetectError(Kind::noVideoTrack, "The clip has no picture to find shots in."); }

ScorerSource& sharedScorer() {
  static ScorerSource source([] { return WindowScorer(classicalScores); });
  return source;
}

std::vector<float> classicalScores(const std::vector<SmallFrame>& frames, const std::vector<Histogram>& histograms) {
  std::size_t count = std::min(frames.size(), histograms.size());
  // The last entry stays 0 because that frame has no successor to compare with.
  std::vector<double> distances(count, 0.0);
  for (std::size_t k = 0; k + 1 < count; ++k) {
    distances[k] = frameDistance(frames[k], frames[k + 1], histograms[k], histograms[k + 1]);
  }
  std::vector<float> probabilities(count, 0.0f);
  for (std::size_t k = 0; k + 1 < count; ++k) probabilities[k] = cutProbability(distances, static_cast<int>(k));
  return probabilities;
}

SmallFrame small(const VideoFrame& frame) {
  SmallFrame out{};
  if (frame.width < 192 || frame.height < 108) return out;
  // Rows are taken to be tightly packed, four bytes per pixel with no padding at the end.
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  for (int y = 0; y < smallHeight; ++y) {
    for (int x = 0; x < smallWidth; ++x) {
      int sums[3] = {0, 0, 0};
      for (int dy = 0; dy < 4; ++dy) {
        const std::uint8_t* row = frame.bgra.data() + (4 * y + dy) * stride;
        for (int dx = 0; dx < 4; ++dx) {
          const std::uint8_t* pixel = row + (4 * x + dx) * 4;
          sums[0] += pixel[2];
          sums[1] += pixel[1];
          sums[2] += pixel[0];
        }
      }
      // Adding 8 before dividing by 16 rounds to the nearest value; the largest sum, 4080, still
      // gives 255.
      for (int c = 0; c < 3; ++c) out[(y * smallWidth + x) * 3 + c] = static_cast<std::uint8_t>((sums[c] + 8) / 16);
    }
  }
  return out;
}

Histogram histogram(const SmallFrame& frame) {
  Histogram bins{};
  for (int p = 0; p < smallWidth * smallHeight; ++p) {
    // Eight levels per channel, red weighing most: (255, 128, 0) falls in bin 7 * 64 + 4 * 8 + 0 =
    // 480.
    int bin = (frame[p * 3] / 32) * 64 + (frame[p * 3 + 1] / 32) * 8 + frame[p * 3 + 2] / 32;
    bins[bin] += 1;
  }
  double squares = 0;
  for (float value : bins) squares += static_cast<double>(value) * value;
  double length = std::sqrt(squares);
  if (length <= 1e-12) length = 1e-12;
  for (float& value : bins) value = static_cast<float>(value / length);
  return bins;
}

std::vector<float> scoreFrames(const std::vector<SmallFrame>& frames, ScorerSource& scorer) {
  Window window{scorer.get(), {}, {}};
  for (const auto& frame : frames) window.add(frame);
  window.finish(frames.size());
  return window.scores;
}

Reading read(const std::filesystem::path& file, double start, std::optional<double> duration,
             const ProgressCallback& progress, const std::stop_token& stopToken, ScorerSource& scorer) {
  try {
    VideoFrameReader reader(file, stopToken);
    double span = std::max(duration ? *duration : reader.durationSeconds() - start, 0.0);
    Window window{scorer.get(), {}, {}};
    Reading reading;
    reader.readSpan(start, span, SpanFrameSize::small192x108, [&](double time, VideoFrame&& frame) {
      if (stopToken.stop_requested()) throw CancelledError();
      window.add(small(frame));
      reading.times.push_back(time - start);
      // A zero span reports no progress, which also avoids dividing by zero.
      if (span > 0 && progress) progress(std::clamp((time - start) / span, 0.0, 1.0));
    });
    // Must follow the last decoded frame; it makes the scores exactly as many as the times.
    window.finish(reading.times.size());
    reading.scores = std::move(window.scores);
    return reading;
  } catch (const VideoFrameError& error) {
    if (error.kind() == VideoFrameError::Kind::noVideoTrack) throw DetectError::noVideoTrack();
    throw DetectError::unreadable(error.what());
  }
}

std::vector<double> cuts(const std::vector<double>& times, const std::vector<float>& scores) {
  const int n = static_cast<int>(std::min(times.size(), scores.size()));
  struct Cut {
    double time;
    float strength;
  };
  std::vector<Cut> kept;
  int i = 0;
  while (i < n) {
    // Written as a negation so that a NaN score also counts as no cut.
    if (!(scores[i] > cutLevel)) {
      ++i;
      continue;
    }
    int d = i;
    float strength = scores[i];
    while (d + 1 < n && scores[d + 1] > cutLevel) strength = std::max(strength, scores[++d]);
    // A score marks the last frame of the old shot, so the cut is one past the middle of the run:
    // frame 10 alone gives 11, a run from 10 to 12 gives 12. The limit keeps a run at the very end
    // inside the list.
    int c = std::min((i + d) / 2 + 1, n - 1);
    double time = times[c];
    if (time >= minimumShot) {
      if (!kept.empty() && time - kept.back().time < minimumShot) {
        // Of two close cuts the stronger stays, and the earlier on a tie. A replacement only moves
        // the time later, so its gap to the cut before it cannot shrink below the minimum.
        if (strength > kept.back().strength) kept.back() = {time, strength};
      } else {
        kept.push_back({time, strength});
      }
    }
    i = d + 1;
  }
  std::vector<double> result;
  for (const auto& cut : kept) result.push_back(cut.time);
  return result;
}

std::vector<double> detect(const std::filesystem::path& file, double start, std::optional<double> duration,
                           const ProgressCallback& progress, const std::stop_token& stopToken) {
  Reading reading = read(file, start, duration, progress, stopToken);
  return cuts(reading.times, reading.scores);
}

}  // namespace dedava::ShotDetector
