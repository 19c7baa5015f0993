/*
 * Turns mono samples into per-band onset features and places one recording on another's timeline.
 * Blocks go through FeatureBuilder::append, which gathers log band energies and silence flags, and
 * features() makes one Features value of them. Matching runs in a fixed order: chunkPlan cuts up
 * the camera, the band correlation gives each chunk a peak, fitLine draws a line through the peaks
 * and score judges that line. Builder and matcher must share the same Config, because frame rate
 * and band count give the feature arrays their meaning. The matching methods are const and touch
 * no shared state beyond that Config.
 */
#include "audiosync/audio_onset_correlator.h"

#include "audiosync/audio_sync_dsp.h"
#include "runtime/parallel_loop.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

namespace dedava {
namespace {

// Upper bound on a chunk's length: chunkPlan raises the chunk count until no chunk is longer. At
// the default 100 frames per second this is 81.92 seconds.
constexpr std::int64_t maxChunkFrames = 8192;

// A feature build spreads a block's frames over at most this many threads,
// each taking at least minFramesPerWorker frames.
constexpr int maxFeatureThreads = 4;
constexpr int minFramesPerWorker = 2000;

int nyquistCount(const AudioOnsetCorrelator::Config& config) { return config.fftSize / 2 + 1; }

// Needs a ≥ 0 and b > 0; chunkPlan checks its minimum lengths first, so a recorder of zero frames
// never becomes the divisor.
std::int64_t ceilDivide(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

double roundHalfAway(double value) { return std::round(value); }

}  // namespace

void AudioOnsetCorrelator::Config::validate() const {
  auto refuse = [](const char* what) { throw InvalidConfig(std::string("Audio matching settings: ") + what + "."); };
  // sampleRate, hop and fftSize come first because the later checks divide by them or by values
  // made from them.
  if (sampleRate <= 0) refuse("sampleRate must be positive");
  if (hop <= 0) refuse("hop must be positive");
  if (fftSize < 4 || !std::has_single_bit(static_cast<unsigned>(fftSize)))
    refuse("fftSize must be a power of two of at least 4");
  if (bandCount < 0) refuse("bandCount must not be negative");
  // Written as negated comparisons so that NaN, which fails every comparison, is refused too.
  if (!(bandLowHz > 0) || !(bandLowHz < bandHighHz) || !std::isfinite(bandHighHz))
    refuse("bandLowHz and bandHighHz must satisfy 0 < bandLowHz < bandHighHz");
  double binHz = static_cast<double>(sampleRate) / fftSize;
  if (std::ceil(bandLowHz / binHz) > fftSize / 2 + 1) refuse("bandLowHz must lie below the Nyquist frequency");
  if (!(minCameraSeconds > 0)) refuse("minCameraSeconds must be positive");
  // Keeps the nominal chunk length at one frame or more after truncation; chunkPlan divides by it.
  if (!(chunkSeconds * framesPerSecond() >= 1)) refuse("chunkSeconds must span at least one frame");
  if (!(normalizationSeconds >= 0) || !std::isfinite(normalizationSeconds))
    refuse("normalizationSeconds must not be negative");
}

AudioOnsetCorrelator::FeatureBuilder::FeatureBuilder(const Config& config) : config_(config) {
  // Checked before any edge is computed, since the divisions and the power below rely on the
  // ranges validate enforces.
  config_.validate();
  const double binHz = static_cast<double>(config_.sampleRate) / config_.fftSize;
  if (config_.bandCount > 0) {
    // Constant factor between neighbouring band edges. With the defaults it is (4000 /
    // 150)^(1/16), about 1.228, so the first band runs from 150 to about 184 Hz.
    const double ratio = std::pow(config_.bandHighHz / config_.bandLowHz, 1.0 / config_.bandCount);
    // The last edge is the upper band edge itself, not a power that rounding
    // may carry past it into the next bin.
    auto edgeHz = [&](int k) { return k == config_.bandCount ? config_.bandHighHz : config_.bandLowHz * std::pow(ratio, k); };
    for (int k = 0; k < config_.bandCount; ++k) {
      // Both edges round up and the upper one is exclusive, so a bin on a shared edge falls into
      // one band only. With 31.25 Hz bins, 150 Hz gives 4.8 and 184 Hz gives 5.9, which makes the
      // first band [5, 6).
      auto lo = static_cast<int>(std::ceil(edgeHz(k) / binHz));
      auto hi = static_cast<int>(std::ceil(edgeHz(k + 1) / binHz));
      // A band narrower than a bin can come out empty. It still keeps its place, so bands_ always
      // has bandCount entries.
      bands_.emplace_back(lo, std::min(std::max(hi, lo), nyquistCount(config_)));
    }
  }
  const int n = config_.fftSize;
  // A symmetric Hann window whose first and last weights are zero; fftSize ≥ 4 keeps n - 1 from
  // being zero.
  window_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1)));
}

