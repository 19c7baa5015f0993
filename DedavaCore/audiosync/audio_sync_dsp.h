// The numerical routines with which audio-source matching compares a video's
// sound with a separately recorded file: split-complex FFTs, phase-transform
// cross-correlation, peak measures, spectral frames, onset flux normalised
// against a sliding window, and the per-chunk band correlation of camera
// features against a whole recorder. The only shared state is the cache of
// FFT plans, made once per size and precision.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace dedava {

// The FFT library could not make a plan for a transform size. Feature builds
// record it as a decode error; matches answer no match.
class AudioSyncFFTError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AudioSyncDSP {
  AudioSyncDSP() = delete;

  // The best lag of one camera chunk in a recorder. `lag` is in feature
  // frames: the recorder frame the chunk's first frame lines up with (may be
  // negative when the chunk overhangs the recorder's start).
  struct LagPeak {
    std::int64_t lag = 0;
    double z = 0;          // the peak's z-score among all lags tested
    double runnerUpZ = 0;  // best block maximum away from the peak; 0 when none
    bool operator==(const LagPeak&) const = default;
  };

  struct PeakRatio {
    std::int64_t peakIndex = 0;
    double psr = 0;
    bool operator==(const PeakRatio&) const = default;
  };

  struct Shift {
    std::int64_t shift = 0;
    double psr = 0;
    bool operator==(const Shift&) const = default;
  };

  // In-place complex transform of length re.size() (a power of two, im of the
  // same length; std::invalid_argument otherwise). Forward: unscaled, kernel
  // e^(−2πikn/N). Inverse: scaled by 1/N. Lengths 0 and 1 are left unchanged.
  // Throws AudioSyncFFTError when no plan can be made.
  static void fftSplit(std::vector<double>& re, std::vector<double>& im, bool inverse);

  // Single-precision transform for the band correlation; the inverse is
  // unscaled.
  static void fftSplitFloat(std::vector<float>& re, std::vector<float>& im, bool inverse);

  // The forward transform of fftSplit on interleaved values, in place, with
  // the same plan and so the same bits, for callers that transform many
  // short frames and need no split copy.
  static void fftInterleaved(std::vector<std::complex<double>>& values);

  // From now on, plans of 2^log2n points fail as if the library refused
  // them (−1: none fail). Only for tests of the failure paths.
  static void failFFTPlansForTesting(int log2n);

  // Phase-transform cross-correlation: value k is the correlation of `clip`
  // placed k samples into `source` (source.size() − clip.size() + 1 values;
  // empty for an empty clip or a source shorter than the clip).
  static std::vector<float> gccPhat(const std::vector<float>& clip, const std::vector<float>& source);

  // How far the largest |value| stands above the median of the values more
  // than `guardRadius` away from it, in median absolute deviations.
  static PeakRatio peakToSidelobeRatio(const std::vector<float>& values, std::int64_t guardRadius);

  // 0 for an empty list; the mean of the two middle values for an even count.
  static double median(std::vector<double> values);

  // Hann-windowed frames of ln(|X| + 1) over the bins between the band edges.
  static std::vector<std::vector<float>> logMagBandFrames(const std::vector<float>& samples, int sampleRate,
                                                          int fftSize, int hop, double bandLowHz, double bandHighHz);

  // Positive spectral rise per frame between 300 and 3800 Hz, mean removed.
  static std::vector<float> onsetEnvelope(const std::vector<float>& samples, int sampleRate, int fftSize, int hop);

  // Per band, the positive rise of the frame-major log levels, normalised to
  // zero mean and unit variance over a sliding window of `normalizationFrames`
  // frames that are not silent. Band-major result; silent frames are 0.
  static std::vector<float> normalizedBandFlux(const std::vector<float>& logs, const std::vector<bool>& silent,
                                               int bandCount, int normalizationFrames);

  // One optional peak per camera chunk (band-major, chunkLength frames each)
  // against band-major recorder features, allowing each chunk to overhang
  // either end of the recorder by up to `overhang` frames. Throws
  // AudioSyncFFTError when no plan can be made.
  static std::vector<std::optional<LagPeak>> bandCorrelationPeaks(const std::vector<float>& recorder,
                                                                  std::int64_t recorderFrames,
                                                                  const std::vector<std::vector<float>>& chunks,
                                                                  std::int64_t chunkLength, int bandCount,
                                                                  std::int64_t overhang, double whitening,
                                                                  std::int64_t guardLags);

  // The sample shift of `clip` inside `source` from a phase-weighted
  // correlation restricted to lowHz…highHz; none for an empty clip or a
  // source shorter than the clip.
  static std::optional<Shift> bandLimitedPhatShift(const std::vector<float>& clip, const std::vector<float>& source,
                                                   int sampleRate, double lowHz, double highHz, double beta);

  // The transform buffers of bandLimitedPhatShift, kept by a caller that
  // measures many windows so that each one does not allocate them again.
  struct PhatBuffers {
    std::vector<double> clipRe, clipIm, sourceRe, sourceIm;
  };
  static std::optional<Shift> bandLimitedPhatShift(const std::vector<float>& clip, const std::vector<float>& source,
                                                   int sampleRate, double lowHz, double highHz, double beta,
                                                   PhatBuffers& buffers);
};

}  // namespace dedava
