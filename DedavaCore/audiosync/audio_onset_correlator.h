// Decides from sound alone whether a separate recorder heard the same events
// as a camera, and at what offset and clock drift. Audio becomes onset
// features (how suddenly each of a few frequency bands gains energy, frame by
// frame); the camera's features are cut into chunks, each chunk is lined up
// against the whole recorder, and a robust line through the chunk positions
// gives the offset and drift. How clearly the chunk peaks stand above their
// runners-up gives the uniqueness that decides acceptance.
//
// Time model: recorder time r belongs to camera time c when
// r = offset + (1 + driftRate) × c.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dedava {

class AudioOnsetCorrelator {
 public:
  // A configuration that cannot work (a zero hop, inverted band edges, ...);
  // the message names the field.
  class InvalidConfig : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
  };

  // One configuration shared by feature building and matching.
  struct Config {
    int sampleRate = 16000;               // samples per second of the mono analysis audio
    int fftSize = 512;                    // samples per analysis frame (a power of two)
    int hop = 160;                        // samples between frame starts (100 frames/s)
    int bandCount = 16;                   // logarithmically spaced bands
    double bandLowHz = 150.0;             // lower edge of the lowest band
    double bandHighHz = 4000.0;           // upper edge of the highest band
    double normalizationSeconds = 2.0;    // sliding window that normalises band flux
    float silenceRMS = 0.00003f;          // a quarter frame below this RMS is silent
    double chunkSeconds = 60.0;           // target length of one camera chunk
    int maxChunks = 24;                   // most chunks correlated in one match
    double minCameraSeconds = 2.0;        // shortest camera, recorder and chunk that match
    double minOverlapSeconds = 10.0;      // overlap a chunk keeps at the ends of the lag range
    double coarseWhitening = 0.5;         // spectral whitening exponent of the band correlation
    double lineToleranceSeconds = 0.08;   // a chunk agrees with a line within this residual
    double maxDriftRate = 0.0005;         // largest accepted drift (500 ppm)
    double uniquenessGuardSeconds = 1.0;  // half-width excluded around a peak for its runner-up
    double minUniqueness = 6.0;           // uniqueness a match needs

    double framesPerSecond() const { return static_cast<double>(sampleRate) / hop; }
    int normalizationFrames() const {
      return static_cast<int>(normalizationSeconds * sampleRate / hop);
    }
    // Throws InvalidConfig naming the first field out of range.
    void validate() const;
  };

  // Onset features of one recording: band-major, band b frame f at
  // b × frameCount + f.
  struct Features {
    int bandCount = 0;
    std::int64_t frameCount = 0;
    std::vector<float> values;
    bool operator==(const Features&) const = default;
  };

  struct Match {
    double offset = 0;               // recorder time at camera time 0
    double driftRate = 0;            // clock drift of the recorder against the camera
    double evidence = 0;             // Σ z over agreeing chunks / √count
    double uniqueness = 0;           // Σ (z − runnerUpZ) over agreeing chunks / √count
    int agreeingChunks = 0;          // within lineToleranceSeconds of the line
    int contradictingChunks = 0;     // off the line with their own margin ≥ minUniqueness
    int chunks = 0;                  // camera chunks correlated
    bool isAccepted = false;         // uniqueness ≥ minUniqueness and nothing contradicts
    bool operator==(const Match&) const = default;
  };

  // Turns blocks of mono samples into log band energies and silence flags.
  class FeatureBuilder {
   public:
    // Throws InvalidConfig.
    explicit FeatureBuilder(const Config& config);

    // Appends the frames that fit inside the block, the first starting at its
    // first sample, and returns how many. A caller feeding a long recording
    // starts the next block n × hop samples after a block that gave n frames.
    // Throws AudioSyncFFTError when no FFT plan can be made.
    int append(const std::vector<float>& samples);

    // Makes room for `frames` frames at once, so that the frames of a
    // recording of known length are not copied again as they grow.
    void reserveFrames(std::int64_t frames);

    const Config& config() const { return config_; }
    const std::vector<std::pair<int, int>>& bands() const { return bands_; }  // half-open bin ranges
    const std::vector<float>& logs() const { return logs_; }                  // frame-major
    const std::vector<bool>& silent() const { return silent_; }
    std::int64_t frameCount() const { return static_cast<std::int64_t>(silent_.size()); }

    // The finished features: normalised band flux over everything appended;
    // none when no frame was appended.
    std::optional<Features> features() const;

   private:
    Config config_;
    std::vector<std::pair<int, int>> bands_;
    std::vector<float> window_;
    std::vector<float> logs_;
    std::vector<bool> silent_;
  };

  // Where each camera chunk starts and how long chunks are, in frames.
  struct ChunkPlan {
    std::int64_t chunkFrames = 0;
    std::vector<std::int64_t> starts;
    bool operator==(const ChunkPlan&) const = default;
  };

  // One chunk's best position in the recorder.
  struct ChunkPoint {
    double cameraTime = 0;    // seconds, chunk start in the camera
    double recorderTime = 0;  // seconds, recorder position of that chunk start
    double z = 0;             // standardised height of the chunk's peak
    double runnerUpZ = 0;     // best value outside the guard zone around it
  };

  struct Line {
    double offset = 0;
    double driftRate = 0;
    bool operator==(const Line&) const = default;
  };

  // The default settings.
  AudioOnsetCorrelator();
  // Throws InvalidConfig.
  explicit AudioOnsetCorrelator(Config config);

  const Config& config() const { return config_; }

  // None when the features cannot be compared or no line is found. Never
  // throws: a failed FFT plan is no match as well.
  std::optional<Match> match(const Features& camera, const Features& recorder) const;

  // The steps of match, for callers that study them.
  std::optional<ChunkPlan> chunkPlan(std::int64_t cameraFrames, std::int64_t recorderFrames) const;
  std::optional<Line> fitLine(const std::vector<ChunkPoint>& points) const;
  Match score(const std::vector<ChunkPoint>& points, const Line& line, int chunks) const;

 private:
  Config config_;
};

}  // namespace dedava