int AudioOnsetCorrelator::FeatureBuilder::append(const std::vector<float>& samples) {
  const int n = config_.fftSize;
  const auto length = static_cast<std::int64_t>(samples.size());
  if (length < n) return 0;
  // Only whole frames count. With the defaults, 1000 samples give (1000 - 512) / 160 + 1 = 4
  // frames, and the next block must start at sample 640, not at 1000.
  const auto frames = static_cast<int>((length - n) / config_.hop + 1);
  const int quarter = n / 4;
  const std::size_t bandCount = bands_.size();
  const std::size_t firstLog = logs_.size();
  // Grown geometrically: a long recording arrives in many blocks.
  const std::size_t needed = firstLog + static_cast<std::size_t>(frames) * bandCount;
  if (needed > logs_.capacity()) logs_.reserve(std::max(needed, 2 * logs_.capacity()));
  logs_.resize(needed);
  // Bytes rather than vector<bool>, which packs flags into shared words: threads writing
  // neighbouring frames would race on it.
  std::vector<char> silence(static_cast<std::size_t>(frames));
  // Frames [from, to): each frame writes only its own slots, so the frames
  // can be split among threads and give the same bits as one thread.
  auto analyse = [&](int from, int to) {
    // One buffer per run of frames, so threads never share it; every frame overwrites it
    // completely before the transform.
    std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(n));
    for (int j = from; j < to; ++j) {
      const float* frame = samples.data() + static_cast<std::int64_t>(j) * config_.hop;
      // One quiet quarter marks the whole frame as silent, so a short dropout is not hidden by
      // louder sound around it. The level is taken from the raw samples, before the window fades
      // the frame's ends.
      bool isSilent = false;
      for (int q = 0; q < 4; ++q) {
        float sumOfSquares = 0;
        for (int i = q * quarter; i < (q + 1) * quarter; ++i) sumOfSquares += frame[i] * frame[i];
        if (std::sqrt(sumOfSquares / static_cast<float>(quarter)) < config_.silenceRMS) isSilent = true;
      }
      for (int i = 0; i < n; ++i) spectrum[i] = {static_cast<double>(frame[i] * window_[i]), 0.0};
      AudioSyncDSP::fftInterleaved(spectrum);
      float* logs = logs_.data() + firstLog + static_cast<std::size_t>(j) * bandCount;
      for (auto [lo, hi] : bands_) {
        // The floor keeps the logarithm finite for digital silence and for empty bands; both give
        // about -13.8.
        double energy = 0.000001;
        for (int bin = lo; bin < hi; ++bin)
          energy += spectrum[bin].real() * spectrum[bin].real() + spectrum[bin].imag() * spectrum[bin].imag();
        *logs++ = static_cast<float>(std::log(energy));
      }
      silence[static_cast<std::size_t>(j)] = isSilent ? 1 : 0;
    }
  };
  // Up to 3999 frames stay on one thread, 5000 use two, and 8000 or more use four.
  const int workers = std::clamp(frames / minFramesPerWorker, 1, maxFeatureThreads);
  try {
    ParallelLoop::forEachRun(static_cast<std::size_t>(frames), workers, [&](std::size_t from, std::size_t to) {
      analyse(static_cast<int>(from), static_cast<int>(to));
    });
  } catch (...) {
    // Drops the half-written block, so logs_ again holds bandCount values for each entry of
    // silent_, which has not grown yet.
    logs_.resize(firstLog);
    throw;
  }
  silent_.insert(silent_.end(), silence.begin(), silence.end());
  return frames;
}

