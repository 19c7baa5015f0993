// Shot cuts in a span of a video file. Every frame of the span is decoded at
// 192 × 108 and reduced to a 48 × 27 small frame; windows of 100 small frames
// with their colour histograms are scored for cuts, each window keeping the
// scores of its middle 50 frames, and the per-frame cut probabilities become
// a short list of cut times.
//
// The window scorer is our own classical one: it compares each frame with
// the next (histogram distance and small-frame difference) against the
// window's local level, so a hard cut scores the last frame of the old shot
// and steady motion stays low.
#pragma once

#include "reframing/kept_load.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace dedava {
struct VideoFrame;
}

namespace dedava::ShotDetector {

// A cut earlier than this into the span is dropped; two cuts closer than
// this become one.
constexpr double minimumShot = 0.5;
constexpr int windowFrames = 100;
constexpr int smallWidth = 48;
constexpr int smallHeight = 27;
constexpr int smallBytes = smallWidth * smallHeight * 3;
constexpr int histogramBins = 512;

// 48 × 27 pixels, red, green, blue, rows top to bottom.
using SmallFrame = std::array<std::uint8_t, smallBytes>;
// A colour histogram of unit length.
using Histogram = std::array<float, histogramBins>;

class DetectError : public std::runtime_error {
 public:
  enum class Kind { unreadable, model, noVideoTrack };

  static DetectError unreadable(const std::string& detail);
  static DetectError model(const std::string& detail);
  static DetectError noVideoTrack();

  Kind kind() const { return kind_; }

 private:
  DetectError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind_;
};

// Scores one window: 100 small frames and their histograms in, 100 cut
// probabilities out (element k: frame k is the last of its shot). Throws
// DetectError model when it cannot answer.
using WindowScorer = std::function<std::vector<float>(const std::vector<SmallFrame>& frames,
                                                      const std::vector<Histogram>& histograms)>;
using ScorerSource = ReframeAnalyzer::KeptLoad<WindowScorer>;
using ProgressCallback = std::function<void(double fraction)>;

// The process's scorer, loaded on first use.
ScorerSource& sharedScorer();
// The classical scorer itself.
std::vector<float> classicalScores(const std::vector<SmallFrame>& frames, const std::vector<Histogram>& histograms);

// The small frame of a BGRA frame of at least 192 × 108 (its top-left
// 192 × 108 pixels in 4 × 4 blocks); all zeros for a smaller one.
SmallFrame small(const VideoFrame& frame);
Histogram histogram(const SmallFrame& frame);

struct Reading {
  std::vector<double> times;  // seconds from the span's start, one per frame
  std::vector<float> scores;  // cut probability, one per frame
};

// Decodes and scores the span. `duration` none: to the end of the file.
// Throws DetectError or CancelledError.
Reading read(const std::filesystem::path& file, double start, std::optional<double> duration,
             const ProgressCallback& progress = {}, const std::stop_token& stopToken = {},
             ScorerSource& scorer = sharedScorer());

// Scores frames already reduced, padding the window as `read` does.
std::vector<float> scoreFrames(const std::vector<SmallFrame>& frames, ScorerSource& scorer = sharedScorer());

// The cut times of per-frame times and scores.
std::vector<double> cuts(const std::vector<double>& times, const std::vector<float>& scores);

// `read`, then `cuts`.
std::vector<double> detect(const std::filesystem::path& file, double start, std::optional<double> duration,
                           const ProgressCallback& progress = {}, const std::stop_token& stopToken = {});

}  // namespace dedava::ShotDetector