// `frames` is the total capacity, not an addition to what is already stored. Non-positive counts
// are ignored, as a negative one would turn into a huge unsigned size.
void AudioOnsetCorrelator::FeatureBuilder::reserveFrames(std::int64_t frames) {
  if (frames <= 0) return;
  logs_.reserve(static_cast<std::size_t>(frames) * bands_.size());
  silent_.reserve(static_cast<std::size_t>(frames));
}

// Leaves the builder unchanged, so more blocks can be appended and the features computed again
// over the longer whole.
std::optional<AudioOnsetCorrelator::Features> AudioOnsetCorrelator::FeatureBuilder::features() const {
  if (silent_.empty()) return std::nullopt;
  return Features{config_.bandCount, frameCount(),
                  AudioSyncDSP::normalizedBandFlux(logs_, silent_, config_.bandCount, config_.normalizationFrames())};
}

AudioOnsetCorrelator::AudioOnsetCorrelator() : AudioOnsetCorrelator(Config{}) {}

AudioOnsetCorrelator::AudioOnsetCorrelator(Config config) : config_(config) { config_.validate(); }

std::optional<AudioOnsetCorrelator::ChunkPlan> AudioOnsetCorrelator::chunkPlan(std::int64_t cameraFrames,
                                                                              std::int64_t recorderFrames) const {
  const double minFrames = config_.minCameraSeconds * config_.framesPerSecond();
  // Also guarantees that both counts are at least 1, because the minimum is positive.
  if (!(minFrames <= static_cast<double>(cameraFrames)) || !(minFrames <= static_cast<double>(recorderFrames)))
    return std::nullopt;
  const auto chunkFrames0 = static_cast<std::int64_t>(config_.chunkSeconds * config_.framesPerSecond());
  const auto byLength =
      static_cast<std::int64_t>(roundHalfAway(static_cast<double>(cameraFrames) / static_cast<double>(chunkFrames0)));
  // The strictest demand wins: near the nominal length, within maxChunkFrames, and no longer than
  // the recorder. At 100 frames per second, 8900 camera frames round to one 6000-frame chunk, but
  // the 8192 limit asks for two, so each gets 4450.
  const std::int64_t count = std::max({std::int64_t{1}, byLength, ceilDivide(cameraFrames, maxChunkFrames),
                                       ceilDivide(cameraFrames, recorderFrames)});
  ChunkPlan plan;
  plan.chunkFrames = cameraFrames / count;
  // Splitting can push chunks below the minimum even when both recordings pass it: 390 camera
  // frames against 380 recorder frames give two chunks of 195, under the default 200.
  if (!(minFrames <= static_cast<double>(plan.chunkFrames))) return std::nullopt;
  const std::int64_t most = std::max(0, config_.maxChunks);
  // With more chunks than allowed, the starts spread evenly from the first frame to the last full
  // chunk, leaving gaps. For 180000 frames, 6000-frame chunks and a limit of 24, they are 0, 7565,
  // 15130 and so on to 174000. A limit of one is handled apart because the spacing divides by most
  // - 1; a limit of zero leaves no starts.
  if (most < count) {
    if (most == 1) plan.starts.push_back(0);
    for (std::int64_t j = 0; most > 1 && j < most; ++j)
      plan.starts.push_back(static_cast<std::int64_t>(
          roundHalfAway(static_cast<double>(cameraFrames - plan.chunkFrames) * static_cast<double>(j) /
                        static_cast<double>(most - 1))));
  } else {
    for (std::int64_t j = 0; j < count; ++j) plan.starts.push_back(j * plan.chunkFrames);
  }
  return plan;
}

// Tries a driftless line through each point and a sloped line through each usable pair, keeps the
// best-scoring one, then refines it from its inliers alone. A stray chunk therefore cannot pull
// the result as it would in a plain least-squares fit.
std::optional<AudioOnsetCorrelator::Line> AudioOnsetCorrelator::fitLine(const std::vector<ChunkPoint>& points) const {
  if (points.empty()) return std::nullopt;
  const double tolerance = config_.lineToleranceSeconds;
  auto inliersOf = [&](double intercept, double slope) {
    std::vector<const ChunkPoint*> inliers;
    for (const auto& p : points)
      if (std::fabs(p.recorderTime - (intercept + slope * p.cameraTime)) <= tolerance) inliers.push_back(&p);
    return inliers;
  };
  // Dividing by √count rewards agreement but not weak company: two points of z 10 score 14.1, and
  // a third of z 2 lowers that to 12.7.
  auto scoreOf = [](const std::vector<const ChunkPoint*>& inliers) {
    double sum = 0;
    for (const auto* p : inliers) sum += p->z;
    return inliers.empty() ? 0.0 : sum / std::sqrt(static_cast<double>(inliers.size()));
  };
  std::optional<std::pair<double, double>> best;  // intercept, slope
  double bestScore = 0;
  const std::size_t n = points.size();
  for (std::size_t a = 0; a < n; ++a) {
    // Starting at b = a gives the driftless line. The very first pass always takes it, so `best`
    // is set by the time it is read after the loops.
    for (std::size_t b = a; b < n; ++b) {
      double slope = 1.0;
      if (b != a) {
        double span = points[b].cameraTime - points[a].cameraTime;
        // Pairs with a negative span are skipped as well, so the points must come in ascending
        // camera time, as chunkPlan orders its starts.
        if (!(span >= 1.0)) continue;
        slope = (points[b].recorderTime - points[a].recorderTime) / span;
        if (!(std::fabs(slope - 1) <= config_.maxDriftRate)) continue;
      }
      double intercept = points[a].recorderTime - slope * points[a].cameraTime;
      double candidateScore = scoreOf(inliersOf(intercept, slope));
      if (!best || candidateScore > bestScore) {
        best = {intercept, slope};
        bestScore = candidateScore;
      }
    }
  }
  const auto inliers = inliersOf(best->first, best->second);
  if (inliers.size() > 2) {
    auto [lowest, highest] = std::minmax_element(inliers.begin(), inliers.end(), [](auto* x, auto* y) {
      return x->cameraTime < y->cameraTime;
    });
    // Over a short span, small timing errors would pass for drift: 0.01 s is about 167 ppm across
    // 60 s but 1000 ppm across 10 s. The span also keeps sxx above zero.
    if ((*highest)->cameraTime - (*lowest)->cameraTime >= 60.0) {
      double meanX = 0, meanY = 0;
      for (const auto* p : inliers) {
        meanX += p->cameraTime;
        meanY += p->recorderTime;
      }
      meanX /= static_cast<double>(inliers.size());
      meanY /= static_cast<double>(inliers.size());
      double sxy = 0, sxx = 0;
      for (const auto* p : inliers) {
        sxy += (p->cameraTime - meanX) * (p->recorderTime - meanY);
        sxx += (p->cameraTime - meanX) * (p->cameraTime - meanX);
      }
      double slope = sxy / sxx;
      // The refitted slope can leave the allowed range although the candidate's did not; the
      // driftless fallback below then applies.
      if (std::fabs(slope - 1) <= config_.maxDriftRate) return Line{meanY - slope * meanX, slope - 1};
    }
  }
  std::vector<double> offsets;
  for (const auto* p : inliers) offsets.push_back(p->recorderTime - p->cameraTime);
  std::sort(offsets.begin(), offsets.end());
  // The median resists a skewed inlier; with an even count it is the upper middle one, so 5.00,
  // 5.01, 5.03 and 5.04 give 5.03.
  return Line{offsets.empty() ? 0.0 : offsets[offsets.size() / 2], 0.0};
}

// Measures all points again on the final line, whose inliers may differ from those fitLine used.
// Three agreeing chunks with margins 4, 5 and 6 give 15 / √3 = 8.7 and pass a minimum of 6, though
// two of them would fail alone.
AudioOnsetCorrelator::Match AudioOnsetCorrelator::score(const std::vector<ChunkPoint>& points, const Line& line,
                                                        int chunks) const {
  Match match;
  match.offset = line.offset;
  match.driftRate = line.driftRate;
  match.chunks = chunks;
  double zSum = 0, marginSum = 0;
  for (const auto& p : points) {
    double residual = std::fabs(p.recorderTime - ((1 + line.driftRate) * p.cameraTime + line.offset));
    double margin = p.z - p.runnerUpZ;
    if (residual <= config_.lineToleranceSeconds) {
      ++match.agreeingChunks;
      zSum += p.z;
      marginSum += margin;
    } else if (residual > config_.lineToleranceSeconds && margin >= config_.minUniqueness) {
      ++match.contradictingChunks;
    }
  }
  double norm = std::sqrt(static_cast<double>(std::max(match.agreeingChunks, 1)));
  match.uniqueness = marginSum / norm;
  match.evidence = zSum / norm;
  match.isAccepted = match.uniqueness >= config_.minUniqueness && match.contradictingChunks == 0;
  return match;
}

std::optional<AudioOnsetCorrelator::Match> AudioOnsetCorrelator::match(const Features& camera,
                                                                       const Features& recorder) const {
  try {
    if (camera.bandCount != config_.bandCount || recorder.bandCount != config_.bandCount) return std::nullopt;
    const std::int64_t bands = config_.bandCount;
    // The copies below index by band and frame count, so an array of any other size would be read
    // out of bounds.
    if (static_cast<std::int64_t>(camera.values.size()) != bands * camera.frameCount ||
        static_cast<std::int64_t>(recorder.values.size()) != bands * recorder.frameCount)
      return std::nullopt;
    auto plan = chunkPlan(camera.frameCount, recorder.frameCount);
    if (!plan) return std::nullopt;
    const std::int64_t length = plan->chunkFrames;
    std::vector<std::vector<float>> chunks;
    for (std::int64_t start : plan->starts) {
      std::vector<float> chunk(static_cast<std::size_t>(bands * length));
      // Values are stored band by band, so a time slice has to be gathered from each band in turn.
      for (std::int64_t b = 0; b < bands; ++b)
        std::copy_n(camera.values.begin() + b * camera.frameCount + start, length, chunk.begin() + b * length);
      chunks.push_back(std::move(chunk));
    }
    const double fps = config_.framesPerSecond();
    const auto minOverlapFrames = static_cast<std::int64_t>(config_.minOverlapSeconds * fps);
    // How far a chunk may reach past the recorder's ends. With the defaults, 6000 frames keep 1000
    // overlapping and may overhang by 5000; a 1200-frame chunk keeps half, 600.
    const std::int64_t overhang = length - std::min(length / 2, minOverlapFrames);
    const auto guardLags = static_cast<std::int64_t>(config_.uniquenessGuardSeconds * fps);
    auto peaks = AudioSyncDSP::bandCorrelationPeaks(recorder.values, recorder.frameCount, chunks, length,
                                                    config_.bandCount, overhang, config_.coarseWhitening, guardLags);
    std::vector<ChunkPoint> points;
    // Entry i belongs to plan start i. Chunks without a peak add no point, yet the chunk total
    // given to score still includes them.
    for (std::size_t i = 0; i < peaks.size(); ++i)
      if (peaks[i])
        points.push_back({static_cast<double>(plan->starts[i]) / fps, static_cast<double>(peaks[i]->lag) / fps,
                          peaks[i]->z, peaks[i]->runnerUpZ});
    auto line = fitLine(points);
    if (!line) return std::nullopt;
    return score(points, *line, static_cast<int>(plan->starts.size()));
  } catch (const std::exception&) {
    return std::nullopt;  // a transform that could not be planned: no match
  }
}

}  // namespace dedava
